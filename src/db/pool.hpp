// The connection pool of one database file.
//
// DbPool is a shared handle: copies refer to the same pool, which lives as long as any
// copy (or any connection lent out of it) does. Every connection it opens is in WAL
// mode with synchronous NORMAL, foreign keys on and a 5 s busy time-out, so a statement
// that finds the file locked by another connection waits rather than failing at once.
//
//   auto pool = DbPool::open(dir / "securities.db");            // Result<DbPool>
//   auto count = pool->with_connection([](sqlite::Connection& c) -> Result<std::int64_t> { ... });
//   auto saved = pool->transaction([](sqlite::Connection& c) -> Status { ... });
//
// Acquisition is first come, first served and waits at most the acquire time-out (30 s).
// After close() every acquisition fails at once with AppError::db.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "db/sqlite.hpp"

namespace vorlane {

struct PoolOptions {
  std::size_t max_connections = 8;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds busy_timeout{5'000};
  // A connection idle this long is closed instead of being handed out again (checked at
  // the next acquisition; there is no reaper thread).
  std::chrono::seconds idle_timeout{600};
  // A connection older than this is closed when it is returned.
  std::chrono::seconds max_lifetime{1800};
  // Every connection opens the file for reading only (a damaged file: no write may go in).
  bool read_only = false;
  // The file's disk has no room: SQLite could not grow the shared-memory file a WAL
  // reader needs, so the pool keeps one connection that holds the file in exclusive
  // locking mode (its WAL index then lives in the process's own memory) and refuses
  // every write (query_only). Its refused writes are the disk-full error. The file must
  // exist. Other connections to the file wait until the pool is closed.
  bool without_room = false;
};

namespace detail {
class PoolCore;
struct PooledConnection;

template <class T>
struct is_result : std::false_type {};
template <class V>
struct is_result<std::expected<V, AppError>> : std::true_type {};
}  // namespace detail

class DbPool {
 public:
  // One connection lent out of the pool; it goes back when the lease is destroyed. A
  // lease keeps its pool alive, so it may outlive every DbPool handle.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    sqlite::Connection& operator*() const { return *conn_; }
    sqlite::Connection* operator->() const { return conn_; }

   private:
    friend class detail::PoolCore;
    Lease(std::shared_ptr<detail::PoolCore> core, std::unique_ptr<detail::PooledConnection> slot);
    void give_back();

    std::shared_ptr<detail::PoolCore> core_;
    std::unique_ptr<detail::PooledConnection> slot_;
    sqlite::Connection* conn_ = nullptr;
  };

  // Opens the pool on the file (created when missing; its folder must exist). One
  // connection is opened at once, so a path that is not a usable database fails here.
  static Result<DbPool> open(const std::filesystem::path& file, PoolOptions options = {});

  // Borrows a connection: first come, first served, waiting up to the acquire time-out.
  // A connection that comes back inside a transaction is rolled back on its return, so
  // an idle connection never holds the write lock.
  Result<Lease> acquire() const;

  // Runs fn(sqlite::Connection&) on one pooled connection. fn returns Result<T> or
  // Status; so does this, with the acquisition's error in front.
  template <class Fn>
  auto with_connection(Fn&& fn) const -> std::invoke_result_t<Fn&, sqlite::Connection&> {
    using R = std::invoke_result_t<Fn&, sqlite::Connection&>;
    static_assert(detail::is_result<R>::value, "the body must return Result<T> or Status");
    auto lease = acquire();
    if (!lease) return fail(std::move(lease.error()));
    return fn(**lease);
  }

