#include "services/system/data_root_move.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cmd/system/settings_commands.hpp"
#include "cmd/system/user_commands.hpp"
#include "db/storage_test_support.hpp"
#include "main/setup.hpp"
#include "services/system/settings_file.hpp"
#include "support/dispatch.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using testing::query_i64;

void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One value of a query on a database file, through a connection of its own.
std::string query_file(const fs::path& db, std::string_view sql) {
  auto conn = sqlite::Connection::open(db, sqlite::OpenMode::ReadWrite);
  if (!conn) return "cannot open: " + conn.error().detail();
  auto stmt = conn->prepare(sql);
  if (!stmt) return "cannot prepare: " + stmt.error().detail();
  auto step = stmt->step();
  if (!step || *step != sqlite::Step::Row) return "no row";
  return std::string(stmt->column_text(0));
}

// ---- the copy of one folder tree ----

class FolderCopyTest : public testing::StorageTest {};

TEST_F(FolderCopyTest, DatabasesAreBackedUpWithWhatTheirWalHoldsAndOtherFilesFollowTheRules) {
  const fs::path src = dir.path() / "src";
  const fs::path dst = dir.path() / "dst";
  fs::create_directories(src / "u1");
  // A connection kept open keeps the rows in the -wal: a copy of the main file alone would lose them.
  auto writer = sqlite::Connection::open(src / "u1" / "finance.db");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "CREATE TABLE t(n INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  ASSERT_GT(fs::file_size(src / "u1" / "finance.db-wal"), 0u);
  write_file(src / "u1" / "price_alerts.json", "new");
  write_file(src / "u1" / "journal_images" / "a.png", "png");
  fs::create_symlink(src / "u1" / "price_alerts.json", src / "u1" / "link.json");
  write_file(dst / "u1" / "price_alerts.json", "kept");

  ASSERT_TRUE(copy_dir_recursive(src, dst, ExistingFiles::Keep, true));
  EXPECT_FALSE(fs::exists(dst / "u1" / "finance.db-wal"));
  EXPECT_FALSE(fs::exists(dst / "u1" / "finance.db-shm"));
  EXPECT_EQ(query_file(dst / "u1" / "finance.db", "SELECT COUNT(*) FROM t"), "3");
  EXPECT_EQ(query_file(dst / "u1" / "finance.db", "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(read_file(dst / "u1" / "price_alerts.json"), "kept");
  EXPECT_EQ(read_file(dst / "u1" / "journal_images" / "a.png"), "png");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "u1" / "link.json")));

  // Replacing: a stale -wal beside the older copy must not be replayed onto the new one.
  ASSERT_TRUE(writer->exec("INSERT INTO t VALUES (4)"));
  write_file(dst / "u1" / "finance.db-wal", "stale wal of the file being replaced");
  ASSERT_TRUE(copy_dir_recursive(src, dst, ExistingFiles::Replace, true));
  EXPECT_FALSE(fs::exists(dst / "u1" / "finance.db-wal"));
  EXPECT_EQ(query_file(dst / "u1" / "finance.db", "SELECT COUNT(*) FROM t"), "4");
  EXPECT_EQ(query_file(dst / "u1" / "finance.db", "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(read_file(dst / "u1" / "price_alerts.json"), "new");
}

// ---- moves through save_system_settings on a real managed state ----

class DataRootMoveTest : public testing::StorageTest {
 protected:
  void SetUp() override { start(); }

  void start() {
    dispatcher.reset();
    state.reset();
    SetupOptions options;
    options.seed = seed.source();
    options.log = [this](std::string_view line) { log.emplace_back(line); };
    auto s = setup_app(app, options);
    ASSERT_TRUE(s) << s.error().debug_text();
    state = std::move(*s);
    if (table.entries().empty()) {
      register_settings_commands(table);
      register_user_commands(table);
    }
    dispatcher.emplace(table, workers, CommandContext{&app, state.get()});
  }

  Reply move_to(const Json& data_directory) {
    return testing::call(*dispatcher, "save_system_settings",
                         Payload{Json{{"input", Json{{"dataDirectory", data_directory}}}}});
  }
  Status insert(std::int64_t n) {
    return state->finance_pool().transaction(
        [&](sqlite::Connection& c) { return c.exec(fmt::format("INSERT INTO move_probe VALUES ({})", n)); });
  }
  void create_probe_table() {
    ASSERT_TRUE(testing::exec(state->finance_pool(), "CREATE TABLE move_probe (n INTEGER PRIMARY KEY)"));
  }
  std::int64_t probe_rows() { return query_i64(state->finance_pool(), "SELECT COUNT(*) FROM move_probe").value_or(-1); }
  std::optional<std::string> pending_root() {
    auto p = load_pending_cleanups(xdg_known_folders());
    if (!p || p->empty()) return std::nullopt;
    return p->back().string();
  }

  fs::path chosen() const { return dir.path() / "chosen root"; }
  fs::path primary_pointer() const { return local() / "storage_path.json"; }

  testing::SmallSeed seed{testing::kTwoSecuritiesJson};
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2024} / 5 / 6)};
  AppHandle app{nullptr, &clock, nullptr, {}};
  std::vector<std::string> log;
  std::unique_ptr<AppState> state;
  CommandTable table;
  WorkerPool workers;
  std::optional<Dispatcher> dispatcher;
};

