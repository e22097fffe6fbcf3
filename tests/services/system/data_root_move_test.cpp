/*
 * Exercises the move of a data root to another folder, from the copy of one tree up to whole saves
 * through save_system_settings. One fixture sets up the app on temporary folders, sends commands
 * through a dispatcher and calls its start() again to play a restart, when a root left behind is
 * cleaned up. A fixture derived from it sends many creates while moves and user switches are in
 * flight, then restarts and counts where each row ended. The last fixture calls settle_data_root
 * directly, also in a forked child that can be limited or killed midway. Most checks look at the
 * files on disk as well as at the reply.
 */
#include "services/system/data_root_move.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <future>
#include <map>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cmd/system/settings_commands.hpp"
#include "cmd/trade/platform_commands.hpp"
#include "cmd/system/user_commands.hpp"
#include "db/storage_test_support.hpp"
#include "main/setup.hpp"
#include "services/system/settings_file.hpp"
#include "support/dispatch.hpp"
#include "support/recording_sink.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using testing::query_i64;

// Makes the parent folders first, so a test can also turn a name that is normally a file into a
// folder by writing below it. The stream is a temporary, so the text is flushed and the file
// closed before the next statement.
void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A missing file reads as an empty string, so comparing with non-empty text also proves that the
// file exists.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One value of a query on a database file, through a connection of its own.
std::string query_file(const fs::path& db, std::string_view sql) {
  // Failures come back as text instead of ending the test, so a comparison with "3" or "ok" prints
  // the reason when it does not hold.
  auto conn = sqlite::Connection::open(db, sqlite::OpenMode::ReadWrite);
  if (!conn) return "cannot open: " + conn.error().detail();
  auto stmt = conn->prepare(sql);
  if (!stmt) return "cannot prepare: " + stmt.error().detail();
  auto step = stmt->step();
  if (!step || *step != sqlite::Step::Row) return "no row";
  // Copied into a string of its own, because the statement and the connection are gone once this
  // returns.
  return std::string(stmt->column_text(0));
}

// ---- the copy of one folder tree ----

class FolderCopyTest : public testing::StorageTest {};

