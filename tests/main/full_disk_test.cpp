// The program on a data disk with no room left: a 20 MB tmpfs holds the data root, a
// file fills it, and the real runner starts on it. Needs the right to mount (root or
// CAP_SYS_ADMIN); skipped with a message otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "services/backup/database_restore.hpp"
#include "services/ledger/ledger_test_support.hpp"
#include "support/invoke_runner.hpp"
#include "support/killed_child.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReadOnlyNotice = "磁盘空间不足，账本已只读打开";

// The text a rejection shows: the plain message, or the CommandError's detail.
std::string rejection_text(const Json& reply) {
  if (!reply.contains("err")) return "(no rejection) " + reply.dump();
  const Json& err = reply["err"];
  return err.is_string() ? err.get<std::string>() : err.value("detail", err.dump());
}

// Writes a file into `dir` until the disk refuses for lack of room.
void fill_disk_at(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string chunk(64 * 1024, 'x');
  int err = 0;
  for (;;) {
    if (::write(fd, chunk.data(), chunk.size()) < 0) {
      err = errno;
      break;
    }
  }
  ::close(fd);
  ASSERT_EQ(err, ENOSPC) << std::strerror(err);
}

bool mount_small_tmpfs(const fs::path& dir) {
  fs::create_directories(dir);
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=20m,mode=0700") == 0;
}

class FullDataDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = root_.path() / "data";
    if (!mount_small_tmpfs(data_)) {
      GTEST_SKIP() << "cannot mount a 20 MB tmpfs for the data disk (" << std::strerror(errno)
                   << "); the full-disk tests need root or CAP_SYS_ADMIN";
    }
    mounted_ = true;
    // A ledger with a platform, a trade and a journal entry, written while there is room.
    const std::string trade = R"("platformId":1,"securityId":1,"txnDate":"2024-03-05","quantity":1000)";
    auto seeded = run({R"({"id":1,"cmd":"create_platform","args":{"input":{"name":"A","balance":"100000"}}})",
                       R"({"id":2,"cmd":"create_transaction","args":{"input":{)" + trade +
                           R"(,"txnType":"BUY","price":"10"}}})",
                       R"({"id":3,"cmd":"save_trade_journal","args":{"input":{"date":"2024-03-05","contentMd":"a"}}})"});
    ASSERT_EQ(testing::replies_by_id(seeded).size(), 3u) << seeded.stderr_text;
    for (auto& [id, reply] : testing::replies_by_id(seeded)) ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  }

  void TearDown() override {
    if (mounted_) ::umount2(data_.c_str(), MNT_DETACH);
  }

  testing::RunnerOutput run(const std::vector<std::string>& requests) { return testing::run_invoke(root_.path(), requests); }

  void fill_disk() { fill_disk_at(filler()); }

  fs::path filler() const { return data_ / "filler"; }

  testing::TempDir root_;
  fs::path data_;
  bool mounted_ = false;
};

