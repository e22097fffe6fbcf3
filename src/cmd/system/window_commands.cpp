/*
 * Carries out the window, restart, exit and open-in-desktop commands. Window requests go to the
 * WindowHost if there is one; programs are started through it too, or directly by spawn_detached
 * when there is none. Links and paths from the caller are first checked or turned into an argument
 * list, and only then launched. Most commands without a window system simply do nothing, but
 * toggling the mini window reports an error.
 */
#include "cmd/system/window_commands.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "app_context/app_context.hpp"
#include "cmd/system/window_host.hpp"
#include "services/system/data_dir.hpp"
#include "services/system/process_spawn.hpp"

namespace vorlane {
namespace fs = std::filesystem;

namespace {

// The desktop's handler for links and folders.
constexpr const char* kDesktopOpener = "xdg-open";

// Prefers the shell's launcher and falls back to a direct spawn, so restart and opening links also
// work without a window system.
std::expected<void, std::string> launch(CommandContext& ctx, const std::vector<std::string>& argv) {
  if (ctx.app != nullptr && ctx.app->windows != nullptr) return ctx.app->windows->launch_detached(argv);
  return spawn_detached(argv);
}

// Does nothing when there is no application or no exit hook. The call may therefore return, and
// callers must still give a valid reply after it.
void end_process(CommandContext& ctx, int code) {
  if (ctx.app != nullptr && ctx.app->exit_process) ctx.app->exit_process(code);
}

// Null when either the application or its window system is absent, so each caller tests the
// pointer before use.
WindowHost* windows(CommandContext& ctx) { return ctx.app != nullptr ? ctx.app->windows : nullptr; }

// A URL scheme starts with a letter; digits, plus, minus and dot are allowed after it. The
// explicit ASCII ranges keep the test independent of the locale.
bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_openable_web_url(std::string_view url) {
  // The bytes are read as unsigned char on purpose: as signed values, UTF-8 bytes from 0x80 up
  // would be negative and would be rejected as control characters.
  for (const unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i], i == 0)) return false;
  }
  const auto scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  auto rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // The authority ends at the first slash, question mark or hash, or at the end of the text. User
  // info must go before the port is looked for: "me:pw@host:80/a" gives "me:pw@host:80", then
  // "host:80", then "host". Otherwise the colon in "me:pw" would be taken for the port's.
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The host itself, without a port.
  std::string_view host = authority;
  // An IPv6 literal contains colons, so brackets are handled before the port search. For
  // "[::1]:80" the closing bracket is at 4 and the host is "::1"; a bracket at 1 means "[]", an
  // empty host.
  if (host.starts_with("[")) {
    const auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = host.substr(1, close - 1);
  } else if (const auto port = host.find(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  return !host.empty();
}

std::expected<std::vector<std::string>, std::string> reveal_command(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::unexpected("路径不存在");
  // Made absolute first because a bare file name such as "a.txt" has an empty parent path. The
  // status above follows links: a link to a folder opens that folder, a link to a file reveals the
  // folder holding the link.
  fs::path folder = fs::absolute(path, ec);
  if (ec) return std::unexpected("路径不存在");
  if (!fs::is_directory(status)) folder = folder.lexically_normal().parent_path();
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(canonical, ec)) return std::unexpected("路径不存在");
  // The canonical path starts with a slash, so the opener cannot mistake a folder name beginning
  // with a dash for an option.
  return std::vector<std::string>{kDesktopOpener, canonical.string()};
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  // The process id is dropped; callers learn only whether the start succeeded.
  auto pid = spawn_detached_process(argv);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

void register_window_commands(CommandTable& table) {
  table.add("set_mini_window_pin", arg<bool>("pinned"), [](CommandContext& ctx, bool pinned) {
    if (auto* w = windows(ctx); w != nullptr && w->has_window(kMiniWindowLabel)) {
      w->set_always_on_top(kMiniWindowLabel, pinned);
    }
  });

  table.add("show_main_window", [](CommandContext& ctx) {
    if (auto* w = windows(ctx); w != nullptr && w->has_window(kMainWindowLabel)) {
      w->show(kMainWindowLabel);
      w->unminimize(kMainWindowLabel);
      w->set_focus(kMainWindowLabel);
    }
  });

  table.add("hide_mini_window", [](CommandContext& ctx) {
    if (auto* w = windows(ctx); w != nullptr && w->has_window(kMiniWindowLabel)) w->hide(kMiniWindowLabel);
  });

  table.add("toggle_mini_window", [](CommandContext& ctx) -> Result<bool> {
    auto* w = windows(ctx);
    if (w == nullptr) return fail(AppError::invalid_argument("创建迷你窗口失败: no window system"));
    if (w->has_window(kMiniWindowLabel)) {
      const auto visible = w->is_visible(kMiniWindowLabel);
      // Both tests are needed: the first says only that the query was answered, the second is the
      // answer. A failed query counts as not visible, so the window is shown. The reply is true
      // when the window is now shown and false when it was hidden.
      if (visible && *visible) {
        w->hide(kMiniWindowLabel);
        return false;
      }
      w->show(kMiniWindowLabel);
      w->unminimize(kMiniWindowLabel);
      w->set_focus(kMiniWindowLabel);
      return true;
    }
    if (auto created = w->create_mini_window(); !created) {
      return fail(AppError::invalid_argument(fmt::format("创建迷你窗口失败: {}", created.error())));
    }
    w->show(kMiniWindowLabel);
    return true;
  });

  table.add("get_install_directory", [](CommandContext&) -> Result<std::string> {
    // A root path is its own parent, hence the last test. When the executable gives no usable
    // folder, the data folder for no particular user is returned instead.
    if (auto exe = current_executable(); exe && exe->has_parent_path() && exe->parent_path() != *exe) {
      return path_text(exe->parent_path());
    }
    auto dir = resolve_user_data_dir(xdg_known_folders(), std::nullopt);
    if (!dir) return fail(std::move(dir.error()));
    return path_text(*dir);
  });

  table.add("restart_application", [](CommandContext& ctx) -> Status {
    // The path is found before the instance guard is released, so a failure here leaves the
    // running application as it was.
    const auto exe = current_executable();
    if (!exe) return fail(AppError::invalid_argument(fmt::format("获取当前程序路径失败: {}", exe.error())));
    auto* w = windows(ctx);
    if (w != nullptr) w->release_single_instance();
    // Only the program path is passed, so this process's own command-line arguments are not
    // repeated. This process ends only after the new one has started.
    if (auto started = launch(ctx, {exe->string()}); !started) {
      if (w != nullptr) w->reclaim_single_instance();
      return fail(AppError::invalid_argument(fmt::format("启动新进程失败: {}", started.error())));
    }
    end_process(ctx, 0);
    return {};
  });

  table.add("open_external_url", arg<std::string>("url"), [](CommandContext& ctx, std::string url) -> Status {
    // The check comes before the launch, since the opener would also accept other schemes and
    // local paths.
    if (!is_openable_web_url(url)) return fail(AppError::invalid_argument(fmt::format("打开浏览器失败: {}", url)));
    if (auto started = launch(ctx, {kDesktopOpener, url}); !started) {
      return fail(AppError::invalid_argument(fmt::format("打开浏览器失败: {}", started.error())));
    }
    return {};
  });

  table.add("open_in_explorer", arg<std::string>("path"), [](CommandContext& ctx, std::string path) -> Status {
    auto argv = reveal_command(path);
    if (!argv) return fail(AppError::invalid_argument(argv.error()));
    if (auto started = launch(ctx, *argv); !started) {
      return fail(AppError::invalid_argument(fmt::format("渲染 Windows 文件资源管理器出错: {}", started.error())));
    }
    return {};
  });

  table.add("exit_application", [](CommandContext& ctx) { end_process(ctx, 0); });
}

}  // namespace vorlane
