#include "db/pool.hpp"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_io.hpp"
#include "db/open_check.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace vorlane {

namespace detail {

using SteadyClock = std::chrono::steady_clock;

struct PooledConnection {
  sqlite::Connection conn;
  SteadyClock::time_point created;
  SteadyClock::time_point last_returned;
};

class PoolCore : public std::enable_shared_from_this<PoolCore> {
 public:
  PoolCore(std::filesystem::path file, PoolOptions options) : file_(std::move(file)), options_(options) {}
  // The last handle and lease are gone, so every connection is idle here.
  ~PoolCore() {
    if (closed_) return;
    idle_.clear();
    write_closed_record();
  }

  const std::filesystem::path& file() const { return file_; }

  // The writers of this process take the file's write lock in turns, in arrival order,
  // each woken when the one before it is done, instead of every one of them polling
  // SQLite's lock through its busy handler with sleeps that grow while they wait. A
  // turn not given within the busy time-out is given up (false): the writer then
  // queues on SQLite's lock as before, so two pools' writers waiting on each other in
  // opposite order are parted by the same time-out as without the turns.
  bool enter_write_turn() {
    std::unique_lock lock(write_mutex_);
    const std::uint64_t mine = next_writer_++;
    write_waiting_.push_back(mine);
    const bool given = write_turn_.wait_for(lock, options_.busy_timeout, [&] {
      return !writing_ && write_waiting_.front() == mine;
    });
    write_waiting_.erase(std::find(write_waiting_.begin(), write_waiting_.end(), mine));
    if (given) {
      writing_ = true;
    } else {
      write_turn_.notify_all();  // the next one may be at the front now
    }
    return given;
  }
  void leave_write_turn() {
    {
      std::lock_guard lock(write_mutex_);
      writing_ = false;
    }
    write_turn_.notify_all();
  }

  Result<DbPool::Lease> acquire() {
    const auto deadline = SteadyClock::now() + options_.acquire_timeout;
    std::unique_lock lock(mutex_);
    if (closed_) return fail(closed_error());
    // Each waiter sleeps on its own condition, and only the front of the queue is ever
    // woken: a connection coming home wakes the one thread that may take it, not all.
    Waiter me;
    queue_.push_back(&me);
    for (;;) {
      if (closed_) {
        leave_queue(&me);
        return fail(closed_error());
      }
      if (queue_.front() == &me) {
        prune_idle_locked();
        if (!idle_.empty()) {
          auto slot = std::move(idle_.back());
          idle_.pop_back();
          queue_.pop_front();
          wake_front_locked();
          return DbPool::Lease(shared_from_this(), std::move(slot));
        }
        if (open_count_ < options_.max_connections) {
          ++open_count_;
          queue_.pop_front();
          wake_front_locked();
          lock.unlock();
          auto opened = open_connection();
          lock.lock();
          if (!opened || closed_) {
            connection_gone_locked();
            if (!opened) return fail(std::move(opened.error()));
            lock.unlock();
            opened->reset();
            return fail(closed_error());
          }
          return DbPool::Lease(shared_from_this(), std::move(*opened));
        }
      }
      if (me.wake.wait_until(lock, deadline) == std::cv_status::timeout && SteadyClock::now() >= deadline) {
        // One last look: the connection may have come back just as the time ran out.
        if (!closed_ && queue_.front() == &me && (!idle_.empty() || open_count_ < options_.max_connections)) {
          continue;
        }
        leave_queue(&me);
        return fail(AppError::db(
            fmt::format("pool timed out while waiting for an open connection: {}", file_.string())));
      }
    }
  }

  void give_back(std::unique_ptr<PooledConnection> slot) {
    bool keep = true;
    // A holder that left a transaction open would otherwise keep the write lock while
    // the connection sits idle, and every writer of the process would wait on it.
    if (!slot->conn.in_autocommit() && !slot->conn.exec("ROLLBACK")) keep = false;
    const auto now = SteadyClock::now();
    if (now - slot->created >= options_.max_lifetime) keep = false;
    std::unique_lock lock(mutex_);
    if (closed_ || !keep) {
      // The connection is closed before it stops counting, so close() returns only
      // once every file handle of this pool is really gone.
      lock.unlock();
      slot.reset();
      lock.lock();
      connection_gone_locked();
      return;
    }
    slot->last_returned = now;
    idle_.push_back(std::move(slot));
    wake_front_locked();
  }

