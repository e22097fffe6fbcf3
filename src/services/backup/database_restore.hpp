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
// fresh one. A backup table with another set of columns fails the restore. All of it
// runs in one transaction with foreign keys off; the connection goes back to the pool
// with foreign keys on and nothing attached, whatever happened.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace vorlane {

// The checks above. Errors: InvalidArgument "备份路径包含非法字符" (a path that is not
// UTF-8), "备份文件不存在: {}", "备份文件不是有效的数据库: {}", "备份文件中没有数据表: {}"
// with the path.
Status check_backup_database(const std::filesystem::path& path);

// Checks the file, then restores it. Errors: those of check_backup_database, and
// AppError::db for any failing statement (the target is then left as it was).
Status restore_database_from_file(const DbPool& pool, const std::filesystem::path& path);

// The restore of a file that check_backup_database has just passed.
Status restore_checked_database(const DbPool& pool, const std::filesystem::path& path);

}  // namespace vorlane