TEST_F(FullDataDisk, StartsReadOnlyReadsAndExportsElsewhereAndRefusesEveryWriteWithOneText) {
  fill_disk();
  const fs::path exported = root_.path() / "elsewhere" / "all.xlsx";
  fs::create_directories(exported.parent_path());
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==";
  // Every road a write takes: a statement on each database command form (plain text and
  // CommandError), a file copy (the backup) and a file write (the image).
  struct Write {
    int id;
    std::string line;
  };
  const std::vector<Write> writes = {
      {10, R"({"id":10,"cmd":"save_trade_journal","args":{"input":{"date":"2024-03-06","contentMd":"b"}}})"},
      {11, R"({"id":11,"cmd":"run_backup_now","args":{}})"},
      {12, R"({"id":12,"cmd":"save_journal_image","args":{"input":{"base64Data":")" + png + R"("}}})"},
      {13, R"({"id":13,"cmd":"create_transaction","args":{"input":{"platformId":1,"securityId":1,)"
           R"("txnDate":"2024-03-06","quantity":100,"txnType":"BUY","price":"10"}}})"},
  };
  std::vector<std::string> lines = {
      R"({"id":1,"cmd":"get_platforms","args":{}})",
      R"({"id":2,"cmd":"get_trade_journal_by_date","args":{"date":"2024-03-05"}})",
      R"({"id":3,"cmd":"export_all_system_data","args":{"exportPath":")" + exported.string() + R"("}})"};
  for (const Write& w : writes) lines.push_back(w.line);
  lines.push_back(R"({"id":20,"cmd":"get_transactions","args":{"query":{}}})");

  const auto out = run(lines);
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_NE(out.stderr_text.find(kReadOnlyNotice), std::string::npos) << out.stderr_text;
  // The settings folder is on another disk here: the move can end, so it is offered.
  EXPECT_NE(out.stderr_text.find("把数据目录迁移到其他磁盘"), std::string::npos) << out.stderr_text;
  auto r = testing::replies_by_id(out);
  ASSERT_TRUE(r[1].contains("ok")) << r[1].dump();
  EXPECT_EQ(r[1]["ok"][0]["balance"], "89995");
  EXPECT_EQ(r[2]["ok"]["contentMd"], "a") << r[2].dump();
  ASSERT_TRUE(r[3].contains("ok")) << r[3].dump();
  EXPECT_GT(fs::file_size(exported), 0u);
  for (const Write& w : writes) EXPECT_EQ(rejection_text(r[w.id]), "磁盘空间不足") << w.line;
  // Nothing of the refused trade was stored.
  ASSERT_TRUE(r[20].contains("ok")) << r[20].dump();
  EXPECT_EQ(r[20]["ok"].size(), 1u) << r[20].dump();
}

TEST_F(FullDataDisk, MovesTheDataRootToAnotherDiskAndWritesThereAtOnce) {
  fill_disk();
  const fs::path new_root = root_.path() / "new-root";
  auto read = run({R"({"id":1,"cmd":"get_system_settings","args":{}})"});
  auto settings = testing::replies_by_id(read)[1];
  ASSERT_TRUE(settings.contains("ok")) << read.stderr_text;
  Json input = settings["ok"];
  input["dataDirectory"] = new_root.string();

  const auto moved = run({R"({"id":2,"cmd":"save_system_settings","args":{"input":)" + input.dump() + "}}",
                          R"({"id":3,"cmd":"save_trade_journal","args":{"input":{"date":"2024-03-06","contentMd":"b"}}})"});
  auto r = testing::replies_by_id(moved);
  ASSERT_TRUE(r[2].contains("ok")) << r[2].dump() << moved.stderr_text;
  ASSERT_TRUE(r[3].contains("ok")) << r[3].dump();
  EXPECT_TRUE(fs::exists(new_root / "users" / "default" / "securities.db"));

  // The next start opens the new root for writing, with both entries in it.
  const auto next = run({R"({"id":4,"cmd":"get_trade_journals","args":{}})"});
  EXPECT_EQ(next.stderr_text.find(kReadOnlyNotice), std::string::npos) << next.stderr_text;
  EXPECT_EQ(testing::replies_by_id(next)[4]["ok"].size(), 2u) << next.lines.back();
}

TEST_F(FullDataDisk, TheFirstStartWithRoomAgainWritesAsBefore) {
  fill_disk();
  const auto full = run({R"({"id":1,"cmd":"get_platforms","args":{}})"});
  EXPECT_NE(full.stderr_text.find(kReadOnlyNotice), std::string::npos) << full.stderr_text;
  fs::remove(filler());

  const auto freed = run({R"({"id":2,"cmd":"save_trade_journal","args":{"input":{"date":"2024-03-06","contentMd":"b"}}})"});
  EXPECT_EQ(freed.stderr_text.find(kReadOnlyNotice), std::string::npos) << freed.stderr_text;
  EXPECT_TRUE(testing::replies_by_id(freed)[2].contains("ok")) << freed.lines.back();
}

