#include "db/open_check.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "core/file_io.hpp"
#include "db/pool.hpp"
#include "db/storage_test_support.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using testing::exec;
using testing::query_i64;

constexpr std::uintmax_t kPage = 4096;

class OpenCheckTest : public ::testing::Test {
 public:
  fs::path db() const { return folder / "securities.db"; }
  fs::path record() const { return closed_record_path(db()); }

  // A ledger of many pages, closed cleanly: its record vouches for it.
  void make_ledger() {
    auto opened = open_checked_database_pool(db());
    ASSERT_TRUE(opened) << opened.error().debug_text();
    ASSERT_TRUE(exec(opened->pool,
                     "CREATE TABLE filler (t TEXT); CREATE TABLE tags (name TEXT); WITH RECURSIVE n(i) AS (SELECT 1 "
                     "UNION ALL SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO filler SELECT printf('%0500d', i) FROM n"));
    opened->pool.close();
    ASSERT_TRUE(fs::exists(record()));
    ASSERT_FALSE(fs::exists(db().string() + "-wal"));
  }

  void overwrite(std::uintmax_t offset, std::uintmax_t bytes) {
    std::fstream f(db(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    const std::string garbage(bytes, '\xA5');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }

  // Damage that leaves no trace in the file's size or time, as a failing disk does.
  void keep_modification_time(const std::function<void()>& damage) {
    struct stat before{};
    ASSERT_EQ(::stat(db().c_str(), &before), 0);
    damage();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, db().c_str(), times, 0), 0);
  }

  testing::TempDir dir;
  fs::path folder = dir.path();
};

TEST_F(OpenCheckTest, OnlyAnUncleanEndOrAChangedFileGetsTheFullCheck) {
  make_ledger();
  const struct Case {
    const char* what;
    std::function<void(OpenCheckTest&)> before;
    bool full;
  } cases[] = {
      {"closed cleanly, untouched", [](OpenCheckTest&) {}, false},
      // A read-only look leaves an empty -wal beside the file, and changes nothing.
      {"read by another program", [](OpenCheckTest& t) {
         auto other = sqlite::Connection::open(t.db(), sqlite::OpenMode::ReadOnly);
         ASSERT_TRUE(other);
         {
           auto count = other->prepare("SELECT COUNT(*) FROM filler");
           ASSERT_TRUE(count && count->step());
           EXPECT_EQ(count->column_i64(0), 2000);
         }
         EXPECT_TRUE(fs::exists(t.db().string() + "-wal"));
       }, false},
      {"no record: the last run did not close it", [](OpenCheckTest& t) { fs::remove(t.record()); }, true},
      {"written by another program since", [](OpenCheckTest& t) {
         auto other = sqlite::Connection::open(t.db());
         ASSERT_TRUE(other && other->exec("INSERT INTO tags VALUES ('x')"));
       }, true},
      {"replaced by a copy", [](OpenCheckTest& t) {
         fs::copy_file(t.db(), t.folder / "copy.db");
         fs::rename(t.folder / "copy.db", t.db());
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before(*this);
    auto opened = open_checked_database_pool(db());
    ASSERT_TRUE(opened) << opened.error().debug_text();
    EXPECT_EQ(opened->fully_checked, c.full);
    EXPECT_FALSE(opened->damaged);
    // Open: no record, so a crash from here on leaves none.
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(query_i64(opened->pool, "SELECT COUNT(*) FROM filler"), 2000);
    opened->pool.close();
    EXPECT_TRUE(fs::exists(record()));
  }
}

// Each case damages the closed file so that its record still vouches for it: what the
// cheap check alone must find.
TEST_F(OpenCheckTest, TheCheapCheckNamesAFileCutShortOrWithADamagedSchemaAndOpensItForReadingOnly) {
  const struct Case {
    const char* what;
    std::function<void(OpenCheckTest&)> damage;
  } cases[] = {
      {"cut short by whole pages", [](OpenCheckTest& t) { fs::resize_file(t.db(), fs::file_size(t.db()) - 8 * kPage); }},
      {"cut inside a page", [](OpenCheckTest& t) { fs::resize_file(t.db(), fs::file_size(t.db()) - 1000); }},
      {"reserved header bytes overwritten", [](OpenCheckTest& t) { t.overwrite(72, 20); }},
      {"schema page overwritten", [](OpenCheckTest& t) { t.overwrite(100, kPage - 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder each: once a statement met the damage, the process never vouches for
    // that path again.
    folder = dir.path() / c.what;
    fs::create_directories(folder);
    make_ledger();
    c.damage(*this);
    ASSERT_TRUE(write_text_file_replacing(record(), database_file_state(db())));

    auto opened = open_checked_database_pool(db());
    ASSERT_TRUE(opened) << opened.error().debug_text();
    EXPECT_FALSE(opened->fully_checked);
    EXPECT_EQ(opened->damaged, "数据库错误: 数据库文件已损坏, 已只读打开: " + db().string());
    auto write = exec(opened->pool, "INSERT INTO tags VALUES ('x')");
    ASSERT_FALSE(write);
    EXPECT_NE(write.error().text().find(db().string()), std::string::npos) << write.error().text();
    // A damaged file is never vouched for: the next open looks again.
    opened->pool.close();
    EXPECT_FALSE(fs::exists(record()));
  }
}

TEST_F(OpenCheckTest, DamageOnlyTheFullCheckFindsIsNamedAfterAnUncleanEnd) {
  make_ledger();
  // A process that opens the file and dies without closing it, as a crash or kill -9.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto opened = open_checked_database_pool(db());
    const bool wrote = opened && exec(opened->pool, "INSERT INTO tags VALUES ('before the crash')");
    ::_exit(wrote ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(record()));

  // Pages in the middle of the table, no change to the header, size or time.
  keep_modification_time([&] { overwrite(fs::file_size(db()) / 2 / kPage * kPage, 2 * kPage); });
  ASSERT_FALSE(database_header_damage(db()));

  auto opened = open_checked_database_pool(db());
  ASSERT_TRUE(opened) << opened.error().debug_text();
  EXPECT_TRUE(opened->fully_checked);
  EXPECT_EQ(opened->damaged, "数据库错误: 数据库文件已损坏, 已只读打开: " + db().string());
  EXPECT_FALSE(exec(opened->pool, "INSERT INTO tags VALUES ('x')"));
}

TEST_F(OpenCheckTest, ANewOrEmptyFileAndANonDatabaseAreLeftToSQLitesOwnOpen) {
  EXPECT_FALSE(database_header_damage(db()));  // missing
  std::ofstream(db(), std::ios::binary).flush();
  EXPECT_FALSE(database_header_damage(db()));  // empty
  std::ofstream(db(), std::ios::binary) << std::string(8192, 'G');
  EXPECT_FALSE(database_header_damage(db()));
  auto opened = open_checked_database_pool(db());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "数据库错误: 无法打开数据库文件: " + db().string());
}

}  // namespace
}  // namespace vorlane
