#include "main/setup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cmd/market/market_commands.hpp"

namespace vorlane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCleanupFailed = "启动清理历史数据目录失败: {}";

// Linux has no sharing violation: an open file can be unlinked. What comes closest is a
// busy mount point or a running executable, so those are the "locked" cases here.
bool is_locked(const std::error_code& ec) {
  return ec.category() == std::generic_category() || ec.category() == std::system_category()
             ? (ec.value() == EBUSY || ec.value() == ETXTBSY)
             : false;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Why the old root must not be touched, or empty when it may.
std::string refuse_reason(const KnownFolders& folders, const fs::path& old_root) {
  auto current = resolve_data_root(folders);
  if (!current) return fmt::format("无法确认当前数据目录, 暂不清理 {}: {}", path_text(old_root), current.error().text());
  const fs::path old_resolved = comparable_path(old_root);
  const fs::path current_resolved = comparable_path(*current);
  if (is_same_or_inside(old_resolved, current_resolved) || is_same_or_inside(current_resolved, old_resolved)) {
    return fmt::format("待清理目录与当前数据目录重叠, 不清理: {} (当前 {})", path_text(old_root), path_text(*current));
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    if (is_same_or_inside(comparable_path(home), old_resolved)) {
      return fmt::format("待清理目录包含用户主目录, 不清理: {}", path_text(old_root));
    }
  }
  auto local = resolve_app_local_dir(folders);
  if (!local) return fmt::format("无法确认应用配置目录, 暂不清理 {}: {}", path_text(old_root), local.error().text());
  if (is_same_or_inside(comparable_path(*local), old_resolved)) {
    return fmt::format("待清理目录包含应用配置目录, 不清理: {}", path_text(old_root));
  }
  return {};
}

// The folders the program replaces files in: the pointer folder, the default and the
// chosen data root, their backups and every user folder.
std::vector<fs::path> folders_with_own_files(const KnownFolders& folders) {
  std::vector<fs::path> roots;
  std::vector<fs::path> out;
  if (auto local = resolve_app_local_dir(folders)) out.push_back(*local);
  if (auto roaming = resolve_app_data_dir(folders)) roots.push_back(*roaming);
  if (auto chosen = read_storage_path_config(folders); chosen && *chosen) roots.push_back(**chosen);
  for (const fs::path& root : roots) {
    out.push_back(root);
    out.push_back(root / "backups");
    std::error_code ec;
    for (fs::directory_iterator it(root / "users", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() == fs::file_type::directory) out.push_back(it->path());
    }
  }
  return out;
}

}  // namespace

void remove_temp_file_leftovers(const KnownFolders& folders) {
  for (const fs::path& dir : folders_with_own_files(folders)) remove_own_temp_files(dir);
}

void log_line_to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void cleanup_default_data_dir(const fs::path& old_root, const LogLine& log) {
  for (std::string_view name : kDataRootFiles) {
    const fs::path file = old_root / name;
    if (!entry_exists(file)) continue;
    std::error_code ec;
    fs::remove(file, ec);
    if (!ec) continue;
    log(is_locked(ec) ? fmt::format("[cleanup_default_data_dir] skip locked file: {} ({})", path_text(file), ec.message())
                      : fmt::format("[cleanup_default_data_dir] skip file cleanup due to error: {} ({})",
                                    path_text(file), ec.message()));
  }
  for (std::string_view name : kDataRootFolders) {
    const fs::path dir = old_root / name;
    if (!entry_exists(dir)) continue;
    // remove_all never follows a symbolic link: a link named "users" goes, its target stays.
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ec) continue;
    log(is_locked(ec) ? fmt::format("[cleanup_default_data_dir] skip locked backup dir: {} ({})", path_text(dir),
                                    ec.message())
                      : fmt::format("[cleanup_default_data_dir] skip backup cleanup due to error: {} ({})",
                                    path_text(dir), ec.message()));
  }

  std::error_code ec;
  fs::directory_iterator it(old_root, ec);
  std::optional<AppError> failure;
  if (ec) {
    failure = AppError::invalid_argument(fmt::format("读取目录失败: {}: {}", path_text(old_root), ec.message()));
  } else if (it == fs::directory_iterator()) {
    // Never recursive: only an empty folder is removed.
    fs::remove(old_root, ec);
    if (ec) {
      failure = AppError::invalid_argument(fmt::format("删除空目录失败: {}: {}", path_text(old_root), ec.message()));
    }
  }
  if (failure) {
    log(fmt::format("[cleanup_default_data_dir] skip default dir removal due to error: {} ({})", path_text(old_root),
                    failure->text()));
  }
}

void process_pending_data_dir_cleanup(const KnownFolders& folders, const LogLine& log) {
  auto pending = load_pending_cleanup(folders);
  if (!pending) {
    log(fmt::format(fmt::runtime(kCleanupFailed), pending.error().text()));
    return;
  }
  if (!*pending) return;
  const fs::path old_root = **pending;
  if (!old_root.is_absolute()) {
    // Relative to whatever folder the program happened to start in: never guess.
    log(fmt::format(fmt::runtime(kCleanupFailed),
                    AppError::invalid_argument(fmt::format("待清理目录不是绝对路径: {}", path_text(old_root))).text()));
    return;
  }

  if (entry_exists(old_root)) {
    if (const std::string reason = refuse_reason(folders, old_root); !reason.empty()) {
      log(fmt::format(fmt::runtime(kCleanupFailed), AppError::invalid_argument(reason).text()));
      return;
    }
    cleanup_default_data_dir(old_root, log);
    auto left = [&]() -> bool {
      for (std::string_view name : kDataRootFiles) {
        if (entry_exists(old_root / name)) return true;
      }
      for (std::string_view name : kDataRootFolders) {
        if (entry_exists(old_root / name)) return true;
      }
      return false;
    };
    if (left()) {
      log(fmt::format("[process_pending_data_dir_cleanup] cleanup not finished, will retry on next startup: {}",
                      path_text(old_root)));
      return;
    }
  }

  if (auto cleared = clear_pending_cleanup(folders); !cleared) {
    log(fmt::format(fmt::runtime(kCleanupFailed), cleared.error().text()));
  }
}

Result<std::unique_ptr<AppState>> setup_app(AppHandle& app, const SetupOptions& options) {
  remove_temp_file_leftovers(*options.folders);
  auto state = init_app_state(app, *options.folders, options.seed);
  if (!state) return fail(std::move(state.error()));
  process_pending_data_dir_cleanup(*options.folders, options.log);
  install_price_polling_restart(**state);
  if (options.start_catch_up) options.start_catch_up(app, **state);
  return state;
}

}  // namespace vorlane
