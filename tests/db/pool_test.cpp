#include "db/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "db/storage_test_support.hpp"

namespace vorlane {
namespace {

using testing::exec;
using testing::query_i64;
using testing::query_text;

class PoolTest : public ::testing::Test {
 protected:
  DbPool open(PoolOptions options = {}) {
    auto pool = DbPool::open(dir.path() / "t.db", options);
    EXPECT_TRUE(pool) << pool.error().detail();
    return std::move(*pool);
  }
  testing::TempDir dir;
};

// A disk without room cannot hold the -shm a WAL reader needs; the pool for it must still
// read what only the -wal holds (a copy of the files taken while the writer was open
// stands in for an end without a checkpoint) and refuse writes as the disk-full error.
TEST_F(PoolTest, WithoutRoomReadsTheWalWithoutSharedMemoryAndRefusesWrites) {
  namespace fs = std::filesystem;
  DbPool writer = open();
  ASSERT_TRUE(exec(writer, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2)"));
  const fs::path copy = dir.path() / "c.db";
  fs::copy_file(dir.path() / "t.db", copy);
  fs::copy_file(dir.path() / "t.db-wal", dir.path() / "c.db-wal");
  ASSERT_GT(fs::file_size(dir.path() / "c.db-wal"), 0u);

  auto pool = open_database_pool_without_room(copy);
  ASSERT_TRUE(pool) << pool.error().detail();
  EXPECT_EQ(query_i64(*pool, "SELECT COUNT(*) FROM t"), 2);
  EXPECT_FALSE(fs::exists(dir.path() / "c.db-shm"));
  auto refused = exec(*pool, "INSERT INTO t VALUES (3)");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_disk_full()) << refused.error().detail();
  EXPECT_EQ(refused.error().text(), "磁盘空间不足");
  pool->close();
  sqlite::note_opened_without_room(copy, false);
}

TEST_F(PoolTest, ANewFileIsCreatedInWalModeWithTheConnectionSettings) {
  DbPool pool = open();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "t.db"));
  EXPECT_EQ(query_text(pool, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_i64(pool, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(query_i64(pool, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_i64(pool, "PRAGMA busy_timeout"), 5000);
  ASSERT_TRUE(exec(pool, "CREATE TABLE t (x INTEGER)"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "t.db-wal"));

  // The mode is a property of the file: a plain connection sees it too.
  auto plain = sqlite::Connection::open(dir.path() / "t.db");
  ASSERT_TRUE(plain);
  auto mode = plain->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && mode->step());
  EXPECT_EQ(mode->column_text(0), "wal");
}

TEST_F(PoolTest, OpeningFailsOnAMissingFolderOrAFileThatIsNotADatabase) {
  auto missing = DbPool::open(dir.path() / "absent" / "t.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Db);

  std::ofstream(dir.path() / "junk.db") << "this is certainly not an SQLite file, it is long enough to have a header";
  auto junk = DbPool::open(dir.path() / "junk.db");
  ASSERT_FALSE(junk);
  EXPECT_NE(junk.error().detail().find("not a database"), std::string::npos) << junk.error().detail();
}

TEST_F(PoolTest, ExecuteScriptSplitsAtSemicolonsAndStopsAtTheFirstFailure) {
  DbPool pool = open();
  EXPECT_TRUE(execute_script(pool, " ;\n\t; \r\n ;;"));

  auto failed = execute_script(pool, "CREATE TABLE a (x);\nCREATE TABLE a (x);\nCREATE TABLE c (x);");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'a'"), 1);
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'c'"), 0);

  // The split knows nothing of quotes, which is why the schema texts hold none.
  ASSERT_TRUE(exec(pool, "CREATE TABLE s (v TEXT)"));
  EXPECT_FALSE(execute_script(pool, "INSERT INTO s VALUES ('a;b');"));
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM s"), 0);
}

TEST_F(PoolTest, TransactionCommitsOnlyWhenItsBodySucceeds) {
  DbPool pool = open();
  ASSERT_TRUE(exec(pool, "CREATE TABLE t (x INTEGER)"));

  auto committed = pool.transaction([](sqlite::Connection& c) -> Result<int> {
    if (auto s = c.exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"); !s) return fail(s.error());
    return 7;
  });
  ASSERT_TRUE(committed);
  EXPECT_EQ(*committed, 7);

  auto refused = pool.transaction([](sqlite::Connection& c) -> Status {
    if (auto s = c.exec("INSERT INTO t VALUES (3)"); !s) return s;
    return fail(AppError::invalid_argument("stop"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::invalid_argument("stop"));
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM t"), 2);
}

TEST_F(PoolTest, AConnectionReturnedInsideATransactionIsRolledBackNotLeftHoldingTheLock) {
  PoolOptions one;
  one.max_connections = 1;
  DbPool pool = open(one);
  ASSERT_TRUE(exec(pool, "CREATE TABLE t (x INTEGER)"));
  ASSERT_TRUE(pool.with_connection([](sqlite::Connection& c) { return c.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"); }));

  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  EXPECT_TRUE((*lease)->in_autocommit());
  lease = fail(AppError::db());  // give it back
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM t"), 0);
}

TEST_F(PoolTest, AcquisitionGivesUpAfterItsTimeOutWhenEveryConnectionIsLent) {
  PoolOptions tight;
  tight.max_connections = 2;
  tight.acquire_timeout = std::chrono::milliseconds(50);
  DbPool pool = open(tight);
  auto a = pool.acquire();
  auto b = pool.acquire();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(pool.open_connections(), 2u);
  auto c = pool.acquire();
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().detail().find("timed out"), std::string::npos);
  a = fail(AppError::db());
  EXPECT_TRUE(pool.acquire());
}

TEST_F(PoolTest, CloseWaitsForLentConnectionsAndThenRefusesEveryone) {
  DbPool pool = open();
  DbPool copy = pool;
  auto lease = pool.acquire();
  ASSERT_TRUE(lease);

  auto closing = std::async(std::launch::async, [copy] { close_previous_pools(copy, copy); });
  while (!pool.is_closed()) std::this_thread::yield();
  // Closed to newcomers at once, while the holder may finish its statement.
  auto refused = copy.acquire();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Db);
  EXPECT_TRUE((*lease)->exec("SELECT 1"));
  EXPECT_EQ(pool.open_connections(), 1u);

  lease = fail(AppError::db());
  closing.get();
  EXPECT_EQ(pool.open_connections(), 0u);
  EXPECT_FALSE(pool.with_connection([](sqlite::Connection& c) { return c.exec("SELECT 1"); }));
}

TEST_F(PoolTest, ManyWritersAndReadersOnOnePoolSeeNoSpuriousError) {
  DbPool pool = open();
  ASSERT_TRUE(exec(pool, "CREATE TABLE counter (n INTEGER NOT NULL); INSERT INTO counter VALUES (0);"
                         "CREATE TABLE log (writer INTEGER, seen INTEGER)"));
  constexpr int kWriters = 12;
  constexpr int kReaders = 6;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::string> first_error(kWriters + kReaders);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        // Read, then write what was read: a deferred transaction would fail here on a
        // stale snapshot whenever another writer committed in between.
        auto r = pool.transaction([&](sqlite::Connection& c) -> Status {
          auto read = c.prepare("SELECT n FROM counter");
          if (!read) return fail(read.error());
          auto row = read->step();
          if (!row) return fail(row.error());
          const std::int64_t seen = read->column_i64(0);
          auto write = c.prepare("UPDATE counter SET n = ?1");
          if (!write) return fail(write.error());
          if (auto s = write->bind_i64(1, seen + 1); !s) return s;
          if (auto s = write->run(); !s) return s;
          auto log = c.prepare("INSERT INTO log VALUES (?1, ?2)");
          if (!log) return fail(log.error());
          if (auto s = log->bind_i64(1, w); !s) return s;
          if (auto s = log->bind_i64(2, seen); !s) return s;
          return log->run();
        });
        if (!r) {
          if (failures++ == 0) first_error[w] = r.error().detail();
        }
      }
    });
  }
  for (int rd = 0; rd < kReaders; ++rd) {
    threads.emplace_back([&, rd] {
      for (int i = 0; i < kRounds * 2; ++i) {
        auto r = query_i64(pool, "SELECT COUNT(*) FROM log");
        if (!r && failures++ == 0) first_error[kWriters + rd] = r.error().detail();
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string errors;
  for (const auto& e : first_error) errors += e;
  EXPECT_EQ(failures.load(), 0) << errors;
  EXPECT_EQ(query_i64(pool, "SELECT n FROM counter"), kWriters * kRounds);
  // Every increment saw a distinct value: no two writers read the same snapshot.
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(DISTINCT seen) FROM log"), kWriters * kRounds);
  EXPECT_LE(pool.open_connections(), 8u);
}

// Another program holding the write lock past the busy wait is a database error that
// says so, rather than the bare one that reads as damage.
TEST_F(PoolTest, AWriteThatMeetsAnotherProgramsLockPastTheWaitSaysTheDatabaseIsInUse) {
  PoolOptions quick;
  quick.busy_timeout = std::chrono::milliseconds(200);
  DbPool pool = open(quick);
  ASSERT_TRUE(exec(pool, "CREATE TABLE t (x INTEGER)"));
  DbPool other = open();
  auto holder = other.acquire();
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->exec("BEGIN IMMEDIATE"));

  auto write = exec(pool, "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().is_busy()) << write.error().debug_text();
  EXPECT_EQ(to_command_error(write.error()),
            (CommandError{"DB_ERROR", "数据库错误", "数据库正被其他程序占用，请稍后重试"}));
  ASSERT_TRUE((*holder)->exec("ROLLBACK"));
  EXPECT_TRUE(exec(pool, "INSERT INTO t VALUES (1)"));
  // Any other database failure keeps the plain text.
  EXPECT_EQ(exec(pool, "INSERT INTO missing VALUES (1)").error().text(), "数据库错误");
}


// The writers of one pool take turns; one whose turn does not come within the busy
// wait (its pool's writer is stuck, or waits on it) goes on to SQLite's lock and fails
// there as before, rather than waiting for the turn as long as the other writer holds
// it. The stuck writer still commits once it goes on.
TEST_F(PoolTest, AWriterWhoseTurnDoesNotComeFailsAfterTheBusyWait) {
  PoolOptions quick;
  quick.busy_timeout = std::chrono::milliseconds(200);
  DbPool pool = open(quick);
  ASSERT_TRUE(exec(pool, "CREATE TABLE t (x INTEGER)"));
  std::promise<void> inside, release;
  auto stuck = std::async(std::launch::async, [&] {
    return pool.transaction([&](sqlite::Connection& c) -> Status {
      inside.set_value();
      release.get_future().wait();
      return c.exec("INSERT INTO t VALUES (1)");
    });
  });
  inside.get_future().wait();
  auto second = pool.transaction([](sqlite::Connection& c) { return c.exec("INSERT INTO t VALUES (2)"); });
  release.set_value();
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is_busy()) << second.error().debug_text();
  EXPECT_TRUE(stuck.get());
  EXPECT_EQ(query_i64(pool, "SELECT SUM(x) FROM t"), 1);
}

// A burst of reads leaves every pooled connection holding its statements and pages. The
// release closes the idle connections beyond those kept, the longest idle first, frees the
// cache of the kept ones, leaves a lent connection alone (its statement may be walking
// those pages), and the pool reads the same rows and opens connections again afterwards.
TEST_F(PoolTest, ReleasingIdleMemoryClosesTheSurplusAndFreesTheKeptCaches) {
  PoolOptions three;
  three.max_connections = 3;
  DbPool pool = open(three);
  ASSERT_TRUE(exec(pool, "CREATE TABLE t (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 2000) INSERT INTO t SELECT printf('%0200d', i) FROM n"));
  const auto read_all = [](sqlite::Connection& c) -> std::int64_t {
    auto stmt = c.prepare("SELECT SUM(length(x)) FROM t");
    if (!stmt || !stmt->step()) return -1;
    return stmt->column_i64(0);
  };
  auto first = pool.acquire();
  auto second = pool.acquire();
  auto lent = pool.acquire();
  ASSERT_TRUE(first && second && lent);
  for (auto* lease : {&first, &second, &lent}) EXPECT_EQ(read_all(***lease), 400'000);
  const std::size_t lent_cache = (*lent)->cache_memory();
  ASSERT_GT(lent_cache, 400'000u);
  sqlite::Connection* kept = &**second;
  first = fail(AppError::db());  // back first: idle longest
  second = fail(AppError::db());

  pool.release_idle_memory(1);
  EXPECT_EQ(pool.open_connections(), 2u);
  EXPECT_EQ((*lent)->cache_memory(), lent_cache);
  auto again = pool.acquire();
  ASSERT_TRUE(again);
  ASSERT_EQ(&**again, kept);
  EXPECT_LT((*again)->cache_memory(), 100'000u);
  EXPECT_EQ(read_all(**again), 400'000);
  auto reopened = pool.acquire();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(read_all(**reopened), 400'000);
  EXPECT_EQ(pool.open_connections(), 3u);
}

}  // namespace
}  // namespace vorlane
