#include "db/sqlite_image_stream.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "db/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using sqlite::Connection;

std::int64_t integer(Connection& c, const std::string& sql) {
  auto stmt = c.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  if (!stmt) return -1;
  auto step = stmt->step();
  EXPECT_TRUE(step && *step == sqlite::Step::Row) << sql;
  return stmt->column_i64(0);
}

std::string text(Connection& c, const std::string& sql) {
  auto stmt = c.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  if (!stmt) return {};
  auto step = stmt->step();
  EXPECT_TRUE(step && *step == sqlite::Step::Row) << sql;
  return std::string(stmt->column_text(0));
}

// The whole image; `on_page`, when given, is called after each piece it takes.
std::string whole_image(SqliteImageStream& stream, const std::function<void(std::size_t taken)>& on_piece = {}) {
  std::string out;
  auto written = stream.write_to([&](std::span<const char> piece) {
    out.append(piece.data(), piece.size());
    if (on_piece) on_piece(out.size());
    return true;
  });
  EXPECT_TRUE(written) << written.error();
  return out;
}

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class SqliteImageStreamTest : public ::testing::Test {
 protected:
  // 3,000 rows of 4 KiB, more than the stream buffers: half checkpointed into the file,
  // half still in the write-ahead log.
  void SetUp() override {
    auto c = Connection::open(source);
    ASSERT_TRUE(c);
    live = std::move(*c);
    ASSERT_TRUE(live.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                          "CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB); "
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                          "INSERT INTO t(data) SELECT randomblob(4096) FROM n; "
                          "PRAGMA wal_checkpoint(TRUNCATE); "
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                          "INSERT INTO t(data) SELECT randomblob(4096) FROM n"));
    checksum = integer(live, "SELECT sum(length(data) + id) FROM t");
  }

  // The image opened as a database of its own: its journal mode, its check, its rows.
  void expect_standalone_copy(const std::string& image, std::int64_t rows) {
    const fs::path file = dir / ("image" + std::to_string(images++) + ".db");
    write_file(file, image);
    auto c = Connection::open(file, sqlite::OpenMode::ReadWrite);
    ASSERT_TRUE(c);
    EXPECT_EQ(text(*c, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(text(*c, "PRAGMA quick_check"), "ok");
    EXPECT_EQ(integer(*c, "SELECT count(*) FROM t"), rows);
    EXPECT_EQ(integer(*c, "SELECT sum(length(data) + id) FROM t"), checksum);
  }

  testing::TempDir dir;
  fs::path source = dir / "live.db";
  Connection live;
  std::int64_t checksum = 0;
  int images = 0;
};

// The first page goes out first, before SQLite's copy writes it: whether the state's
// first page is still in the log or already checkpointed into the file, the image is
// the database standing alone.
TEST_F(SqliteImageStreamTest, TheImageIsTheDatabaseStandingAloneWithItsFirstPageFromTheLogOrTheFile) {
  for (const bool checkpointed : {false, true}) {
    SCOPED_TRACE(checkpointed ? "checkpointed" : "in the log");
    if (checkpointed) {
      ASSERT_TRUE(live.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    auto stream = SqliteImageStream::open(source);
    ASSERT_TRUE(stream) << stream.error().text;
    const std::string image = whole_image(**stream);
    EXPECT_EQ(image.size(), (*stream)->size());
    EXPECT_EQ(image.size() % 4096, 0u);
    expect_standalone_copy(image, 3000);
  }
}

// The state is pinned when the stream opens: writes (which change the first page) and a
// checkpoint after it opens and while it is read, and a second pass after them, give the
// same bytes; the writers never wait for the reader.
TEST_F(SqliteImageStreamTest, WritesWhileItIsReadChangeNothingOfTheImage) {
  auto stream = SqliteImageStream::open(source);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(live.exec("PRAGMA busy_timeout = 0; INSERT INTO t(data) SELECT randomblob(4096) FROM t LIMIT 100; "
                        "PRAGMA wal_checkpoint(PASSIVE)"));
  bool written = false;
  const std::string first = whole_image(**stream, [&](std::size_t taken) {
    if (written || taken < (1u << 20)) return;
    written = true;
    ASSERT_TRUE(live.exec("DELETE FROM t WHERE id % 2 = 0; INSERT INTO t(data) SELECT randomblob(8192) FROM t LIMIT 500; "
                          "PRAGMA wal_checkpoint(PASSIVE)"));
  });
  EXPECT_TRUE(written);
  const std::string again = whole_image(**stream);
  EXPECT_TRUE(first == again);
  expect_standalone_copy(first, 3000);
  EXPECT_EQ(integer(live, "SELECT count(*) FROM t"), 2050);
}

TEST_F(SqliteImageStreamTest, AReaderThatStopsEarlyLeavesTheSourceFree) {
  {
    auto stream = SqliteImageStream::open(source);
    ASSERT_TRUE(stream);
    std::size_t taken = 0;
    auto written = (*stream)->write_to([&](std::span<const char> piece) {
      taken += piece.size();
      return taken < 4096;
    });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "the reader stopped");
  }
  // No reader is left: the log can be wound back to its start.
  EXPECT_EQ(integer(live, "PRAGMA wal_checkpoint(TRUNCATE)"), 0);
  EXPECT_EQ(fs::file_size(dir / "live.db-wal"), 0u);
}

// A database in rollback-journal mode would keep its writers waiting while a reader holds
// it: it is read from a private copy, removed with the stream.
TEST_F(SqliteImageStreamTest, ADatabaseNotInWalModeIsReadFromACopyAside) {
  ASSERT_TRUE(live.exec("PRAGMA journal_mode = DELETE"));
  {
    auto stream = SqliteImageStream::open(source);
    ASSERT_TRUE(stream) << stream.error().text;
    ASSERT_TRUE(live.exec("PRAGMA busy_timeout = 0; DELETE FROM t WHERE id > 10"));
    expect_standalone_copy(whole_image(**stream), 3000);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"image0.db", "live.db"}));
}

TEST_F(SqliteImageStreamTest, AMissingDatabaseIsNeverCreated) {
  EXPECT_FALSE(SqliteImageStream::open(dir / "none.db"));
  EXPECT_FALSE(fs::exists(dir / "none.db"));
}

}  // namespace
}  // namespace vorlane