TEST_F(FolderCopyTest, DatabasesAreBackedUpWithWhatTheirWalHoldsAndOtherFilesFollowTheRules) {
  // The same source is copied twice: first with Keep over a destination that already holds one
  // file, then with Replace over the result of the first copy.
  const fs::path src = dir.path() / "src";
  const fs::path dst = dir.path() / "dst";
  fs::create_directories(src / "u1");
  // A connection kept open keeps the rows in the -wal: a copy of the main file alone would lose them.
  auto writer = sqlite::Connection::open(src / "u1" / "finance.db");
  ASSERT_TRUE(writer);
  // With automatic checkpoints off, the three rows are not carried over into the main file while
  // the writer stays open.
  ASSERT_TRUE(writer->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "CREATE TABLE t(n INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  // Guards the premise: with an empty -wal a plain copy of the main file would pass the row count
  // below as well.
  ASSERT_GT(fs::file_size(src / "u1" / "finance.db-wal"), 0u);
  write_file(src / "u1" / "price_alerts.json", "new");
  write_file(src / "u1" / "journal_images" / "a.png", "png");
  fs::create_symlink(src / "u1" / "price_alerts.json", src / "u1" / "link.json");
  // The same name with other text on both sides shows which file won: "kept" after the first copy,
  // "new" after the second.
  write_file(dst / "u1" / "price_alerts.json", "kept");

  ASSERT_TRUE(copy_dir_recursive(src, dst, ExistingFiles::Keep, true));
  // Checked before the queries below, since opening a WAL database can create these two files by
  // itself.
  EXPECT_FALSE(fs::exists(dst / "u1" / "finance.db-wal"));
  EXPECT_FALSE(fs::exists(dst / "u1" / "finance.db-shm"));
  EXPECT_EQ(query_file(dst / "u1" / "finance.db", "SELECT COUNT(*) FROM t"), "3");
  EXPECT_EQ(query_file(dst / "u1" / "finance.db", "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(read_file(dst / "u1" / "price_alerts.json"), "kept");
  EXPECT_EQ(read_file(dst / "u1" / "journal_images" / "a.png"), "png");
  // symlink_status looks at the link and not at what it points to, so even a copied link with a
  // missing target would be caught.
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

  // Builds the managed state on the same folders each time, so a second call within a test acts as
  // a restart of the program. The log is not cleared in between and holds the lines of every
  // start.
  void start() {
    // The dispatcher holds a raw pointer to the state and has to go first. The old state is then
    // released before setup_app opens the same databases again.
    dispatcher.reset();
    state.reset();
    SetupOptions options;
    options.seed = seed.source();
    options.log = [this](std::string_view line) { log.emplace_back(line); };
    auto s = setup_app(app, options);
    ASSERT_TRUE(s) << s.error().debug_text();
    state = std::move(*s);
    // The table outlives a restart, so the commands are registered on the first start only.
    if (table.entries().empty()) {
      register_settings_commands(table);
      register_user_commands(table);
      register_platform_commands(table);
    }
    dispatcher.emplace(table, workers, CommandContext{&app, state.get()});
  }

  // A string asks for that folder, and a JSON null asks for the default root. The request takes
  // the full command path, so refusals come back as a reply that is not ok, with the message under
  // "detail".
  Reply move_to(const Json& data_directory) {
    return testing::call(*dispatcher, "save_system_settings",
                         Payload{Json{{"input", Json{{"dataDirectory", data_directory}}}}});
  }
  // Asks the state for its finance pool on each call, so an insert after a move goes to the pool
  // that is open by then. The status is returned, not asserted, because the writer thread below
  // has to retry failures.
  Status insert(std::int64_t n) {
    return state->finance_pool().transaction(
        [&](sqlite::Connection& c) { return c.exec(fmt::format("INSERT INTO move_probe VALUES ({})", n)); });
  }
  void create_probe_table() {
    ASSERT_TRUE(testing::exec(state->finance_pool(), "CREATE TABLE move_probe (n INTEGER PRIMARY KEY)"));
  }
  // A failed query gives -1, which cannot be mistaken for an empty table.
  std::int64_t probe_rows() { return query_i64(state->finance_pool(), "SELECT COUNT(*) FROM move_probe").value_or(-1); }
  // The root most recently left is the last entry of the record. An empty record and one that
  // fails to load both give nullopt.
  std::optional<std::string> pending_root() {
    auto p = load_pending_cleanups(xdg_known_folders());
    if (!p || p->empty()) return std::nullopt;
    return p->back().string();
  }

  fs::path chosen() const { return dir.path() / "chosen root"; }
  // Names the chosen root when one is in force. With the default root in force the file is absent,
  // which the tests use as proof that nothing was switched.
  fs::path primary_pointer() const { return local() / "storage_path.json"; }

  // The order of these members matters at the end of a test. They are destroyed from the last one
  // up, so the dispatcher goes before the workers, the table and the state it was built on, and
  // the log and the clock are still there while the state closes.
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
  // One file for each rule: a file at the top of the root, one in backups, one of a user who is
  // not signed in, and one the program does not know, which must stay behind.
  write_file(roaming() / ".window-state.json", "{}");
  write_file(roaming() / "backups" / "2024-05" / "b.zip", "zip");
  write_file(roaming() / "users" / "u2" / "price_alerts.json", "[]");
  write_file(roaming() / "notes of the user.txt", "not ours");

  const Reply there = move_to(chosen().string());
  ASSERT_TRUE(there.ok) << there.json;
  EXPECT_EQ(Json::parse(there.json)["dataDirectory"], chosen().string());
  // The same pointer text is written in two places, below local() and in the new root itself.
  EXPECT_EQ(read_file(primary_pointer()), write_storage_path_config(chosen().string()));
  EXPECT_EQ(read_file(chosen() / "storage_path.json"), write_storage_path_config(chosen().string()));
  // The old root is only recorded here. Its files stay until the next start, which is why the
  // query further down can still open the old finance.db.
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
  // Row 2 was written after the move, so the old file must still count 1 while the pool counts 2.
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
  // The default root's stale copy held only row 1. Two rows therefore show that the copy from the
  // chosen root replaced it.
  EXPECT_EQ(probe_rows(), 2);
  EXPECT_EQ(testing::query_text(state->finance_pool(), "PRAGMA integrity_check"), "ok");
}

TEST_F(DataRootMoveTest, TheSignedInUsersDatabasesAndSettingsMoveWithTheRoot) {
  ASSERT_TRUE(testing::call_json(*dispatcher, "switch_user_database", R"({"userId": "u1"})").ok);
  create_probe_table();
  ASSERT_TRUE(insert(7));
  // One request carries an ordinary setting together with the new root, so the setting has to end
  // up in the root that is in force after the save.
  const Reply reply = testing::call(
      *dispatcher, "save_system_settings",
      Payload{Json{{"input", Json{{"backupKeep", 4}, {"dataDirectory", chosen().string()}}}}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(state->current_user_id(), "u1");
  EXPECT_EQ(state->finance_pool().path(), chosen() / "users" / "u1" / "finance.db");
  EXPECT_EQ(probe_rows(), 1);
  EXPECT_TRUE(fs::exists(chosen() / "users" / "default" / "finance.db"));  // every user folder is copied
  EXPECT_EQ(load_system_settings(xdg_known_folders(), "u1").value().backup_keep, 4u);
  // The settings were saved by u1, so the default user's folder gets its databases copied but no
  // settings file.
  EXPECT_FALSE(fs::exists(chosen() / "users" / "default" / "system_settings.json"));
}

TEST_F(DataRootMoveTest, WritesThatContinueDuringTheMoveAreAllInTheNewRoot) {
  create_probe_table();
  std::atomic<std::int64_t> committed{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> gave_up{false};
  // Writes 1, 2, 3 and so on, and goes to the next number only after a success, so the table
  // should have no gaps. If an insert were stored but reported as failed, its retry would collide
  // with the primary key each time and the writer would give up.
  std::thread writer([&] {
    std::int64_t n = 1;
    int failures_in_a_row = 0;
    while (!stop.load()) {
      // A write that reaches a pool closed by the move fails and is tried again on
      // whatever pool the state holds then; a write that succeeded must never be lost.
      // Writes that keep failing end the writer, so a broken move fails the test
      // instead of hanging it.
      if (insert(n)) {
        // Stored after the insert has returned, so this count never runs ahead of what the pool
        // has acknowledged.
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
  // Fifty rows before the move and fifty more after its reply make sure that the writer was active
  // on both sides of the switch of pools.
  wait_for(50);
  const Reply reply = move_to(chosen().string());
  const std::int64_t at_reply = committed.load();
  wait_for(at_reply + 50);
  // The writer is joined before the first ASSERT. An ASSERT returns from the test when it fails,
  // and destroying a thread that is still joinable ends the whole process.
  stop.store(true);
  writer.join();
  ASSERT_TRUE(reply.ok) << reply.json;
  ASSERT_FALSE(gave_up.load()) << "writes failed for good after " << committed.load() << " rows";

  const fs::path copy = chosen() / "users" / "default" / "finance.db";
  EXPECT_EQ(state->finance_pool().path(), copy);
  // Numbers start at 1 and are unique, so a count and a maximum that both equal the last committed
  // number mean that no row is missing. With 180 committed and one row lost, the maximum would
  // still be 180 but the count 179.
  EXPECT_EQ(probe_rows(), committed.load());
  EXPECT_EQ(query_i64(state->finance_pool(), "SELECT MAX(n) FROM move_probe"), committed.load());
  EXPECT_EQ(query_file(copy, "PRAGMA integrity_check"), "ok");
  const std::int64_t left_behind =
      std::stoll(query_file(roaming() / "users" / "default" / "finance.db", "SELECT COUNT(*) FROM move_probe"));
  // The old file must lack at least the rows written after the reply. An equal count would mean
  // that writes still reached the old root.
  EXPECT_LT(left_behind, committed.load());
}

TEST_F(DataRootMoveTest, OverlappingRelativeOrOccupiedRootsAreRefusedBeforeAnythingChanges) {
  fs::create_directories(dir.path() / "links");
  // A second name for the current root: comparing the two paths as text would not notice that they
  // are the same folder.
  fs::create_directory_symlink(roaming(), dir.path() / "links" / "to-current");
  write_file(dir.path() / "occupied" / "users" / "default" / "finance.db", "someone's data");
  const std::string current = roaming().string();
  struct Case {
    std::string request;
    std::string message;
  };
  // Each request is paired with the full message it must give. The second one also shows that
  // blanks around the path are dropped: "  ./x " is reported as "./x".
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
    // The cases share one state, so a refusal has to leave no pointer, no record and no changed
    // pool, or the later cases would be judged against another current root.
    const Reply reply = move_to(c.request);
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(Json::parse(reply.json)["detail"], "参数错误: " + c.message);
    EXPECT_FALSE(fs::exists(primary_pointer()));
    EXPECT_EQ(pending_root(), std::nullopt);
    EXPECT_EQ(state->finance_pool().path(), pool_before);
  }
  // Refusing must come before any folder is made, also for a target inside the current root.
  EXPECT_FALSE(fs::exists(roaming() / "users" / "inside"));
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_EQ(read_file(dir.path() / "occupied" / "users" / "default" / "finance.db"), "someone's data");
  EXPECT_TRUE(state->finance_pool().with_connection([](sqlite::Connection& c) { return c.exec("SELECT 1"); }));
}

TEST_F(DataRootMoveTest, AFailedCopyKeepsTheOldRootInForceWithItsDatabasesOpen) {
  create_probe_table();
  // A folder where a file of the root would go: the copy fails after it has begun.
  write_file(roaming() / "export_field_mapping.json", "{}");
  // The name of the file becomes a folder with a file of its own in it, so the copy can neither
  // create nor replace it.
  write_file(chosen() / "export_field_mapping.json" / "someone's", "x");
  const Reply reply = move_to(chosen().string());
  ASSERT_FALSE(reply.ok);
  // Only the start is compared, since the rest of the message depends on the error met while
  // copying.
  EXPECT_TRUE(Json::parse(reply.json)["detail"].get<std::string>().starts_with("参数错误: 迁移文件失败: "))
      << reply.json;
  EXPECT_FALSE(fs::exists(primary_pointer()));
  EXPECT_FALSE(fs::exists(chosen() / "storage_path.json"));
  // What the move wrote is gone again, so a retry is taken; the folder's own file stays.
  EXPECT_FALSE(fs::exists(chosen() / "users"));
  EXPECT_TRUE(fs::exists(chosen() / "export_field_mapping.json" / "someone's"));
  // This record exists while a move is under way. A move that fails in an orderly way has to
  // remove it, or the next start would take it for an interrupted one.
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
  // Written after the move, so it exists only in the new root. It would be lost if the clean-up
  // removed or reverted the wrong root.
  ASSERT_TRUE(insert(2));

  start();  // a fresh managed state through the setup step, which runs the clean-up
  // The message part is evaluated only when the check fails, so front() is not called on an empty
  // log.
  EXPECT_TRUE(log.empty()) << log.front();
  // Goes through the lists of names that belong to a data root, so a name added to them is checked
  // here too.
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

namespace vorlane {
namespace {

// ---- many commands in flight while the user or the data root changes ----

class DataRootRaceTest : public DataRootMoveTest {
 protected:
  // Keeps the requested name beside the pending reply, so that a create can be matched with its
  // answer later.
  struct Sent {
    std::string name;
    std::future<Reply> reply;
  };

  // Returns without waiting for the reply. The promise is shared with the callback because the
  // reply may arrive on another thread after this function has returned.
  std::future<Reply> send(std::string name, Json args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    dispatcher->dispatch_or_reject(
        CommandMessage{std::move(name), Payload{std::move(args)}, [promise](Reply r) { promise->set_value(std::move(r)); }});
    return future;
  }

  Sent create(const std::string& name) {
    return Sent{name, send("create_platform", Json{{"input", Json{{"name", name}}}})};
  }

  // The platform names stored in one database file.
  static std::set<std::string> names_in(const fs::path& db) {
    // A name counts once per database, so a total above 1 in the caller means that it lies in the
    // databases of two users.
    std::set<std::string> names;
    auto conn = sqlite::Connection::open(db, sqlite::OpenMode::ReadOnly);
    // A database that cannot be read gives no names, so its rows show up as lost in the final
    // count.
    if (!conn) return names;
    auto stmt = conn->prepare("SELECT name FROM platforms");
    if (!stmt) return names;
    while (true) {
      auto step = stmt->step();
      if (!step || *step != sqlite::Step::Row) break;
      names.emplace(stmt->column_text(0));
    }
    return names;
  }

  // Collects the replies; an acknowledged create must report the name it was given.
  void collect(std::vector<Sent>& sent) {
    // get() blocks until the reply is there, so a round ends only when each of its creates has
    // been answered.
    for (Sent& s : sent) {
      const Reply r = s.reply.get();
      if (r.ok) {
        ASSERT_EQ(Json::parse(r.json)["name"], s.name) << r.json;
        acknowledged.insert(s.name);
      } else {
        refused.insert(s.name);
      }
    }
    // A future can be read only once, so the list has to be empty before the next round adds to
    // it.
    sent.clear();
  }

  // After a restart: every acknowledged row is in exactly one user's database below the
  // root the start opens, no refused one anywhere, and every database is intact.
  void expect_nothing_lost_or_misreported(const std::vector<std::string>& users) {
    // Reads the result through a fresh start, so what counts is the root that the program itself
    // finds on disk and not the pools of the old state.
    start();
    auto root = resolve_data_root(xdg_known_folders());
    ASSERT_TRUE(root);
    // Number of user databases that hold each name. An acknowledged name absent from the map is
    // lost, a refused name present in it is misreported, and a count of 2 means that one create
    // landed with two users.
    std::map<std::string, int> seen;
    for (const std::string& user : users) {
      const fs::path folder = *root / "users" / user;
      for (const std::string& n : names_in(folder / "securities.db")) ++seen[n];
      EXPECT_EQ(query_file(folder / "securities.db", "PRAGMA integrity_check"), "ok") << user;
      EXPECT_EQ(query_file(folder / "finance.db", "PRAGMA integrity_check"), "ok") << user;
    }
    int lost = 0, misreported = 0, doubled = 0;
    for (const std::string& n : acknowledged) lost += seen.contains(n) ? 0 : 1;
    for (const std::string& n : refused) misreported += seen.contains(n) ? 1 : 0;
    for (const auto& [n, count] : seen) doubled += count > 1 ? 1 : 0;
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(misreported, 0);
    EXPECT_EQ(doubled, 0);
    // With no acknowledged create the three counts would be zero without proving anything.
    EXPECT_FALSE(acknowledged.empty());
  }

  // Fifty rounds of twelve give 600 creates in the first two tests. The third sends only half a
  // round each time, so 300.
  static constexpr int kRounds = 50;
  static constexpr int kCreatesPerRound = 12;
  std::set<std::string> acknowledged;
  std::set<std::string> refused;
};

TEST_F(DataRootRaceTest, CreatesRacingMovesAreAllStoredWhereTheNextStartLooks) {
  std::vector<Sent> sent;
  for (int round = 0; round < kRounds; ++round) {
    // Half of the creates are sent before the move and half after it without waiting, so the move
    // has commands on both sides. Round and index make each name unique, such as m3-7.
    for (int i = 0; i < kCreatesPerRound / 2; ++i) sent.push_back(create(fmt::format("m{}-{}", round, i)));
    // Back and forth between the default root and a chosen one.
    auto moved = send("save_system_settings",
                      Json{{"input", Json{{"dataDirectory", round % 2 == 0 ? Json(chosen().string()) : Json()}}}});
    for (int i = kCreatesPerRound / 2; i < kCreatesPerRound; ++i) sent.push_back(create(fmt::format("m{}-{}", round, i)));
    // The move is finished before the next round begins, so the target really alternates. Even
    // rounds go to the chosen root and odd ones back; the last is round 49, so the test ends on
    // the default root.
    const Reply r = moved.get();
    ASSERT_TRUE(r.ok) << r.json;
    collect(sent);
  }
  EXPECT_TRUE(refused.empty()) << *refused.begin();  // a command that meets a move waits for it
  expect_nothing_lost_or_misreported({"default"});
}

TEST_F(DataRootRaceTest, CreatesRacingSwitchesLandWhollyWithOneUser) {
  std::vector<Sent> sent;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kCreatesPerRound / 2; ++i) sent.push_back(create(fmt::format("s{}-{}", round, i)));
    // The switch is sent between the two halves. A create may be stored with the user before or
    // after it, but only with one of them.
    auto switched = send("switch_user_database", Json{{"userId", round % 2 == 0 ? "u1" : "u2"}});
    for (int i = kCreatesPerRound / 2; i < kCreatesPerRound; ++i) sent.push_back(create(fmt::format("s{}-{}", round, i)));
    ASSERT_TRUE(switched.get().ok);
    collect(sent);
  }
  EXPECT_TRUE(refused.empty()) << *refused.begin();
  // The default user is included because creates of round 0 can run before the first switch.
  expect_nothing_lost_or_misreported({"default", "u1", "u2"});
}

TEST_F(DataRootRaceTest, ASwitchRacingAMoveLeavesTheLaterUsersWritesUnderTheNewRoot) {
  std::vector<Sent> sent;
  for (int round = 0; round < kRounds; ++round) {
    auto moved = send("save_system_settings",
                      Json{{"input", Json{{"dataDirectory", round % 2 == 0 ? Json(chosen().string()) : Json()}}}});
    // Sent without waiting for the move, so the two compete. Both must succeed, and the creates
    // that follow may meet either of them still running.
    auto switched = send("switch_user_database", Json{{"userId", round % 2 == 0 ? "u1" : "u2"}});
    for (int i = 0; i < kCreatesPerRound / 2; ++i) sent.push_back(create(fmt::format("x{}-{}", round, i)));
    const Reply m = moved.get();
    ASSERT_TRUE(m.ok) << m.json;
    ASSERT_TRUE(switched.get().ok);
    collect(sent);
  }
  EXPECT_TRUE(refused.empty()) << *refused.begin();
  // The switch of the last round is the user the context holds; a start opens the default
  // user, but every user's folder moved along.
  expect_nothing_lost_or_misreported({"default", "u1", "u2"});
}

// ---- several moves before a restart, and roots the person keeps their own files in ----

TEST_F(DataRootMoveTest, TwoMovesBeforeARestartCleanBothOldRootsAndAMoveBackIsTaken) {
  const fs::path b = dir.path() / "root b";
  const fs::path c = dir.path() / "root c";
  ASSERT_TRUE(move_to(b.string()).ok);
  ASSERT_TRUE(move_to(c.string()).ok);
  auto pending = load_pending_cleanups(xdg_known_folders());
  ASSERT_TRUE(pending);
  // The record lists the roots in the order they were left. The second move adds to it and does
  // not replace the first entry.
  EXPECT_EQ(*pending, (std::vector<fs::path>{roaming(), b}));

  start();
  EXPECT_TRUE(log.empty()) << log.front();
  EXPECT_FALSE(fs::exists(roaming() / "users"));
  // Nothing but the program's files was ever in this folder, so the clean-up takes the folder
  // itself as well.
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(pending_root(), std::nullopt);
  const Reply back = move_to(nullptr);
  ASSERT_TRUE(back.ok) << back.json;
  EXPECT_EQ(state->securities_pool().path(), roaming() / "users" / "default" / "securities.db");

  // Back and forth before a restart: the root taken again leaves the record.
  ASSERT_TRUE(move_to(b.string()).ok);
  ASSERT_TRUE(move_to(nullptr).ok);
  // Traced from the empty record after the restart: leaving c gives {c}, leaving the default root
  // for b gives {c, default}, and returning takes the default root out and adds b. Left in the
  // record, the root in force would be deleted at the next start.
  EXPECT_EQ(*load_pending_cleanups(xdg_known_folders()), (std::vector<fs::path>{c, b}));
}

TEST_F(DataRootMoveTest, TheCurrentRootWithATrailingSeparatorIsUnchanged) {
  ASSERT_TRUE(move_to(chosen().string()).ok);
  // The same folder spelled with a separator at its end. The reply must give the path as it was
  // stored before, without the separator.
  const Reply same = move_to(chosen().string() + "/");
  ASSERT_TRUE(same.ok) << same.json;
  EXPECT_EQ(Json::parse(same.json)["dataDirectory"], chosen().string());
  EXPECT_EQ(pending_root(), std::nullopt);  // keeping the root withdraws the clean-up
  EXPECT_EQ(state->securities_pool().path(), chosen() / "users" / "default" / "securities.db");
}

TEST_F(DataRootMoveTest, ARootHoldingThePersonsOwnFilesInUsersOrBackupsIsRefusedBeforeAnyCopy) {
  const fs::path docs = dir.path() / "Documents";
  write_file(docs / "backups" / "photos" / "a.jpg", "photo");
  write_file(docs / "backups" / "tax-2023.pdf", "pdf");
  write_file(docs / "users" / "readme.txt", "readme");
  fs::create_symlink(docs / "backups" / "tax-2023.pdf", docs / "users" / "link");
  // Opening a named pipe for reading blocks until a writer appears, so a check that opened what it
  // finds here would hang.
  ASSERT_EQ(::mkfifo((docs / "backups" / "pipe").c_str(), 0600), 0);
  const Reply reply = move_to(docs.string());
  ASSERT_FALSE(reply.ok);
  // Several entries in this folder are foreign, but the message names just one of them, the photos
  // folder.
  EXPECT_EQ(Json::parse(reply.json)["detail"],
            "参数错误: 新数据目录的 users 或 backups 中有不是本程序写入的文件, 不能迁移: " +
                (docs / "backups" / "photos").string());
  EXPECT_FALSE(fs::exists(docs / "users" / "default"));
  EXPECT_FALSE(fs::exists(local() / "pending_move.json"));
  EXPECT_EQ(state->securities_pool().path(), roaming() / "users" / "default" / "securities.db");
}

TEST_F(DataRootMoveTest, LeavingAChosenRootKeepsEveryFileOfThePersonsThere) {
  const fs::path docs = dir.path() / "Documents";
  write_file(docs / "tax.pdf", "pdf");
  ASSERT_TRUE(move_to(docs.string()).ok);
  // Put there while it was the root: the person's, not ours.
  write_file(docs / "backups" / "photos" / "a.jpg", "photo");
  write_file(docs / "users" / "readme.txt", "readme");
  // Lies in the same folder as the program's own databases, so the clean-up has to pick its files
  // by name and cannot delete a user's folder whole.
  write_file(docs / "users" / "default" / "notes.md", "notes");
  fs::create_symlink(docs / "tax.pdf", docs / "users" / "default" / "link");
  ASSERT_EQ(::mkfifo((docs / "users" / "pipe").c_str(), 0600), 0);
  ASSERT_TRUE(move_to(nullptr).ok);
  start();

  EXPECT_EQ(read_file(docs / "tax.pdf"), "pdf");
  EXPECT_EQ(read_file(docs / "backups" / "photos" / "a.jpg"), "photo");
  EXPECT_EQ(read_file(docs / "users" / "readme.txt"), "readme");
  EXPECT_EQ(read_file(docs / "users" / "default" / "notes.md"), "notes");
  EXPECT_TRUE(fs::is_symlink(docs / "users" / "default" / "link"));
  EXPECT_TRUE(fs::is_fifo(docs / "users" / "pipe"));
  // The counterpart to the checks above: in this mixed folder the program's own files must be
  // gone.
  for (std::string_view f : {"securities.db", "securities.db-wal", "finance.db", "system_settings.json"}) {
    EXPECT_FALSE(fs::exists(docs / "users" / "default" / f)) << f;
  }
  EXPECT_FALSE(fs::exists(docs / "storage_path.json"));
  // The root leaves the record although files remain in it. Otherwise each later start would try
  // the clean-up again.
  EXPECT_EQ(pending_root(), std::nullopt);  // done: what is left is not ours to remove
}

// ---- a move that fails, or is killed, midway ----

// A database of about `bytes` bytes, closed again.
void write_big_database(const fs::path& file, std::size_t bytes, bool wal = false) {
  fs::create_directories(file.parent_path());
  auto conn = sqlite::Connection::open(file);
  ASSERT_TRUE(conn);
  // DELETE mode is the default here: the data is in the main file, and an exclusive lock then also
  // keeps readers out, which the killed move relies on.
  ASSERT_TRUE(conn->exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE"));
  // The recursive query counts from 1 to bytes / 65536 and adds one blob of 64 KiB per number: 4
  // << 20 bytes give 64 rows, 64 << 10 give one.
  ASSERT_TRUE(conn->exec(fmt::format("CREATE TABLE IF NOT EXISTS filler (b BLOB); "
                                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                                     "INSERT INTO filler SELECT zeroblob(65536) FROM n",
                                     bytes / 65536)));
}

// Works on plain database files without a running app, so that the data-root step can fail or be
// killed in a process of its own while the test process looks at what is left.
class InterruptedMoveTest : public testing::StorageTest {
 protected:
  void SetUp() override {
    write_big_database(roaming() / "users" / "default" / "securities.db", 4 << 20);
    // A user's ledger is a pair: a securities database alone reads as a lost finance one.
    write_big_database(roaming() / "users" / "default" / "finance.db", 64 << 10);
    write_big_database(roaming() / "users" / "u2" / "finance.db", 64 << 10);
  }
  // Runs the data-root step of a save in a child process that `prepare` sets up (before
  // the step) and `watch` may end (after the fork); the child's exit status.
  int move_in_child(const std::function<void()>& prepare, const std::function<void(pid_t)>& watch = {}) {
    // Limits set by prepare and signals sent by watch affect only the child. Both processes see
    // the same folders, so the parent can check the result.
    const pid_t child = ::fork();
    if (child == 0) {
      prepare();
      // The child reports through its exit status, 0 for a settled root and 3 for an error. It
      // leaves with _exit, so the destructors and exit handlers inherited from the test process do
      // not run twice.
      auto settled = settle_data_root(xdg_known_folders(), target().string(), nullptr);
      ::_exit(settled ? 0 : 3);
    }
    // Runs in the parent while the child is working, and before the wait, so it can end a child
    // that would otherwise block.
    if (watch) watch(child);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }
  // Nothing of ours below the target, and the old root still in force.
  void expect_target_untouched() {
    EXPECT_FALSE(fs::exists(target() / "users"));
    EXPECT_FALSE(fs::exists(target() / "storage_path.json"));
    // is_empty throws for a missing path, so a test must create the target folder before it uses
    // this check. The folder itself has to survive the failed move.
    EXPECT_TRUE(fs::is_empty(target()));
    EXPECT_FALSE(fs::exists(local() / "storage_path.json"));
    EXPECT_EQ(*resolve_data_root(xdg_known_folders()), roaming());
  }
  fs::path target() const { return dir.path() / "small disk"; }
};

TEST_F(InterruptedMoveTest, AMoveIntoAFolderTooSmallLeavesNothingThereAndSucceedsOnceThereIsRoom) {
  fs::create_directories(target());
  // The file-size limit stands in for a full disk: every write past 1 MiB fails.
  const int status = move_in_child([] {
    // By default this signal kills the process that exceeds the limit. Ignored, it lets the write
    // fail with an error that the copy can handle and report.
    std::signal(SIGXFSZ, SIG_IGN);
    // 1 << 20 is 1 MiB. The two 64 KiB databases fit below it and the 4 MiB one does not, so the
    // copy fails at that file.
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  expect_target_untouched();
  EXPECT_FALSE(fs::exists(local() / "pending_move.json"));

  // The same move in the parent, which has no limit. It would be refused if the failed attempt had
  // left user data in the target.
  ASSERT_TRUE(settle_data_root(xdg_known_folders(), target().string(), nullptr));
  EXPECT_EQ(query_file(target() / "users" / "default" / "securities.db", "SELECT COUNT(*) FROM filler"), "64");
}

TEST_F(InterruptedMoveTest, AMoveKilledMidCopyLeavesNothingAfterTheNextStart) {
  fs::create_directories(target());
  // Another program holds one database locked, so the child's copy stops in its middle.
  auto holder = sqlite::Connection::open(roaming() / "users" / "u2" / "finance.db");
  ASSERT_TRUE(holder);
  // An exclusive transaction keeps other connections from reading the database, so the child
  // cannot finish copying u2 until the rollback below.
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE; INSERT INTO filler VALUES (zeroblob(10));"));
  bool saw_partial_copy = false;
  const int status = move_in_child([] {}, [&](pid_t child) {
    // Looks every 5 ms for the temporary file of a copy, for about 10 seconds at most, so a move
    // that never gets that far ends in a failed check and not in a hang.
    for (int i = 0; i < 2000 && !saw_partial_copy; ++i) {
      std::error_code ec;
      // The folder may not exist yet, and entries may vanish while it is read. With the error code
      // both simply end this pass instead of throwing.
      for (fs::directory_iterator it(target() / "users" / "u2", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().ends_with(".copy.tmp")) saw_partial_copy = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
  });
  // Releases the lock before the restart and the second move, which need to read this database.
  ASSERT_TRUE(holder->exec("ROLLBACK"));
  // A child that had finished by itself would show a normal exit, so this proves that it was
  // stopped in the middle.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(saw_partial_copy);
  // SIGKILL leaves no chance to clean up, so this record is what tells the next start about the
  // partial copy.
  EXPECT_TRUE(fs::exists(local() / "pending_move.json"));

  // The next start takes the partial copy back; the same move is then taken.
  testing::SmallSeed seed{testing::kTwoSecuritiesJson};
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2024} / 5 / 6)};
  AppHandle app{nullptr, &clock, nullptr, {}};
  std::vector<std::string> log;
  SetupOptions options;
  options.seed = seed.source();
  options.log = [&](std::string_view line) { log.emplace_back(line); };
  {
    // The state lives only in this inner block, so its databases are closed before the move is
    // tried again.
    auto state = setup_app(app, options);
    ASSERT_TRUE(state) << state.error().debug_text();
  }
  EXPECT_TRUE(log.empty()) << log.front();
  expect_target_untouched();
  EXPECT_FALSE(fs::exists(local() / "pending_move.json"));
  ASSERT_TRUE(settle_data_root(xdg_known_folders(), target().string(), nullptr));
  EXPECT_EQ(query_file(target() / "users" / "u2" / "finance.db", "PRAGMA integrity_check"), "ok");
}

TEST_F(InterruptedMoveTest, AMoveReportsItsProgressByBytesCopiedEndingAtOneHundred) {
  write_file(roaming() / "backups" / "2024-05" / "note.txt", std::string(300 << 10, 'x'));
  // Measured before the move, while the target is still empty, to compare with the total in the
  // last progress message.
  const std::uint64_t expected_total = data_directory_copy_bytes(roaming(), target());
  ASSERT_GT(expected_total, std::uint64_t{4} << 20);
  testing::RecordingEventSink sink;
  ASSERT_TRUE(settle_data_root(xdg_known_folders(), target().string(), nullptr, &sink));

  std::vector<int> percents;
  std::vector<std::string> messages;
  for (const auto& [name, payload] : sink.events()) {
    ASSERT_EQ(name, "task_progress");
    const auto j = nlohmann::json::parse(payload);
    ASSERT_EQ(j["task"], "move_data_root");
    percents.push_back(j["percent"].get<int>());
    messages.push_back(j["message"].get<std::string>());
  }
  ASSERT_GE(percents.size(), 4u);  // start, several files, end
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(messages.back(), "数据目录迁移完成");
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  // adjacent_find returns the end when no two neighbours are equal. Together with the sorted check
  // this means that the values strictly rise.
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end()) << "one event per per cent";
  // The 4 MiB database is most of the bytes: its copy alone moves the bar past the middle.
  EXPECT_TRUE(std::ranges::any_of(percents, [](int p) { return p > 50 && p < 100; }));
  // The event before the closing one reports the last bytes copied. The same number fills both
  // places, so the amount copied must have reached the expected total.
  EXPECT_EQ(messages[percents.size() - 2], fmt::format("已复制 {0:.1f} MB / {0:.1f} MB", expected_total / (1024.0 * 1024.0)));

  // A save that keeps the root moves nothing and says nothing.
  testing::RecordingEventSink quiet;
  // The target is already the root in force after the first call, so this one asks for no change.
  ASSERT_TRUE(settle_data_root(xdg_known_folders(), target().string(), nullptr, &quiet));
  EXPECT_TRUE(quiet.events().empty());
}

}  // namespace
}  // namespace vorlane