// With the settings folder on the same full disk (the usual layout, both below the home
// folder) the move cannot write its record or the pointer: the notice does not offer it,
// and a move asked for all the same is refused before it makes anything.
TEST_F(FullDataDisk, WithTheSettingsFolderOnTheFullDiskTheMoveIsNotOfferedAndLeavesNothing) {
  const fs::path config = root_.path() / "config";
  fs::create_directories(data_ / "config");
  if (fs::exists(config)) fs::copy(config, data_ / "config", fs::copy_options::recursive);
  fs::remove_all(config);
  fs::create_directory_symlink(data_ / "config", config);
  fill_disk();
  const fs::path new_root = root_.path() / "new-root";
  auto read = run({R"({"id":1,"cmd":"get_system_settings","args":{}})"});
  ASSERT_NE(read.stderr_text.find(kReadOnlyNotice), std::string::npos) << read.stderr_text;
  EXPECT_EQ(read.stderr_text.find("迁移"), std::string::npos) << read.stderr_text;
  auto settings = testing::replies_by_id(read)[1];
  ASSERT_TRUE(settings.contains("ok")) << read.stderr_text;
  Json input = settings["ok"];
  input["dataDirectory"] = new_root.string();

  const auto moved = run({R"({"id":2,"cmd":"save_system_settings","args":{"input":)" + input.dump() + "}}"});
  EXPECT_EQ(rejection_text(testing::replies_by_id(moved)[2]), "磁盘空间不足");
  EXPECT_FALSE(fs::exists(new_root));
  EXPECT_FALSE(fs::exists(data_ / "config" / "com.vorlane.desk" / "pending_move.json"));
}

// A restore cut short between its two halves, then a start on a full disk: what can
// only be read is the backup's pair as the next start with room finishes it, never one
// database restored and the other not; and nothing when that pair cannot be read.
TEST_F(FullDataDisk, ARestoreCutShortBetweenItsHalvesShowsTheBackupsPairOrNothing) {
  const fs::path user = data_ / "com.vorlane.desk" / "users" / "default";
  auto seeded = run({R"({"id":1,"cmd":"run_backup_now","args":{}})",
                     R"({"id":2,"cmd":"create_platform","args":{"input":{"name":"B"}}})",
                     R"({"id":3,"cmd":"create_finance_category","args":{"input":{"name":"mine","categoryType":"EXPENSE"}}})"});
  for (auto& [id, reply] : testing::replies_by_id(seeded)) ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  fs::path backup_securities, backup_finance;
  for (const auto& month : fs::directory_iterator(user / "backups")) {
    for (const auto& e : fs::directory_iterator(month.path())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("securities_")) backup_securities = e.path();
      if (name.starts_with("finance_")) backup_finance = e.path();
    }
  }
  ASSERT_FALSE(backup_securities.empty() || backup_finance.empty());
  const int status = testing::status_of_killed_child(
      user / "securities.db", user / "finance.db", [&](DbPool& securities, DbPool& finance) {
        const RestoreHalf halves[] = {{&securities, backup_securities, false}, {&finance, backup_finance, false}};
        (void)restore_database_pair(halves, user, "local", [](std::size_t) { ::raise(SIGKILL); });
      });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_TRUE(fs::exists(user / kRestorePendingFileName));
  fill_disk();

  const fs::path exported = root_.path() / "elsewhere" / "all.xlsx";
  fs::create_directories(exported.parent_path());
  const auto out = run({R"({"id":1,"cmd":"get_platforms","args":{}})",
                        R"({"id":2,"cmd":"get_finance_categories","args":{}})",
                        R"({"id":3,"cmd":"export_all_system_data","args":{"exportPath":")" + exported.string() + R"("}})"});
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_NE(out.stderr_text.find(kReadOnlyNotice), std::string::npos) << out.stderr_text;
  auto r = testing::replies_by_id(out);
  ASSERT_TRUE(r[1].contains("ok") && r[2].contains("ok")) << out.stderr_text;
  std::vector<std::string> platforms;
  for (const Json& p : r[1]["ok"]) platforms.push_back(p["name"]);
  EXPECT_EQ(platforms, std::vector<std::string>{"A"});
  for (const Json& c : r[2]["ok"]) EXPECT_NE(c["name"], "mine");
  EXPECT_TRUE(r[3].contains("ok")) << r[3].dump();

  // The pinned backup damaged: nothing is opened, and the person hears why.
  for (const auto& e : fs::directory_iterator(user)) {
    if (e.path().filename().string().starts_with("temp_restore_src_")) {
      const int fd = ::open(e.path().c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, "garbage!", 8, 0), 8);
      ::close(fd);
    }
  }
  const auto refused = run({R"({"id":4,"cmd":"get_platforms","args":{}})"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.lines.empty());
  EXPECT_NE(refused.stderr_text.find("上次恢复未完成，请释放磁盘空间后重新启动"), std::string::npos) << refused.stderr_text;

  // With room again the start puts the pair back as it was before the restore.
  fs::remove(filler());
  const auto freed = run({R"({"id":5,"cmd":"get_platforms","args":{}})"});
  ASSERT_TRUE(testing::replies_by_id(freed)[5].contains("ok")) << freed.stderr_text;
  EXPECT_EQ(testing::replies_by_id(freed)[5]["ok"].size(), 2u);
  EXPECT_FALSE(fs::exists(user / kRestorePendingFileName));
}