  // Runs fn(sqlite::Connection&) inside BEGIN IMMEDIATE ... COMMIT on one connection.
  // The write lock is taken up front, so concurrent writers queue instead of failing on
  // a stale snapshot: the pool's writers in arrival order, each woken when the one
  // before it has committed (another process's on the busy time-out). The transaction
  // commits only when fn succeeded; an error from fn, or a failed COMMIT, rolls
  // everything back.
  template <class Fn>
  auto transaction(Fn&& fn) const -> std::invoke_result_t<Fn&, sqlite::Connection&> {
    using R = std::invoke_result_t<Fn&, sqlite::Connection&>;
    static_assert(detail::is_result<R>::value, "the body must return Result<T> or Status");
    const WriteTurn turn(core_);
    auto lease = acquire();
    if (!lease) return fail(std::move(lease.error()));
    sqlite::Connection& conn = **lease;
    if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) return fail(std::move(begun.error()));
    R result = fn(conn);
    if (!result) {
      rollback_quietly(conn);
      return result;
    }
    if (auto committed = conn.exec("COMMIT"); !committed) {
      rollback_quietly(conn);
      return fail(std::move(committed.error()));
    }
    return result;
  }

  // Refuses new acquisitions, wakes waiters with an error, closes idle connections and
  // waits until every lent connection has come back and been closed. Must not be called
  // by a thread that holds a lease of this pool (it would wait for itself).
  void close() const;
  bool is_closed() const;

  // From now on, closing the pool (or dropping its last handle) writes `record` once the
  // last connection is closed: the clean-close record of db/open_check.hpp. Not written
  // when a statement of the process found the file damaged meanwhile.
  void leave_closed_record(std::filesystem::path record) const;

  // Closes the idle connections beyond `keep` (those idle longest) and frees the page
  // cache of the ones kept (see Connection::release_cache_memory). Each connection holds
  // its own compiled statements, schema and cache, megabytes after a run of reads, so a
  // burst of reads that opened every connection leaves that much in each. A connection
  // lent out is left alone; a later burst opens connections again as it needs them. Keep
  // at least one: the last connection of a file to close checkpoints it.
  void release_idle_memory(std::size_t keep) const;

  const std::filesystem::path& path() const;
  // Connections currently open (idle plus lent out); for tests and diagnostics.
  std::size_t open_connections() const;

  bool operator==(const DbPool& other) const { return core_ == other.core_; }

 private:
  explicit DbPool(std::shared_ptr<detail::PoolCore> core) : core_(std::move(core)) {}
  static void rollback_quietly(sqlite::Connection& conn);

  // This pool's write turn for as long as it lives (none when it was not given in time).
  class WriteTurn {
   public:
    explicit WriteTurn(std::shared_ptr<detail::PoolCore> core);
    ~WriteTurn();
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;

   private:
    std::shared_ptr<detail::PoolCore> core_;
  };

  std::shared_ptr<detail::PoolCore> core_;
};

// The same pool under the names the rest of the program uses.
Result<DbPool> open_database_pool(const std::filesystem::path& file);

// A user's database as the program opens it: checked first (in full with PRAGMA
// quick_check after an unclean end or an outside change, else the cheap check; see
// db/open_check.hpp), and opened for reading only when the check finds damage
// (`damaged` then holds the text that names the file, for the start-up report). The
// pool of a sound file leaves the clean-close record when it is closed. A file that cannot be opened at all is
// a database error naming it: "数据库错误: 无法打开数据库文件: {path}".
struct CheckedPool {
  DbPool pool;
  std::optional<std::string> damaged;
  bool fully_checked = false;  // PRAGMA quick_check ran (for tests and diagnostics)
};
Result<CheckedPool> open_checked_database_pool(const std::filesystem::path& file);

// The user's database on a disk without room, for reading only (PoolOptions::without_room).
// A file that cannot be opened is "数据库错误: 无法打开数据库文件: {path}".
Result<DbPool> open_database_pool_without_room(const std::filesystem::path& file);

// Runs the statements of a text one at a time, split at every ';' (quotes and comments
// are not understood, so a script holds ';' only as terminators). Each statement is trimmed;
// empty ones are skipped. No transaction spans the script: the first failure stops
// it and what ran before stays applied.
Status execute_script(const DbPool& pool, std::string_view script);

// The body of the background task that retires a previous user's pools: closes the
// securities pool, then the finance pool, each waiting for its lent connections.
void close_previous_pools(DbPool securities, DbPool finance);

}  // namespace vorlane
