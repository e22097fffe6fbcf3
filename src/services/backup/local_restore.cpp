/*
 * Puts one complete local backup pair in place of a user's two databases. Control runs straight
 * through: find the user folder, list the pairs, choose one, hand both files to
 * restore_database_pair, then run the repair if there is one. Progress events mark the steps, and
 * a failed send ends the restore at that point.
 */
#include "services/backup/local_restore.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "services/backup/database_restore.hpp"

namespace vorlane {

namespace {

// env.events is dereferenced unchecked, so it must be set.
Status emit(const BackupEnv& env, std::uint8_t percent, std::string_view message) {
  return emit_task_progress(*env.events, kRestoreTask, percent, message);
}

}  // namespace

Result<std::filesystem::path> restore_local_backup(const BackupEnv& env, const RestoreTarget& target,
                                                   const std::optional<std::string>& timestamp,
                                                   const RecentDaysRepair& repair) {
  if (auto s = emit(env, 5, timestamp ? "开始从指定备份恢复" : "开始从最近备份恢复"); !s) return fail(s.error());
  auto user_dir = resolve_user_data_dir(*env.folders, target.user_id);
  if (!user_dir) return fail(user_dir.error());
  auto entries = list_complete_backups(*user_dir / "backups");
  if (!entries) return fail(entries.error());

  // The entries come in ascending order of their time stamps.
  const LocalBackupEntry* chosen = nullptr;
  if (timestamp) {
    auto it = std::find_if(entries->begin(), entries->end(),
                           [&](const LocalBackupEntry& e) { return e.timestamp == *timestamp; });
    if (it == entries->end()) return fail(AppError::not_found(fmt::format("未找到时间戳为 {} 的完整备份", *timestamp)));
    chosen = &*it;
  } else {
    if (entries->empty()) return fail(AppError::not_found("未找到同时包含证券库和理财库的完整备份"));
    // With 20250313_180000 and 20250314_093005 listed, this takes the latter.
    chosen = &entries->back();
  }
  if (auto s = emit(env, 20, "已定位备份文件"); !s) return fail(s.error());

  // Both halves are checked against their databases before either changes, and the
  // pair is replaced as one: a finance half that still fails puts securities back.
  const RestoreHalf halves[] = {{&target.securities, chosen->securities_file, false},
                                {&target.finance, chosen->finance_file, false}};
  if (auto s = restore_database_pair(halves, *user_dir, "local"); !s) return fail(s.error());
  // The databases are already replaced here, so an error from a send below does not mean they are
  // unchanged.
  if (auto s = emit(env, 60, "证券库恢复完成"); !s) return fail(s.error());
  if (auto s = emit(env, 90, "理财库恢复完成"); !s) return fail(s.error());
  if (auto s = emit(env, 95, "正在修复最近交易日分析数据"); !s) return fail(s.error());
  // An empty std::function would throw when called. A failed repair is only logged, and the
  // restore still succeeds.
  if (repair) {
    if (auto repaired = repair(); !repaired) {
      const std::string line =
          fmt::format("恢复后自动修复最近交易日分析数据失败: {}\n", format_app_error(repaired.error()));
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  if (auto s = emit(env, 100, "恢复任务完成"); !s) return fail(s.error());
  return chosen->month_dir;
}

}  // namespace vorlane