TEST_F(DataRootMoveTest, FromTheDefaultRootToANewFolderAndBack) {
  create_probe_table();
  ASSERT_TRUE(insert(1));
  write_file(roaming() / ".window-state.json", "{}");
  write_file(roaming() / "backups" / "2024-05" / "b.zip", "zip");
  write_file(roaming() / "users" / "u2" / "price_alerts.json", "[]");
  write_file(roaming() / "notes of the user.txt", "not ours");

  const Reply there = move_to(chosen().string());
  ASSERT_TRUE(there.ok) << there.json;
  EXPECT_EQ(Json::parse(there.json)["dataDirectory"], chosen().string());
  EXPECT_EQ(read_file(primary_pointer()), write_storage_path_config(chosen().string()));
  EXPECT_EQ(read_file(chosen() / "storage_path.json"), write_storage_path_config(chosen().string()));
  EXPECT_EQ(pending_root(), roaming().string());
  EXPECT_EQ(read_file(chosen() / ".window-state.json"), "{}");
  EXPECT_EQ(read_file(chosen() / "backups" / "2024-05" / "b.zip"), "zip");
  EXPECT_EQ(read_file(chosen() / "users" / "u2" / "price_alerts.json"), "[]");
  EXPECT_FALSE(fs::exists(chosen() / "notes of the user.txt"));
  EXPECT_TRUE(fs::exists(chosen() / "users" / "default" / "system_settings.json"));

  // The pools moved with the data before the reply: new rows land below the new root.
  EXPECT_EQ(state->finance_pool().path(), chosen() / "users" / "default" / "finance.db");
  EXPECT_EQ(state->securities_pool().path(), chosen() / "users" / "default" / "securities.db");
  EXPECT_EQ(query_i64(state->securities_pool(), "SELECT COUNT(*) FROM securities"), 2);
  ASSERT_TRUE(insert(2));
  EXPECT_EQ(probe_rows(), 2);
  EXPECT_EQ(query_file(roaming() / "users" / "default" / "finance.db", "SELECT COUNT(*) FROM move_probe"), "1");
  EXPECT_EQ(Json::parse(testing::call_json(*dispatcher, "get_system_settings", "{}").json)["dataDirectory"],
            chosen().string());

  // Back, before any restart: the default root still holds the stale copies of the first
  // move, and they must give way to what was written since.
  const Reply back = move_to(nullptr);
  ASSERT_TRUE(back.ok) << back.json;
  EXPECT_EQ(Json::parse(back.json)["dataDirectory"], nullptr);
  EXPECT_FALSE(fs::exists(primary_pointer()));
  EXPECT_FALSE(fs::exists(roaming() / "storage_path.json"));
  EXPECT_EQ(pending_root(), chosen().string());
  EXPECT_EQ(state->finance_pool().path(), roaming() / "users" / "default" / "finance.db");
  EXPECT_EQ(probe_rows(), 2);
  EXPECT_EQ(testing::query_text(state->finance_pool(), "PRAGMA integrity_check"), "ok");
}

