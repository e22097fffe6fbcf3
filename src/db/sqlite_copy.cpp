#include "db/sqlite_copy.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "db/sqlite.hpp"

namespace vorlane {

namespace fs = std::filesystem;

namespace {

// SQLite's words for a failure on `db`, with ENOSPC as its number when SQLite found no
// room (SQLITE_FULL, or an I/O error the system gave for lack of space).
FileWriteError sqlite_failure(sqlite3* db, int rc, std::string text) {
  int err = 0;
  if ((rc & 0xFF) == SQLITE_FULL) err = ENOSPC;
  if (db != nullptr && is_out_of_space(sqlite3_system_errno(db))) err = sqlite3_system_errno(db);
  return FileWriteError{err, std::move(text)};
}

}  // namespace

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::expected<SqliteHandle, FileWriteError> open_sqlite(const fs::path& file, int flags, const char* vfs) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, vfs);
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_failure(raw, rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  sqlite3_busy_timeout(db.get(), 5'000);
  return db;
}

namespace {

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::expected<void, FileWriteError> sync_path(const fs::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileWriteError::from_errno(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(FileWriteError::from_errno(err));
  return {};
}

std::optional<FileWriteError> backup_pages(sqlite3* src, sqlite3* dst) {
  auto copied = copy_sqlite_pages(src, dst);
  if (copied) return std::nullopt;
  return sqlite_failure(dst, copied.error().code, std::move(copied.error().text));
}

std::optional<FileWriteError> exec_text(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return std::nullopt;
  std::string text = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return sqlite_failure(db, rc, std::move(text));
}

}  // namespace

std::expected<void, PageCopyError> copy_sqlite_pages(sqlite3* source, sqlite3* dest, int attempts) {
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
  if (backup == nullptr) return std::unexpected(PageCopyError{sqlite3_errcode(dest), sqlite3_errmsg(dest)});
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) sqlite3_sleep(50);
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
  }
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return std::unexpected(PageCopyError{rc, sqlite3_errstr(rc)});
  if (finished != SQLITE_OK) return std::unexpected(PageCopyError{finished, sqlite3_errstr(finished)});
  return {};
}

std::expected<SqliteHandle, FileWriteError> open_copy_source(const fs::path& source, const char* vfs) {
  // Read-write, so a -wal left by an unclean end can be recovered; never created.
  auto src = open_sqlite(source, SQLITE_OPEN_READWRITE, vfs);
  if (!src) return std::unexpected(src.error());
  // A file on a disk without room is read as its pool reads it: the WAL index in this
  // connection's own memory, since no shared-memory file can be grown there.
  if (sqlite::opened_without_room(source)) {
    if (auto failure = exec_text(src->get(), "PRAGMA locking_mode = EXCLUSIVE; PRAGMA query_only = ON")) {
      return std::unexpected(std::move(*failure));
    }
  }
  return src;
}

std::expected<fs::path, FileWriteError> copy_sqlite_database_beside(const fs::path& source, const fs::path& dest,
                                                                 CopyDurability durability) {
  auto src = open_copy_source(source);
  if (!src) return std::unexpected(src.error());

  static std::atomic<unsigned> sequence{0};
  const fs::path temp =
      dest.parent_path() / fmt::format(".{}.{}.{}.copy.tmp", dest.filename().string(), getpid(), sequence++);
  auto discard_temp = [&] { discard_sqlite_copy(temp); };
  discard_temp();
  // Created here so that the copy is private from its first byte; SQLite takes an empty
  // file as an empty database, and its journal files follow the file's mode.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(FileWriteError::from_errno(errno));
  ::close(fd);

  std::optional<FileWriteError> failure;
  {
    auto dst = open_sqlite(temp, SQLITE_OPEN_READWRITE);
    if (!dst) {
      discard_temp();
      return std::unexpected(dst.error());
    }
    // A scratch copy is read back once and thrown away, and one cut short by a crash
    // is discarded: the copy's own commit need not wait for the disk.
    if (durability == CopyDurability::Scratch) failure = exec_text(dst->get(), "PRAGMA synchronous = OFF");
    if (!failure) failure = backup_pages(src->get(), dst->get());
    if (!failure) failure = exec_text(dst->get(), "PRAGMA journal_mode = DELETE");
    if (!failure) {
      sqlite3* raw = dst->release();
      if (const int rc = sqlite3_close(raw); rc != SQLITE_OK) {
        failure = sqlite_failure(raw, rc, sqlite3_errstr(rc));
        sqlite3_close_v2(raw);
      }
    }
  }
  src->reset();
  if (!failure && durability == CopyDurability::Synced) {
    if (auto synced = sync_path(temp, O_RDONLY); !synced) failure = synced.error();
  }
  if (failure) {
    discard_temp();
    return std::unexpected(std::move(*failure));
  }
  return temp;
}

void discard_sqlite_copy(const fs::path& temp) {
  remove_quietly(temp);
  for (const char* side : {"-journal", "-wal", "-shm"}) remove_quietly(fs::path(temp.native() + side));
}

std::expected<void, FileWriteError> install_sqlite_copy(const fs::path& temp, const fs::path& dest) {
  auto discard_temp = [&] { discard_sqlite_copy(temp); };
  for (const char* side : {"-wal", "-shm"}) {
    const fs::path stale(dest.native() + side);
    if (!entry_exists(stale)) continue;
    std::error_code ec;
    fs::remove(stale, ec);
    if (ec) {
      discard_temp();
      return std::unexpected(FileWriteError{ec.value(), ec.message()});
    }
  }
  if (::rename(temp.c_str(), dest.c_str()) != 0) {
    const int err = errno;
    discard_temp();
    return std::unexpected(FileWriteError::from_errno(err));
  }
  // The rename itself survives a crash only once the folder is synced.
  (void)sync_path(dest.parent_path().empty() ? fs::path(".") : dest.parent_path(), O_RDONLY | O_DIRECTORY);
  return {};
}

std::expected<void, FileWriteError> copy_sqlite_database(const fs::path& source, const fs::path& dest,
                                                      CopyDurability durability) {
  auto temp = copy_sqlite_database_beside(source, dest, durability);
  if (!temp) return std::unexpected(std::move(temp.error()));
  return install_sqlite_copy(*temp, dest);
}

}  // namespace vorlane
