#include "main/setup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cmd/market/market_commands.hpp"
#include "core/executable_path.hpp"
#include "services/updater/installer_handover.hpp"
#include "services/backup/database_restore.hpp"
#include "services/backup/local_backup.hpp"
#include "services/system/data_root_files.hpp"
#include "services/system/data_root_move.hpp"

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
      if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
      out.push_back(it->path());
      out.push_back(it->path() / "journal_images");
      // A backup's copies are written beside their final names, in the month folders.
      for (fs::directory_iterator month(it->path() / "backups", type_ec), none; !type_ec && month != none;
           month.increment(type_ec)) {
        std::error_code month_ec;
        if (month->symlink_status(month_ec).type() == fs::file_type::directory) out.push_back(month->path());
      }
    }
  }
  return out;
}

}  // namespace

void remove_temp_file_leftovers(const KnownFolders& folders) {
  for (const fs::path& dir : folders_with_own_files(folders)) {
    // A half backup first: its marker is a temporary file too.
    remove_unfinished_backups(dir);
    remove_own_temp_files(dir);
    remove_restore_leftovers(dir);
  }
}

void log_line_to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void cleanup_default_data_dir(const fs::path& old_root, const LogLine& log) {
  // Only what this program wrote goes: the root may be a folder the person keeps files
  // of their own in, also inside "users" and "backups" (see data_root_files.hpp).
  for (std::string_view name : kDataRootFiles) {
    const fs::path file = old_root / name;
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() != fs::file_type::regular) continue;
    fs::remove(file, ec);
    if (!ec) continue;
    log(is_locked(ec) ? fmt::format("[cleanup_default_data_dir] skip locked file: {} ({})", path_text(file), ec.message())
                      : fmt::format("[cleanup_default_data_dir] skip file cleanup due to error: {} ({})",
                                    path_text(file), ec.message()));
  }
  remove_own_entries(old_root, {}, [&](const fs::path& path, const std::error_code& ec) {
    log(is_locked(ec) ? fmt::format("[cleanup_default_data_dir] skip locked backup dir: {} ({})", path_text(path),
                                    ec.message())
                      : fmt::format("[cleanup_default_data_dir] skip backup cleanup due to error: {} ({})",
                                    path_text(path), ec.message()));
  });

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

namespace {

// Cleans one recorded old root; true when its record entry may go.
bool clean_pending_root(const KnownFolders& folders, const fs::path& old_root, const LogLine& log) {
  if (!old_root.is_absolute()) {
    // Relative to whatever folder the program happened to start in: never guess.
    log(fmt::format(fmt::runtime(kCleanupFailed),
                    AppError::invalid_argument(fmt::format("待清理目录不是绝对路径: {}", path_text(old_root))).text()));
    return false;
  }
  if (!entry_exists(old_root)) return true;
  if (const std::string reason = refuse_reason(folders, old_root); !reason.empty()) {
    log(fmt::format(fmt::runtime(kCleanupFailed), AppError::invalid_argument(reason).text()));
    return false;
  }
  cleanup_default_data_dir(old_root, log);
  // Done when no file of ours is left; what the person kept there stays (with the
  // folders holding it), and is no reason to try again.
  if (!list_own_entries(old_root).files.empty()) {
    log(fmt::format("[process_pending_data_dir_cleanup] cleanup not finished, will retry on next startup: {}",
                    path_text(old_root)));
    return false;
  }
  return true;
}

}  // namespace

void process_pending_data_dir_cleanup(const KnownFolders& folders, const LogLine& log) {
  auto pending = load_pending_cleanups(folders);
  if (!pending) {
    log(fmt::format(fmt::runtime(kCleanupFailed), pending.error().text()));
    return;
  }
  if (pending->empty()) return;
  std::vector<fs::path> kept;
  for (const fs::path& old_root : *pending) {
    if (!clean_pending_root(folders, old_root, log)) kept.push_back(old_root);
  }
  if (kept.size() == pending->size()) return;
  if (auto stored = store_pending_cleanups(folders, kept); !stored) {
    log(fmt::format(fmt::runtime(kCleanupFailed), stored.error().text()));
  }
}

Result<std::unique_ptr<AppState>> setup_app(AppHandle& app, const SetupOptions& options) {
  // An update killed while it moved the program's files is completed or undone first.
  if (auto exe = current_executable()) finish_interrupted_update(exe->parent_path(), options.log);
  remove_temp_file_leftovers(*options.folders);
  recover_interrupted_move(*options.folders, [&](std::string line) { options.log(line); });
  auto state = init_app_state(app, *options.folders, options.seed);
  if (!state) return fail(std::move(state.error()));
  for (const std::string& warning : (*state)->startup_warnings) options.log(warning);
  const std::optional<std::string> notice = (*state)->storage_notice();
  if (notice) options.log(*notice);
  process_pending_data_dir_cleanup(*options.folders, options.log);
  install_price_polling_restart(**state);
  // The catch-up only writes (settlement, quotes, daily P&L): on a ledger open for
  // reading only it would fail step by step, and the next start with room runs it.
  if (options.start_catch_up && !notice) options.start_catch_up(app, **state);
  return state;
}

}  // namespace vorlane