  void close() {
    std::vector<std::unique_ptr<PooledConnection>> idle;
    std::unique_lock lock(mutex_);
    closed_ = true;
    idle.swap(idle_);
    for (Waiter* waiter : queue_) waiter->wake.notify_one();
    lock.unlock();
    const std::size_t closing = idle.size();
    idle.clear();
    lock.lock();
    open_count_ -= closing;
    drained_.wait(lock, [&] { return open_count_ == 0; });
    lock.unlock();
    write_closed_record();
  }

  void leave_closed_record(std::filesystem::path record) {
    std::lock_guard lock(mutex_);
    closed_record_ = std::move(record);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t open_connections() const {
    std::lock_guard lock(mutex_);
    return open_count_;
  }

  // The connections closed here are moved out under the lock and closed after it, as
  // close() does; none of them is the last one of the pool, so closing one neither
  // checkpoints nor removes the -wal.
  void release_idle_memory(std::size_t keep) {
    std::vector<std::unique_ptr<PooledConnection>> closing;
    {
      std::lock_guard lock(mutex_);
      // idle_ is lent from its back, so its front has waited longest.
      const std::size_t surplus = idle_.size() > keep ? idle_.size() - keep : 0;
      closing.assign(std::make_move_iterator(idle_.begin()), std::make_move_iterator(idle_.begin() + surplus));
      idle_.erase(idle_.begin(), idle_.begin() + surplus);
      for (const auto& slot : idle_) slot->conn.release_cache_memory();
    }
    if (closing.empty()) return;
    const std::size_t closed = closing.size();
    closing.clear();
    std::lock_guard lock(mutex_);
    open_count_ -= closed;
    wake_front_locked();
  }

 private:
  // Written after the last connection closed, so the -wal SQLite removes at that close
  // is gone from the state recorded. Best effort: without the record the next open
  // only checks more.
  void write_closed_record() {
    std::filesystem::path record;
    {
      std::lock_guard lock(mutex_);
      record.swap(closed_record_);
    }
    if (record.empty() || sqlite::damage_seen(file_)) return;
    (void)write_text_file_replacing(record, database_file_state(file_));
  }

  AppError closed_error() const { return AppError::db(fmt::format("pool is closed: {}", file_.string())); }

  struct Waiter {
    std::condition_variable wake;
  };

  void wake_front_locked() {
    if (!queue_.empty()) queue_.front()->wake.notify_one();
  }

  // A connection stopped counting: the front waiter may open one, close() may finish.
  void connection_gone_locked() {
    --open_count_;
    wake_front_locked();
    if (closed_) drained_.notify_all();
  }

  void leave_queue(Waiter* waiter) {
    std::erase(queue_, waiter);
    wake_front_locked();
  }

  void prune_idle_locked() {
    const auto now = SteadyClock::now();
    std::erase_if(idle_, [&](const std::unique_ptr<PooledConnection>& slot) {
      const bool expired = now - slot->last_returned >= options_.idle_timeout;
      if (expired) --open_count_;
      return expired;
    });
  }

  Result<std::unique_ptr<PooledConnection>> open_connection() {
    const sqlite::OpenMode mode = options_.read_only      ? sqlite::OpenMode::ReadOnly
                                  : options_.without_room ? sqlite::OpenMode::ReadWrite
                                                          : sqlite::OpenMode::ReadWriteCreate;
    auto conn = sqlite::Connection::open(file_, mode);
    if (!conn) return fail(std::move(conn.error()));
    // The slot is made only once the connection is set up as its pool needs it.
    auto pooled = [&] {
      auto slot = std::make_unique<PooledConnection>();
      slot->conn = std::move(*conn);
      slot->created = SteadyClock::now();
      slot->last_returned = slot->created;
      return Result<std::unique_ptr<PooledConnection>>(std::move(slot));
    };
    if (options_.without_room) {
      // The exclusive lock needs a descriptor open for writing, which is why the file is
      // not opened read-only; query_only keeps every write out all the same. Set before
      // the first read, so the WAL index is never put in shared memory.
      if (auto s = conn->exec("PRAGMA locking_mode = EXCLUSIVE; PRAGMA query_only = ON; PRAGMA foreign_keys = ON;");
          !s) {
        return fail(std::move(s.error()));
      }
      return pooled();
    }
    if (options_.read_only) return pooled();
    if (auto s = conn->set_busy_timeout_ms(static_cast<int>(options_.busy_timeout.count())); !s) {
      return fail(std::move(s.error()));
    }
    // journal_mode first: it is the statement that reads the file header, so a file
    // that is not a database fails here rather than at the first query.
    if (auto s = conn->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
        !s) {
      return fail(std::move(s.error()));
    }
    return pooled();
  }

  const std::filesystem::path file_;
  const PoolOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable drained_;
  std::vector<std::unique_ptr<PooledConnection>> idle_;
  // Idle, lent out and being opened.
  std::size_t open_count_ = 0;
  std::mutex write_mutex_;
  std::condition_variable write_turn_;
  std::deque<std::uint64_t> write_waiting_;
  std::uint64_t next_writer_ = 0;
  bool writing_ = false;
  // The callers waiting in acquire(), in arrival order; only the front may take.
  std::deque<Waiter*> queue_;
  bool closed_ = false;
  std::filesystem::path closed_record_;  // taken by the one close that writes it
};

}  // namespace detail

// ---- Lease ----

DbPool::Lease::Lease(std::shared_ptr<detail::PoolCore> core, std::unique_ptr<detail::PooledConnection> slot)
    : core_(std::move(core)), slot_(std::move(slot)), conn_(&slot_->conn) {}

DbPool::Lease::Lease(Lease&& other) noexcept
    : core_(std::move(other.core_)), slot_(std::move(other.slot_)), conn_(std::exchange(other.conn_, nullptr)) {}

DbPool::Lease& DbPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    give_back();
    core_ = std::move(other.core_);
    slot_ = std::move(other.slot_);
    conn_ = std::exchange(other.conn_, nullptr);
  }
  return *this;
}

