// Writing a backup file's rows into a live database, table by table, through one
// connection of its pool: the file, the pool and its other connections stay in place,
// so nothing has to be stopped or reopened around a restore.
//
// A file is restored only when it is known good: a regular file that opens read-only
// as SQLite, passes "PRAGMA quick_check" and holds at least one table. Anything else
// (a missing path, an empty or damaged file) is refused before a connection is taken,
// so a bad file never empties a ledger. The file is attached read-only and never
// created.
//
// Every target table whose name is plain (ASCII letters, digits, "_") and not SQLite's
// own is emptied and, when the backup has a table of that name, filled from it by
// column name: a migrated database may hold a table's columns in another order than a
// fresh one. A backup table with another set of columns fails the restore, except that
// it may lack columns a migration appended later (kSecuritiesAppendedColumns), which
// then take their defaults. All of it
// runs in one transaction with foreign keys off; the connection goes back to the pool
// with foreign keys on and nothing attached, whatever happened.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace vorlane {

// The checks above. Errors: InvalidArgument "备份路径包含非法字符" (a path that is not
// UTF-8), "备份文件不存在: {}", "备份文件不是有效的数据库: {}", "备份文件中没有数据表: {}"
// with the path.
Status check_backup_database(const std::filesystem::path& path);

// Whether a backup file (already through check_backup_database) can replace the
// target's contents: it holds every table of the target (plain names) and each with the
// target's columns. Errors: InvalidArgument "备份文件缺少数据表 {table}: {path}",
// "备份文件中数据表 {table} 的列与当前数据库不一致: {path}", "备份文件不是有效的数据库: {path}";
// a failing read of the target is its DbError.
Status check_backup_fits(const DbPool& target, const std::filesystem::path& path);

// Checks the file on its own and against the target, then restores it. Errors: those
// of the two checks, and AppError::db for any failing statement (the target is then
// left as it was).
Status restore_database_from_file(const DbPool& pool, const std::filesystem::path& path);

inline constexpr std::string_view kNothingToRestoreMessage = "备份中没有可恢复的数据库";

// One database of a restore and the backup file that replaces its contents.
struct RestoreHalf {
  const DbPool* pool = nullptr;
  std::filesystem::path file;
  // The file is the caller's own private file and has just passed
  // check_backup_database: its pages are not read through again.
  bool checked_on_its_own = false;
};

// The halves all or none: every file is checked on its own (unless its half says it
// was) and against its target (in the order given) before any database changes; then the databases are replaced, the
// one whose live file is largest last. Each but the last is copied to a private file in
// `scratch_dir` (named with `tag`) before it is replaced, and when a later half fails
// after all, the earlier ones are put back from their copies (a copy that cannot be put
// back is reported on standard error) and the failure is returned.
//
// A process that ends in the middle leaves the pair to the next opening: before the
// first database changes, kRestorePendingFileName in `scratch_dir` (the databases'
// folder, where finish_interrupted_restore looks) names each
// half with a second, private name of its backup file ("temp_restore_src_...") and its
// safety copy ("temp_restore_safety_..."), all synced; the marker goes once the pair is
// whole again, and the private files after it. `after_half` runs after each half that
// was replaced (tests end the process there).
// Errors: InvalidArgument kNothingToRestoreMessage without halves; those of the checks;
// "恢复前的安全副本写入失败: {}"; the failing half's restore error.
Status restore_database_pair(std::span<const RestoreHalf> halves, const std::filesystem::path& scratch_dir,
                             std::string_view tag, const std::function<void(std::size_t)>& after_half = {});

// The marker of a pair restore in progress, in the folder of the two databases.
inline constexpr std::string_view kRestorePendingFileName = ".restore_pending.json";

// When the marker of an interrupted pair restore lies in `dir`: restores every half
// again from its pinned backup file when all of them still pass the checks, else puts
// the halves back from their safety copies; then removes the marker and the private
// files. Nothing otherwise. Errors: InvalidArgument for a marker that cannot be read or
// names another database; a failing restore's error (the marker then stays for the next
// opening). Once the pair is whole, the restore's leftovers go too
// (remove_restore_leftovers): the start that finishes a remote restore also removes the
// images it downloaded.
Status finish_interrupted_restore(const std::filesystem::path& dir, const DbPool& securities,
                                  const DbPool& finance);

// The backup files an interrupted pair restore pinned in `dir`, by the file name of the
// database each replaces ("securities.db", "finance.db"); empty without a marker. They
// are what the pair is once the next start with room has finished it, so a start that
// can only read shows them. Errors: InvalidArgument for a marker that cannot be read, a
// pinned file that no longer passes check_backup_database.
Result<std::map<std::string, std::filesystem::path>> pinned_restore_sources(const std::filesystem::path& dir);

// Removes what killed restores and uploads left in `dir`: the downloaded images of a
// remote restore, an upload's snapshots and the private files of a pair restore whose process has ended, each with its SQLite
// side files; nothing while an interrupted pair restore still waits for its opening.
// Returns the number of files removed.
std::size_t remove_restore_leftovers(const std::filesystem::path& dir);

// The restore of a file that check_backup_database has just passed.
Status restore_checked_database(const DbPool& pool, const std::filesystem::path& path);

}  // namespace vorlane
