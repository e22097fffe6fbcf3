// A consistent standalone copy of a live SQLite database file.
//
// The copy is read through a private connection of its own (never a pooled one), with
// SQLite's online backup, so it holds one committed state of the source whatever its
// -wal file held, and writers on other connections go on meanwhile. It is written into a
// temporary file beside the destination, created 0600, switched to journal_mode=DELETE
// (a backup of a WAL database would otherwise stay WAL and grow a -wal and -shm beside
// it), synced, and renamed into place; a -wal and -shm left beside an older destination
// are removed first, as they belong to the file replaced.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/file_io.hpp"

struct sqlite3;

namespace vorlane {

// Whether the copy must survive a crash once made: a copy that only lives while the
// program uses it (a snapshot to upload, a copy to fall back on within one restore) is
// not synced, which spares writing the whole file out at once.
enum class CopyDurability { Synced, Scratch };

struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// A connection of its own to a file, opened with `flags` (SQLITE_OPEN_*), without the
// library's mutex (one thread at a time uses it) and with a 5 s busy time-out; through
// the file system registered as `vfs` when one is named.
std::expected<SqliteHandle, FileWriteError> open_sqlite(const std::filesystem::path& file, int flags,
                                                       const char* vfs = nullptr);

// The private connection a copy reads the live database through: read-write, so that a
// -wal left by an unclean end is recovered, never created, and on a disk without room
// opened as its pool opens it there.
std::expected<SqliteHandle, FileWriteError> open_copy_source(const std::filesystem::path& source,
                                                            const char* vfs = nullptr);

// The source must exist: it is never created. The error is the reason alone, SQLite's
// or the system's words, with ENOSPC (or EDQUOT) as its number when there was no room.
std::expected<void, FileWriteError> copy_sqlite_database(const std::filesystem::path& source,
                                                      const std::filesystem::path& dest,
                                                      CopyDurability durability = CopyDurability::Synced);

// The two halves of copy_sqlite_database, for a caller that puts several copies in place
// together: the synced copy in its temporary ".{dest name}.{pid}.{n}.copy.tmp" beside
// `dest`; then the rename onto `dest` (the temporary is removed when that fails); or
// the temporary discarded with its journal files.
std::expected<std::filesystem::path, FileWriteError> copy_sqlite_database_beside(
    const std::filesystem::path& source, const std::filesystem::path& dest,
    CopyDurability durability = CopyDurability::Synced);
std::expected<void, FileWriteError> install_sqlite_copy(const std::filesystem::path& temp,
                                                     const std::filesystem::path& dest);
void discard_sqlite_copy(const std::filesystem::path& temp);

// Every page of the "main" database of `source` written over that of `dest`, in one
// step and so one write transaction of `dest`: the pages form one committed state of the
// source, and a failure leaves `dest` as it was. A lock held elsewhere is waited out by
// the connections' busy handlers, and the step is tried `attempts` times in all, 50 ms
// apart. `dest` must have no transaction open; other connections to its file may stay
// open (they read the new contents once the step has committed).
struct PageCopyError {
  int code = 0;  // SQLite's result code
  std::string text;
};
std::expected<void, PageCopyError> copy_sqlite_pages(sqlite3* source, sqlite3* dest, int attempts = 100);

}  // namespace vorlane