DbPool::Lease::~Lease() { give_back(); }

void DbPool::Lease::give_back() {
  if (core_ && slot_) core_->give_back(std::move(slot_));
  core_.reset();
  slot_.reset();
  conn_ = nullptr;
}

// ---- DbPool ----

namespace {

// Makes the database and its -wal and -shm owner-only: a new file is created so, and
// an existing one is tightened. SQLite gives the -wal and -shm it creates the mode of the
// database file, so they follow.
void make_database_private(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd >= 0) {
    ::fchmod(fd, kPrivateFileMode);
    ::close(fd);
    return;
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string path = file.string() + suffix;
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      ::chmod(path.c_str(), kPrivateFileMode);
    }
  }
}

}  // namespace

Result<DbPool> DbPool::open(const std::filesystem::path& file, PoolOptions options) {
  if (options.without_room) {
    options.max_connections = 1;
    // A connection kept for its whole life, so the exclusive lock and the WAL index in
    // memory are never given up and built again while the program runs.
    options.idle_timeout = std::chrono::hours(24 * 365);
    options.max_lifetime = std::chrono::hours(24 * 365);
  }
  if (file != ":memory:" && !file.empty() && !options.read_only && !options.without_room) make_database_private(file);
  auto core = std::make_shared<detail::PoolCore>(file, options);
  DbPool pool(core);
  {
    // The first connection proves the file usable and then waits in the pool.
    auto lease = pool.acquire();
    if (!lease) {
      core->close();
      return fail(std::move(lease.error()));
    }
  }
  auto pragma = pool.with_connection([](sqlite::Connection& c) { return c.exec("PRAGMA foreign_keys = ON;"); });
  if (!pragma) {
    core->close();
    return fail(std::move(pragma.error()));
  }
  return pool;
}

Result<DbPool::Lease> DbPool::acquire() const { return core_->acquire(); }

DbPool::WriteTurn::WriteTurn(std::shared_ptr<detail::PoolCore> core) : core_(std::move(core)) {
  if (!core_->enter_write_turn()) core_.reset();
}

DbPool::WriteTurn::~WriteTurn() {
  if (core_) core_->leave_write_turn();
}

void DbPool::rollback_quietly(sqlite::Connection& conn) {
  // A failed ROLLBACK leaves the transaction open; the pool rolls it back again, or
  // discards the connection, when the lease comes home.
  if (!conn.in_autocommit()) (void)conn.exec("ROLLBACK");
}

void DbPool::close() const { core_->close(); }

void DbPool::leave_closed_record(std::filesystem::path record) const { core_->leave_closed_record(std::move(record)); }

bool DbPool::is_closed() const { return core_->closed(); }