// The disk fills while the program runs on pools opened for writing: SQLite's own
// "database or disk is full" and the file roads' ENOSPC reach the person as one text,
// nothing of a refused write is kept, and an export to another disk still works.
class DiskFillsWhileRunning : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    if (!mount_small_tmpfs(dir.path() / "data")) {
      GTEST_SKIP() << "cannot mount a 20 MB tmpfs for the data disk (" << std::strerror(errno)
                   << "); the full-disk tests need root or CAP_SYS_ADMIN";
    }
    mounted_ = true;
    LedgerAppTest::SetUp();
  }
  void TearDown() override {
    if (mounted_) ::umount2((dir.path() / "data").c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

TEST_F(DiskFillsWhileRunning, EveryWriteSaysTheDiskIsFullAndAnExportElsewhereWorks) {
  const std::int64_t p = platform();
  ASSERT_TRUE(trade(p, security("600000"), "2024-03-05", "BUY", "10", 100).ok);
  fill_disk_at(dir.path() / "data" / "filler");
  const std::vector<std::string> before = ledger_snapshot();

  const std::pair<const char*, std::string> writes[] = {
      {"create_transaction", R"({"input":{"platformId":)" + std::to_string(p) + R"(,"securityId":)" +
                                 std::to_string(security("600000")) +
                                 R"(,"txnDate":"2024-03-06","txnType":"BUY","price":"10","quantity":100}})"},
      {"save_trade_journal", R"({"input":{"date":"2024-03-06","contentMd":"b"}})"},
      {"run_backup_now", "{}"},
  };
  for (const auto& [name, args] : writes) {
    const Reply r = call(name, args);
    ASSERT_FALSE(r.ok) << name;
    const Json err = Json::parse(r.json);
    EXPECT_EQ(err.is_string() ? err.get<std::string>() : err.value("detail", ""), "磁盘空间不足") << name << " " << r.json;
  }
  EXPECT_EQ(ledger_snapshot(), before);

  const fs::path exported = dir.path() / "elsewhere" / "all.xlsx";
  fs::create_directories(exported.parent_path());
  const Reply out = call("export_all_system_data", R"({"exportPath":")" + exported.string() + R"("})");
  EXPECT_TRUE(out.ok) << out.json;
  EXPECT_GT(fs::file_size(exported), 0u);
}

}  // namespace
}  // namespace vorlane