TEST_F(DataRootMoveTest, TheSignedInUsersDatabasesAndSettingsMoveWithTheRoot) {
  ASSERT_TRUE(testing::call_json(*dispatcher, "switch_user_database", R"({"userId": "u1"})").ok);
  create_probe_table();
  ASSERT_TRUE(insert(7));
  const Reply reply = testing::call(
      *dispatcher, "save_system_settings",
      Payload{Json{{"input", Json{{"backupKeep", 4}, {"dataDirectory", chosen().string()}}}}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(state->current_user_id(), "u1");
  EXPECT_EQ(state->finance_pool().path(), chosen() / "users" / "u1" / "finance.db");
  EXPECT_EQ(probe_rows(), 1);
  EXPECT_TRUE(fs::exists(chosen() / "users" / "default" / "finance.db"));  // every user folder is copied
  EXPECT_EQ(load_system_settings(xdg_known_folders(), "u1").value().backup_keep, 4u);
  EXPECT_FALSE(fs::exists(chosen() / "users" / "default" / "system_settings.json"));
}

TEST_F(DataRootMoveTest, WritesThatContinueDuringTheMoveAreAllInTheNewRoot) {
  create_probe_table();
  std::atomic<std::int64_t> committed{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> gave_up{false};
  std::thread writer([&] {
    std::int64_t n = 1;
    int failures_in_a_row = 0;
    while (!stop.load()) {
      // A write that reaches a pool closed by the move fails and is tried again on
      // whatever pool the state holds then; a write that succeeded must never be lost.
      // Writes that keep failing end the writer, so a broken move fails the test
      // instead of hanging it.
      if (insert(n)) {
        committed.store(n);
        ++n;
        failures_in_a_row = 0;
      } else if (++failures_in_a_row == 1'000'000) {
        gave_up.store(true);
        return;
      } else {
        std::this_thread::yield();
      }
    }
  });
  auto wait_for = [&](std::int64_t rows) {
    while (committed.load() < rows && !gave_up.load()) std::this_thread::yield();
  };
  wait_for(50);
  const Reply reply = move_to(chosen().string());
  const std::int64_t at_reply = committed.load();
  wait_for(at_reply + 50);
  stop.store(true);
  writer.join();
  ASSERT_TRUE(reply.ok) << reply.json;
  ASSERT_FALSE(gave_up.load()) << "writes failed for good after " << committed.load() << " rows";

  const fs::path copy = chosen() / "users" / "default" / "finance.db";
  EXPECT_EQ(state->finance_pool().path(), copy);
  EXPECT_EQ(probe_rows(), committed.load());
  EXPECT_EQ(query_i64(state->finance_pool(), "SELECT MAX(n) FROM move_probe"), committed.load());
  EXPECT_EQ(query_file(copy, "PRAGMA integrity_check"), "ok");
  const std::int64_t left_behind =
      std::stoll(query_file(roaming() / "users" / "default" / "finance.db", "SELECT COUNT(*) FROM move_probe"));
  EXPECT_LT(left_behind, committed.load());
}

TEST_F(DataRootMoveTest, OverlappingRelativeOrOccupiedRootsAreRefusedBeforeAnythingChanges) {
  fs::create_directories(dir.path() / "links");
  fs::create_directory_symlink(roaming(), dir.path() / "links" / "to-current");
  write_file(dir.path() / "occupied" / "users" / "default" / "finance.db", "someone's data");
  const std::string current = roaming().string();
  struct Case {
    std::string request;
    std::string message;
  };
  const Case cases[] = {
      {"relative/root", "数据目录必须是绝对路径: relative/root"},
      {"  ./x ", "数据目录必须是绝对路径: ./x"},
      {(dir.path() / "links" / "to-current").string(),
       fmt::format("新数据目录与当前数据目录是同一目录: {}/links/to-current (当前 {})", dir.path().string(), current)},
      {(roaming() / "users" / "inside").string(),
       fmt::format("新数据目录不能位于当前数据目录之内: {}/users/inside (当前 {})", current, current)},
      {(dir.path() / "data").string(),
       fmt::format("新数据目录不能包含当前数据目录: {}/data (当前 {})", dir.path().string(), current)},
      {(dir.path() / "occupied").string(),
       fmt::format("新数据目录中已有用户数据, 迁移会覆盖或丢失数据: {}/occupied/users/default/finance.db",
                   dir.path().string())},
  };
  const fs::path pool_before = state->finance_pool().path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Reply reply = move_to(c.request);
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(Json::parse(reply.json)["detail"], "参数错误: " + c.message);
    EXPECT_FALSE(fs::exists(primary_pointer()));
    EXPECT_EQ(pending_root(), std::nullopt);
    EXPECT_EQ(state->finance_pool().path(), pool_before);
  }
  EXPECT_FALSE(fs::exists(roaming() / "users" / "inside"));
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_EQ(read_file(dir.path() / "occupied" / "users" / "default" / "finance.db"), "someone's data");
  EXPECT_TRUE(state->finance_pool().with_connection([](sqlite::Connection& c) { return c.exec("SELECT 1"); }));
}

TEST_F(DataRootMoveTest, AFailedCopyKeepsTheOldRootInForceWithItsDatabasesOpen) {
  create_probe_table();
  // A folder where a file of the root would go: the copy fails after it has begun.
  write_file(roaming() / "export_field_mapping.json", "{}");
  write_file(chosen() / "export_field_mapping.json" / "someone's", "x");
  const Reply reply = move_to(chosen().string());
  ASSERT_FALSE(reply.ok);
  EXPECT_TRUE(Json::parse(reply.json)["detail"].get<std::string>().starts_with("参数错误: 迁移文件失败: "))
      << reply.json;
  EXPECT_FALSE(fs::exists(primary_pointer()));
  EXPECT_FALSE(fs::exists(chosen() / "storage_path.json"));
  // What the move wrote is gone again, so a retry is taken; the folder's own file stays.
  EXPECT_FALSE(fs::exists(chosen() / "users"));
  EXPECT_TRUE(fs::exists(chosen() / "export_field_mapping.json" / "someone's"));
  EXPECT_FALSE(fs::exists(local() / "pending_move.json"));
  EXPECT_EQ(pending_root(), std::nullopt);
  EXPECT_EQ(state->finance_pool().path(), roaming() / "users" / "default" / "finance.db");
  EXPECT_TRUE(insert(1));
  EXPECT_EQ(probe_rows(), 1);
}

TEST_F(DataRootMoveTest, TheNextStartDeletesTheOldRootsCopiesAndKeepsTheNewRoot) {
  create_probe_table();
  ASSERT_TRUE(insert(1));
  write_file(roaming() / ".window-state.json", "{}");
  write_file(roaming() / "backups" / "2024-05" / "b.zip", "zip");
  write_file(roaming() / "notes of the user.txt", "not ours");
  ASSERT_TRUE(move_to(chosen().string()).ok);
  ASSERT_TRUE(insert(2));

  start();  // a fresh managed state through the setup step, which runs the clean-up
  EXPECT_TRUE(log.empty()) << log.front();
  for (std::string_view f : kDataRootFiles) EXPECT_FALSE(fs::exists(roaming() / f)) << f;
  for (std::string_view f : kDataRootFolders) EXPECT_FALSE(fs::exists(roaming() / f)) << f;
  EXPECT_EQ(read_file(roaming() / "notes of the user.txt"), "not ours");
  EXPECT_EQ(pending_root(), std::nullopt);

  EXPECT_EQ(state->finance_pool().path(), chosen() / "users" / "default" / "finance.db");
  EXPECT_EQ(probe_rows(), 2);
  EXPECT_EQ(read_file(chosen() / "backups" / "2024-05" / "b.zip"), "zip");
  EXPECT_EQ(read_file(chosen() / ".window-state.json"), "{}");
  EXPECT_EQ(read_file(primary_pointer()), write_storage_path_config(chosen().string()));
}

}  // namespace
}  // namespace vorlane