const std::filesystem::path& DbPool::path() const { return core_->file(); }

std::size_t DbPool::open_connections() const { return core_->open_connections(); }

void DbPool::release_idle_memory(std::size_t keep) const { core_->release_idle_memory(keep); }

Result<DbPool> open_database_pool(const std::filesystem::path& file) { return DbPool::open(file); }

namespace {

// "ok", or what the check found. quick_check(sqlite_schema) walks only the schema
// table's pages; the bare form reads every page of the file.
Result<std::string> quick_check_verdict(const DbPool& pool, bool full) {
  return pool.with_connection([full](sqlite::Connection& c) -> Result<std::string> {
    auto stmt = c.prepare(full ? "PRAGMA quick_check" : "PRAGMA quick_check(sqlite_schema)");
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step != sqlite::Step::Row) return std::string("no answer");
    return std::string(stmt->column_text(0));
  });
}

}  // namespace

Result<CheckedPool> open_checked_database_pool(const std::filesystem::path& file) {
  const std::string shown = file.string();
  // The record vouches for the file only as it was left; it is gone before the first
  // write, so an end without a clean close leaves none. Its removal is not synced: a
  // journalling file system commits it before any later change of the folder or the
  // file, and a write that reached the disk changed the state the record names anyway.
  const std::filesystem::path record = closed_record_path(file);
  auto recorded = read_text_file(record);
  const bool full = !recorded || *recorded != database_file_state(file);
  if (recorded) {
    std::error_code ec;
    std::filesystem::remove(record, ec);
  }
  const std::optional<std::string> header = database_header_damage(file);

  if (!header) {
    auto pool = DbPool::open(file);
    // A schema SQLite finds malformed as it opens is damage like any other: the file is
    // named and opened for reading, so the program starts and a restore can replace it.
    if (!pool && !sqlite::damage_seen(file)) {
      // Busy and full are passing states, not this file's fault: the caller decides.
      return fail(pool.error().is_busy() || pool.error().is_disk_full()
                      ? std::move(pool.error())
                                         : AppError::db_file(fmt::format("无法打开数据库文件: {}", shown),
                                                             pool.error().detail()));
    }
    auto verdict = pool ? quick_check_verdict(*pool, full) : Result<std::string>(std::string("malformed"));
    if (verdict && *verdict == "ok") {
      sqlite::note_opened_without_room(file, false);
      pool->leave_closed_record(record);
      return CheckedPool{std::move(*pool), std::nullopt, full};
    }
    if (!verdict && verdict.error().is_busy()) return fail(std::move(verdict.error()));
    // Damaged: nothing more is written into it (no migration, no seed, no command), and
    // no clean-close record, so the next start looks again.
    if (pool) pool->close();
  }
  PoolOptions read_only;
  read_only.read_only = true;
  auto reader = DbPool::open(file, read_only);
  if (!reader) {
    return fail(AppError::db_file(fmt::format("无法打开数据库文件: {}", shown), reader.error().detail()));
  }
  return CheckedPool{std::move(*reader), fmt::format("数据库错误: 数据库文件已损坏, 已只读打开: {}", shown), full};
}

Result<DbPool> open_database_pool_without_room(const std::filesystem::path& file) {
  PoolOptions options;
  options.without_room = true;
  auto pool = DbPool::open(file, options);
  if (!pool) {
    if (pool.error().is_busy()) return fail(std::move(pool.error()));
    return fail(AppError::db_file(fmt::format("无法打开数据库文件: {}", file.string()), pool.error().detail()));
  }
  sqlite::note_opened_without_room(file, true);
  return pool;
}

Status execute_script(const DbPool& pool, std::string_view script) {
  constexpr std::string_view kSpace = " \t\r\n";
  std::size_t start = 0;
  while (start <= script.size()) {
    std::size_t end = script.find(';', start);
    if (end == std::string_view::npos) end = script.size();
    std::string_view statement = script.substr(start, end - start);
    const auto first = statement.find_first_not_of(kSpace);
    if (first != std::string_view::npos) {
      statement = statement.substr(first, statement.find_last_not_of(kSpace) - first + 1);
      auto ran = pool.with_connection([&](sqlite::Connection& c) { return c.exec(statement); });
      if (!ran) return ran;
    }
    start = end + 1;
  }
  return {};
}

void close_previous_pools(DbPool securities, DbPool finance) {
  securities.close();
  finance.close();
}

}  // namespace vorlane
