/*
 * Checks how setup_app brings the program up on a data root, and how switch_user_database later
 * moves the running state to another user's databases. SetupTest calls setup_app directly with a
 * small seed, a fixed clock and a captured log; calling it again on the same folders acts as a
 * second start. SwitchUserTest begins with such a start and sends its commands through a
 * Dispatcher, while the HeadlessRunnerStart tests use the real process. The last tests damage,
 * remove or lock files between two starts and check that the next one names the trouble or copes
 * with it, and leaves the files as they were.
 */
#include "main/setup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "cmd/system/user_commands.hpp"
#include "db/seed_data/builtin_securities.hpp"
#include "db/storage_test_support.hpp"
#include "support/dispatch.hpp"
#include "support/invoke_runner.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using testing::query_i64;
using testing::query_rows;

// Makes the parent folders first, so a test can name a deep path directly, and replaces a file
// that is already there. The stream is a temporary and closes at the end of its statement, so the
// content is on file when the function returns. Several tests use it to put a file where the
// program expects a folder.
void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The folders, clock, seed and log live as long as one test, so several starts within it see the
// same disk. The state returned by run_setup belongs to the caller, and its databases stay open
// until it is destroyed.
class SetupTest : public testing::StorageTest {
 protected:
  // The options are built anew for each start, while app and log are shared. Lines of a second
  // start are therefore added to those of the first, unless the test clears the log in between.
  Result<std::unique_ptr<AppState>> run_setup(const SecuritiesSeedSource& source) {
    SetupOptions options;
    options.seed = source;
    // The line is copied because a string_view does not own its text, and the lock allows calls
    // from more than one thread.
    options.log = [this](std::string_view line) {
      std::lock_guard l(log_mutex);
      log.emplace_back(line);
    };
    return setup_app(app, options);
  }
  Result<std::unique_ptr<AppState>> run_setup() { return run_setup(seed.source()); }

  // ASSERT returns from this helper only, not from the test that called it; the failure is still
  // recorded.
  void record_cleanup(const fs::path& old_root) { ASSERT_TRUE(save_pending_cleanup(xdg_known_folders(), old_root)); }
  bool record_exists() const { return fs::exists(local() / "pending_cleanup.json"); }
  fs::path default_user() const { return roaming() / "users" / "default"; }

  // Two securities keep each start short, and give the count of 2 that later checks expect.
  testing::SmallSeed seed{testing::kTwoSecuritiesJson};
  // app holds a pointer to this clock, so a test can move the time for later starts with
  // clock.set. It is declared before app and so is destroyed after it.
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2024} / 5 / 6)};
  AppHandle app{nullptr, &clock, nullptr, {}};
  std::mutex log_mutex;
  std::vector<std::string> log;
};

TEST_F(SetupTest, AFreshDataRootGetsBothDatabasesSeededAndTheInitialState) {
  // The only test here that loads the full built-in list; the others use the small seed.
  auto state = run_setup(builtin_securities_seed());
  ASSERT_TRUE(state) << state.error().debug_text();
  AppState& s = **state;
  // No user id stands for the default user, whose files are in users/default.
  EXPECT_EQ(s.current_user_id(), std::nullopt);
  EXPECT_EQ(s.securities_pool().path(), default_user() / "securities.db");
  EXPECT_EQ(s.finance_pool().path(), default_user() / "finance.db");
  // SQLite keeps the -wal and -shm files beside a WAL database while it is open, so finding them
  // also shows that the pool is in use.
  for (const char* f : {"securities.db", "securities.db-wal", "securities.db-shm", "finance.db"}) {
    EXPECT_TRUE(fs::exists(default_user() / f)) << f;
  }
  {
    // The guard holds the lock until the block ends, so each group of state is checked and
    // released before the next is taken.
    auto market = s.market_data.lock();
    EXPECT_FALSE(market->polling_task);
    EXPECT_EQ(market->polling_interval_secs, 1u);
    EXPECT_TRUE(market->price_cache->snapshot().empty());
    EXPECT_FALSE(*market->settlement_running);
    EXPECT_FALSE(market->last_settlement_failure->message);
  }
  {
    auto backup = s.backup_schedule.lock();
    EXPECT_FALSE(backup->backup_task);
    EXPECT_EQ(backup->interval_days, 30u);
    EXPECT_EQ(backup->keep_count, 12u);
  }

  // The whole built-in list, one stamp, with its pinyin.
  const DbPool securities = s.securities_pool();
  EXPECT_EQ(query_i64(securities, "SELECT COUNT(*) FROM securities"),
            static_cast<std::int64_t>(builtin_security_rows().size()));
  EXPECT_EQ(query_i64(securities, "SELECT COUNT(DISTINCT updated_at) FROM securities"), 1);
  // query_rows joins the columns of a row with a bar, so one string checks both pinyin forms.
  EXPECT_EQ(query_rows(securities, "SELECT pinyin_abbr, pinyin_full FROM securities WHERE code = '000001'"),
            std::vector<std::string>{"payh|pinganyinhang"});
  EXPECT_EQ(query_i64(securities, "SELECT COUNT(*) FROM tags WHERE is_system = 1"), 18);
  EXPECT_EQ(query_i64(securities, "SELECT COUNT(*) FROM trade_journals"), 0);
  EXPECT_EQ(testing::query_text(securities, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_i64(s.finance_pool(), "SELECT COUNT(*) FROM finance_categories"), 23);
  EXPECT_EQ(testing::query_text(s.finance_pool(), "PRAGMA journal_mode"), "wal");
  EXPECT_TRUE(log.empty());
}

TEST_F(SetupTest, ASecondStartChangesNothing) {
  // The sqlite_master dump shows any change to tables or indexes, the other two any change to
  // seeded rows. Each is ordered, so equal content gives equal lists.
  const char* dumps[] = {"SELECT type, name, sql FROM sqlite_master ORDER BY name",
                         "SELECT * FROM securities ORDER BY id", "SELECT * FROM tags ORDER BY id"};
  std::vector<std::vector<std::string>> before;
  std::vector<std::string> finance_before;
  {
    // The first state ends with this block, so its databases are closed before the second start
    // opens them.
    auto first = run_setup();
    ASSERT_TRUE(first);
    for (const char* d : dumps) before.push_back(query_rows((*first)->securities_pool(), d));
    finance_before = query_rows((*first)->finance_pool(), "SELECT * FROM finance_categories ORDER BY id");
  }
  clock.set(std::chrono::sys_days(std::chrono::year{2025} / 1 / 1));  // a later stamp would show any rewrite
  auto second = run_setup();
  ASSERT_TRUE(second);
  for (std::size_t i = 0; i < std::size(dumps); ++i) {
    EXPECT_EQ(query_rows((*second)->securities_pool(), dumps[i]), before[i]) << dumps[i];
  }
  EXPECT_EQ(query_rows((*second)->finance_pool(), "SELECT * FROM finance_categories ORDER BY id"), finance_before);
}

TEST_F(SetupTest, AUserFolderThatCannotBeCreatedFailsTheStart) {
  // A plain file has the folder's name, so creating the folder must fail whatever rights the test
  // runs with.
  write_file(default_user(), "a file where the folder should be");
  bool catch_up_started = false;
  SetupOptions options;
  options.seed = seed.source();
  // Notes whether the catch-up was started. It takes the AppState, which a failed start does not
  // hand out, so it must not run here.
  options.start_catch_up = [&](AppHandle&, AppState&) { catch_up_started = true; };
  auto state = setup_app(app, options);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind(), AppError::Kind::InvalidArgument);
  // Only the fixed start of the message is compared; what follows it is left open.
  EXPECT_TRUE(state.error().detail().starts_with("创建目录失败: ")) << state.error().detail();
  EXPECT_FALSE(catch_up_started);
}

TEST_F(SetupTest, PendingCleanupEmptiesTheOldRootOfOurFilesOnlyAndClearsTheRecord) {
  const fs::path old_root = dir.path() / "old root";
  // The same list drives the setup and the check below, so a name added to kDataRootFiles is
  // covered without a change here.
  for (std::string_view f : kDataRootFiles) write_file(old_root / f, "x");
  write_file(old_root / "backups" / "2024-01" / "b.zip", "x");
  write_file(old_root / "users" / "u1" / "securities.db", "x");
  // A name the program does not use. It must survive, and its presence is what keeps the old root
  // itself from being removed.
  write_file(old_root / "notes of the user.txt", "not ours");
  record_cleanup(old_root);

  ASSERT_TRUE(run_setup());
  for (std::string_view f : kDataRootFiles) EXPECT_FALSE(fs::exists(old_root / f)) << f;
  EXPECT_FALSE(fs::exists(old_root / "backups"));
  EXPECT_FALSE(fs::exists(old_root / "users"));
  EXPECT_TRUE(fs::exists(old_root / "notes of the user.txt"));  // the folder stays while it holds others' files
  EXPECT_FALSE(record_exists());
  // gtest evaluates the streamed part only when the check fails, so log.front() is not called on
  // an empty log.
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(SetupTest, PendingCleanupRemovesTheOldRootWhenNothingElseIsLeft) {
  const fs::path old_root = dir.path() / "old";
  write_file(old_root / "securities.db", "x");
  // Folders without files must go as well, or the old root would not be empty enough to remove.
  fs::create_directories(old_root / "users" / "default");
  record_cleanup(old_root);
  ASSERT_TRUE(run_setup());
  EXPECT_FALSE(fs::exists(old_root));
  EXPECT_FALSE(record_exists());
}

TEST_F(SetupTest, AMissingOldRootJustClearsTheRecord) {
  // This folder is never created, as if the old root had been deleted by hand before the start.
  record_cleanup(dir.path() / "gone");
  ASSERT_TRUE(run_setup());
  EXPECT_FALSE(record_exists());
  EXPECT_TRUE(log.empty());
}

TEST_F(SetupTest, ARecordThatOverlapsTheCurrentRootOrProtectedFoldersDeletesNothing) {
  fs::create_directories(dir.path() / "links");
  // Gives the current root a second path, which a comparison of plain path text would take for
  // another folder.
  fs::create_directory_symlink(roaming(), dir.path() / "links" / "to-current");
  struct Case {
    const char* what;
    fs::path record;
  };
  // Each record names the current root in another spelling, lies inside or around it, covers a
  // folder that must stay, or is relative. All are refused in the same way: nothing is deleted,
  // one line is logged and the start goes on.
  const Case cases[] = {
      {"the current root", roaming()},
      {"the current root spelled with a trailing dot", roaming() / "."},
      {"the current root through a symbolic link", dir.path() / "links" / "to-current"},
      {"a folder inside the current root", roaming() / "users"},
      {"a folder containing the current root", dir.path() / "data"},
      {"the home folder", dir.path() / "home"},
      {"a folder containing the pointer files", dir.path() / "config"},
      {"a relative path", "data/com.vorlane.desk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log belongs to the fixture, so lines of the previous case must go before the count of 1
    // is checked.
    log.clear();
    // The files are written again for each case, so every round starts with all of them in place.
    // They sit under "users" because cleanup removes a folder of that name from an old root, which
    // makes them the first to go if a record were wrongly accepted.
    write_file(roaming() / "backup_schedule.json", "{}");
    write_file(dir.path() / "data" / "users" / "keep.txt", "x");
    write_file(dir.path() / "home" / "users" / "keep.txt", "x");
    write_file(dir.path() / "config" / "users" / "keep.txt", "x");
    record_cleanup(c.record);

    auto state = run_setup();
    ASSERT_TRUE(state);
    EXPECT_TRUE(fs::exists(default_user() / "securities.db"));
    EXPECT_TRUE(fs::exists(roaming() / "backup_schedule.json"));
    EXPECT_TRUE(fs::exists(dir.path() / "data" / "users" / "keep.txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "home" / "users" / "keep.txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "config" / "users" / "keep.txt"));
    // A refused record stays on disk; only a cleanup that was carried out, or had nothing to do,
    // clears it.
    EXPECT_TRUE(record_exists());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("启动清理历史数据目录失败: 参数错误: ")) << log[0];
    // Cleanup trouble does not stop the start. The rounds share one data root, so a count that
    // stays at 2 also shows that later starts do not seed it again.
    EXPECT_EQ(query_i64((*state)->securities_pool(), "SELECT COUNT(*) FROM securities"), 2);
    // Takes away the record this case left, so the next case begins without one.
    ASSERT_TRUE(clear_pending_cleanup(xdg_known_folders()));
  }
}

TEST_F(SetupTest, AnUnreadableOrBlankRecordIsLeftInPlace) {
  // JSON that breaks off in the middle. It is logged as an error, but the record is kept and the
  // start succeeds.
  write_file(local() / "pending_cleanup.json", "{\"cleanupDirectory\": ");
  ASSERT_TRUE(run_setup());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("启动清理历史数据目录失败: 参数错误: 待清理目录配置格式非法: ")) << log[0];
  EXPECT_TRUE(record_exists());

  log.clear();
  // A null directory is treated as nothing to do: no line is logged, and the record is again left
  // alone.
  write_file(local() / "pending_cleanup.json", R"({"cleanupDirectory": null})");
  ASSERT_TRUE(run_setup());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(record_exists());
}

// ---- switching users ----

const Reply kNull{true, "null"};

// Starts the program once per test and keeps its state, so the commands act on a running
// application with the default user current.
class SwitchUserTest : public SetupTest {
 protected:
  void SetUp() override {
    auto s = run_setup();
    ASSERT_TRUE(s) << s.error().debug_text();
    state = std::move(*s);
    register_user_commands(table);
    // The dispatcher can be built only now, because its context needs the address of the state
    // that setup returned. The context holds that plain pointer, so state must not be replaced
    // while the dispatcher is in use.
    dispatcher.emplace(table, workers, CommandContext{&app, state.get()});
  }
  Reply switch_to(const char* args_json) { return testing::call_json(*dispatcher, "switch_user_database", args_json); }
  // Puts one quote with zero prices into the cache. Its code is just "c", which lets a test see
  // whether a switch sets the code anew.
  void put_price(std::int64_t id) {
    auto market = state->market_data.lock();
    const RealtimeQuote quote{id, "c", Decimal{}, Decimal{}};
    market->price_cache->update(std::span(&quote, 1));
  }
  std::size_t cached_prices() {
    auto market = state->market_data.lock();
    return market->price_cache->snapshot().size();
  }

  std::unique_ptr<AppState> state;
  CommandTable table;
  WorkerPool workers;
  // Declared last and so destroyed first, while the table, the workers and the state it was built
  // with still exist.
  std::optional<Dispatcher> dispatcher;
};


TEST_F(SwitchUserTest, ANewUserGetsItsOwnSeededFolderAndTheDefaultUserComesBack) {
  // A handle of its own to the default user's pool, kept so that the pool can still be watched
  // after the state has moved on.
  const DbPool default_pool = state->securities_pool();
  // A quote of the first listed security, and one under an id the list does not have.
  const auto listed = query_i64(default_pool, "SELECT MIN(id) FROM securities");
  ASSERT_TRUE(listed);
  const auto code = testing::query_text(default_pool, fmt::format("SELECT code FROM securities WHERE id = {}", *listed));
  ASSERT_TRUE(code);
  put_price(*listed);
  put_price(*listed + 100);
  // The id is trimmed before use: the user becomes u1, and so does the folder.
  EXPECT_EQ(switch_to(R"({"userId": "  u1  "})"), kNull);
  EXPECT_EQ(state->current_user_id(), "u1");
  const fs::path u1 = roaming() / "users" / "u1";
  EXPECT_EQ(state->securities_pool().path(), u1 / "securities.db");
  EXPECT_EQ(state->finance_pool().path(), u1 / "finance.db");
  EXPECT_EQ(query_i64(state->securities_pool(), "SELECT COUNT(*) FROM securities"), 2);
  EXPECT_EQ(query_i64(state->securities_pool(), "SELECT COUNT(*) FROM tags"), 18);
  EXPECT_EQ(query_i64(state->finance_pool(), "SELECT COUNT(*) FROM finance_categories"), 23);
  // Prices are the market's: the listed security's quote follows it, under its new id.
  const auto moved = query_i64(state->securities_pool(), fmt::format("SELECT id FROM securities WHERE code = '{}'", *code));
  ASSERT_TRUE(moved);
  const PriceMap prices = state->market_data.lock()->price_cache->snapshot();
  // Two quotes went in and one is left. The one whose id is not in the list has no code to be
  // found by in the new database, so it is dropped.
  ASSERT_EQ(prices.size(), 1u);
  EXPECT_EQ(prices.begin()->first, *moved);
  // The quote was stored with the code "c", so finding the real code here shows that it was taken
  // from the securities list during the switch.
  EXPECT_EQ(prices.begin()->second.code, *code);

  // The previous pools are retired in the background; a command still holding one
  // then gets a database error, never the other user's data.
  for (int i = 0; i < 6000 && !default_pool.is_closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above waits at most 6000 times 5 ms, 30 s in all, and ends as soon as the pool is
  // closed.
  ASSERT_TRUE(default_pool.is_closed());
  auto late = query_i64(default_pool, "SELECT 1");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), AppError::Kind::Db);

  EXPECT_EQ(switch_to(R"({"userId": null})"), kNull);
  EXPECT_EQ(state->current_user_id(), std::nullopt);
  EXPECT_EQ(state->securities_pool().path(), default_user() / "securities.db");
}

TEST_F(SwitchUserTest, SwitchingToTheCurrentUserTouchesNothing) {
  // reopens says whether the step is a real switch. The steps run in order, and each starts from
  // the user the one before it left current.
  struct Step {
    const char* args;
    std::optional<std::string> current;
    bool reopens;
  };
  const Step steps[] = {
      {"{}", std::nullopt, false},                    // absent while the default user is current
      {R"({"userId": "   "})", std::nullopt, false},  // blank
      {R"({"userId": " u1 "})", "u1", true},
      {R"({"userId": "u1"})", "u1", false},
      {R"({"userId": "U1"})", "U1", true},  // case-sensitive
      {R"({"userId": "default"})", "default", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args);
    const DbPool before = state->securities_pool();
    // The small list has no security 7, so a real switch drops this quote, while a switch to the
    // current user leaves it. Putting it again under the same id still makes one entry.
    put_price(7);
    EXPECT_EQ(switch_to(step.args), kNull);
    EXPECT_EQ(state->current_user_id(), step.current);
    // Pools compare equal when they are the same pool, so equality means that the databases were
    // not reopened.
    EXPECT_EQ(!(state->securities_pool() == before), step.reopens);
    EXPECT_EQ(cached_prices(), step.reopens ? 0u : 1u);
  }
  // The id "default" shares the default user's folder.
  EXPECT_EQ(state->securities_pool().path(), default_user() / "securities.db");
}

TEST_F(SwitchUserTest, AFailedSwitchLeavesThePreviousUserCurrent) {
  // Blocks the folder of u2, so the switch fails while it is creating that folder.
  write_file(roaming() / "users" / "u2", "a file where the folder should be");
  const DbPool before = state->securities_pool();
  put_price(3);
  const Reply reply = switch_to(R"({"userId": "u2"})");
  EXPECT_FALSE(reply.ok);
  auto error = parse_json(reply.json);
  ASSERT_TRUE(error) << reply.json;
  // A failure inside the command is an object with a code and a detail, unlike the plain string
  // that a rejected argument gives in the next test.
  EXPECT_EQ((*error)["code"], "INVALID_ARGUMENT");
  EXPECT_TRUE((*error)["detail"].get<std::string>().starts_with("参数错误: 创建目录失败: ")) << reply.json;
  EXPECT_EQ(state->current_user_id(), std::nullopt);
  // The same pool, still open, and a quote still cached: the new databases must be opened before
  // the current ones are let go or the prices touched.
  EXPECT_TRUE(state->securities_pool() == before);
  EXPECT_FALSE(before.is_closed());
  EXPECT_EQ(cached_prices(), 1u);
}

TEST_F(SwitchUserTest, AnArgumentOfTheWrongTypeIsRejectedBeforeTheBodyRuns) {
  const Reply reply = switch_to(R"({"userId": 5})");
  EXPECT_FALSE(reply.ok);
  // The reply is a JSON string, so the expected text includes its quotes. It names the argument,
  // the command and the type that was found.
  EXPECT_EQ(reply.json,
            R"("invalid args `userId` for command `switch_user_database`: invalid type: integer `5`, expected a string")");
  EXPECT_EQ(state->current_user_id(), std::nullopt);
}

TEST_F(SwitchUserTest, RunningPricePollingIsRestartedOnTheNewPoolWithItsInterval) {
  struct Restart {
    fs::path pool;
    std::uint64_t interval;
  };
  std::vector<Restart> restarts;
  // The hook only records what it is asked to restart. It also has to run while_stopped when one
  // is passed, since that is work the switch hands over to be done while polling is stopped.
  state->set_price_polling_restart(
      [&](AppHandle&, const DbPool& pool, std::uint64_t secs, const std::function<void()>& while_stopped) {
        restarts.push_back({pool.path(), secs});
        if (while_stopped) while_stopped();
      });

  EXPECT_EQ(switch_to(R"({"userId": "u1"})"), kNull);
  EXPECT_TRUE(restarts.empty());  // polling was off and stays off

  {
    auto market = state->market_data.lock();
    // The task returns at once. What counts as polling being on is that polling_task holds a
    // value, not that its thread is still busy.
    market->polling_task.emplace([](std::stop_token) {});
    market->polling_interval_secs = 5;
  }
  EXPECT_EQ(switch_to(R"({"userId": "u2"})"), kNull);
  ASSERT_EQ(restarts.size(), 1u);
  // The hook must get the pool of the user switched to; with u1's pool, polling would go on with
  // the previous user's database.
  EXPECT_EQ(restarts[0].pool, roaming() / "users" / "u2" / "securities.db");
  EXPECT_EQ(restarts[0].interval, 5u);
}

// ---- the headless runner starts as the application does ----

TEST(HeadlessRunnerStart, OpensTheDefaultUserBeforeServingAndSwitchesUsers) {
  testing::TempDir dir;
  const auto out = testing::run_invoke(dir.path(), {R"({"id": 1, "cmd": "switch_user_database", "args": {"userId": "u1"}})",
                                                    R"({"id": 2, "cmd": "switch_user_database", "args": {}})"});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  auto lines = out.lines;  // commands run concurrently and answer in any order
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"id":1,"ok":null})", R"({"id":2,"ok":null})"}));
  const fs::path users = dir.path() / "data" / "com.vorlane.desk" / "users";
  // The default user's database is there although neither request names that user before the
  // switch to u1.
  EXPECT_TRUE(fs::exists(users / "default" / "securities.db"));
  EXPECT_TRUE(fs::exists(users / "u1" / "finance.db"));
}

TEST(HeadlessRunnerStart, ASetupFailureEndsTheProcessBeforeAnyCommand) {
  testing::TempDir dir;
  // Blocks the data root itself, so the failure comes before any user folder can be made.
  write_file(dir.path() / "data" / "com.vorlane.desk", "a file where the data root should be");
  const auto out = testing::run_invoke(dir.path(), {R"({"id": 1, "cmd": "switch_user_database", "args": {}})"});
  EXPECT_NE(out.exit_code, 0);
  // No reply at all, not even an error: the request is never served, and the reason is found only
  // on stderr.
  EXPECT_TRUE(out.lines.empty());
  EXPECT_NE(out.stderr_text.find("创建目录失败"), std::string::npos) << out.stderr_text;
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// ---- damaged and missing files at start ----

std::string file_bytes(const fs::path& file) {
  // Reads in binary, so the bytes compare exactly. A file that cannot be opened gives an empty
  // string.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SetupTest, APointerToARootThatIsNotThereStopsTheStartAndCreatesNothing) {
  const fs::path gone = dir.path() / "unmounted drive";
  const fs::path mount_point = dir.path() / "empty mount point";
  fs::create_directories(mount_point);
  // A path that does not exist, a relative one, and a folder that exists but is empty, as a mount
  // point is while its drive is away. All three get the same message with the path as it was
  // written.
  const struct Case {
    std::string pointed;
  } cases[] = {{gone.string()}, {"relative/root"}, {mount_point.string()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointed);
    write_file(local() / "storage_path.json", write_storage_path_config(c.pointed));
    auto state = run_setup();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().text(), "参数错误: 数据目录不存在: " + c.pointed);
  }
  EXPECT_FALSE(fs::exists(gone));
  // Looks in the working directory, where the folder would appear if the relative path had been
  // followed.
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_TRUE(fs::is_empty(mount_point));
  EXPECT_FALSE(fs::exists(roaming() / "users"));  // no fall-back to a fresh default ledger
}

TEST_F(SetupTest, AUserFolderThatLostItsSecuritiesDatabaseIsNamedNotReseeded) {
  ASSERT_TRUE(run_setup());  // a first start: both databases
  const fs::path db = default_user() / "securities.db";
  // Goes through both side files so that only the main file decides the outcome; fs::remove does
  // not mind if one is already gone.
  for (const char* side : {"-wal", "-shm"}) fs::remove(default_user() / (std::string("securities.db") + side));
  // A file of 0 bytes counts as lost, just as a deleted one does. SQLite would open either as a
  // new, empty database, which would hide the loss.
  const struct Case {
    const char* what;
    bool empty_file;
  } cases[] = {{"deleted", false}, {"0 bytes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(db);
    if (c.empty_file) write_file(db, "");
    auto state = run_setup();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().text(), "参数错误: 数据库文件丢失: " + db.string());
    // The refused start neither creates the file nor deletes the empty one, so what is on disk
    // still shows what happened.
    EXPECT_EQ(fs::exists(db), c.empty_file);
    if (c.empty_file) {
      EXPECT_EQ(fs::file_size(db), 0u);
    }
  }
}

TEST_F(SetupTest, AFinanceLedgerLostBesideItsSecuritiesIsNamedNotReplaced) {
  ASSERT_TRUE(run_setup());
  const fs::path db = default_user() / "finance.db";
  for (const char* side : {"-wal", "-shm"}) fs::remove(default_user() / (std::string("finance.db") + side));
  // The order matters: the last round leaves a 0-byte finance.db, which the part after the loop
  // goes on to use.
  for (bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file);
    fs::remove(db);
    if (empty_file) write_file(db, "");
    auto state = run_setup();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().text(), "参数错误: 数据库文件丢失: " + db.string());
    EXPECT_EQ(fs::exists(db), empty_file);
  }
  // A first opening cut short (its marker left) is no lost ledger: it is finished.
  write_file(default_user() / ".databases_initialising", "");
  // The same 0-byte file that was refused in the loop is now accepted and filled, because the
  // marker shows that the first opening never ended. The marker then goes, so a later loss is
  // reported again.
  auto finished = run_setup();
  ASSERT_TRUE(finished) << finished.error().text();
  EXPECT_GT(fs::file_size(db), 0u);
  EXPECT_FALSE(fs::exists(default_user() / ".databases_initialising"));
}

TEST_F(SetupTest, ADatabaseThatIsNotADatabaseIsNamedInTheStartError) {
  ASSERT_TRUE(run_setup());
  const fs::path db = default_user() / "finance.db";
  for (const char* side : {"-wal", "-shm"}) fs::remove(default_user() / (std::string("finance.db") + side));
  // 8192 bytes that are no SQLite header. As the file is not empty, it gets the message for a file
  // that cannot be opened, not the one for a lost file.
  write_file(db, std::string(8192, 'G'));
  auto state = run_setup();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text(), "数据库错误: 无法打开数据库文件: " + db.string());
  // The start must not write over the content, which may be all that is left of the user's data.
  EXPECT_EQ(file_bytes(db), std::string(8192, 'G'));
}

TEST_F(SetupTest, ADatabaseWithDamagedPagesOpensForReadingOnlyAndEveryFailureNamesIt) {
  {
    // The block closes the databases before the file is damaged, so that the rows are in the main
    // file and no open connection holds good copies of its pages.
    auto first = run_setup();
    ASSERT_TRUE(first);
    // Enough rows for pages of their own at the end of the file.
    ASSERT_TRUE(testing::exec((*first)->securities_pool(),
                              "CREATE TABLE filler (t TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                              "FROM n WHERE i < 2000) INSERT INTO filler SELECT printf('%0500d', i) FROM n"));
  }
  const fs::path db = default_user() / "securities.db";
  ASSERT_FALSE(fs::exists(default_user() / "securities.db-wal"));  // checkpointed at close
  {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    // Goes back three blocks of 4096 bytes, SQLite's default page size, and overwrites two,
    // leaving the last one whole. The 2000 rows of 500 characters take about a megabyte, so the
    // damage falls among them and not in the ledger's own tables.
    f.seekp(-3 * 4096, std::ios::end);
    const std::string garbage(2 * 4096, '\xA5');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const std::string damaged = file_bytes(db);

  auto state = run_setup();
  ASSERT_TRUE(state) << state.error().debug_text();
  const std::string named = "数据库错误: 数据库文件已损坏, 已只读打开: " + db.string();
  // The start succeeds, so the damage is passed on as a warning in the state as well as a line in
  // the log.
  EXPECT_EQ((*state)->startup_warnings, std::vector<std::string>{named});
  EXPECT_NE(std::find(log.begin(), log.end(), named), log.end());

  // A write is refused, naming the file; a read of a damaged page names it too.
  auto write = (*state)->securities_pool().transaction(
      [](sqlite::Connection& c) { return c.exec("INSERT INTO tags (name, category) VALUES ('x', 'y')"); });
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().text(), "数据库错误: 数据库文件已损坏, 只能读取, 不能写入: " + db.string());
  // The LIKE needs the text of the rows, so the query has to go through the filler's pages. A read
  // that succeeds is accepted; one that fails must name the file.
  auto read = query_i64((*state)->securities_pool(), "SELECT COUNT(*) FROM filler WHERE t LIKE '%9%'");
  if (!read) {
    EXPECT_EQ(read.error().text(), "数据库错误: 数据库文件已损坏: " + db.string());
  }
  // Tables on whole pages can still be read.
  EXPECT_TRUE(query_i64((*state)->securities_pool(), "SELECT COUNT(*) FROM platforms"));
  // Closes the databases first, so the comparison also covers anything that closing would write.
  state->reset();
  EXPECT_EQ(file_bytes(db), damaged);  // nothing went into it
}

TEST_F(SetupTest, AStartWithNothingToMigrateDoesNotWaitForAnotherProgramsWriteLock) {
  ASSERT_TRUE(run_setup());
  std::vector<std::unique_ptr<sqlite::Connection>> holders;
  for (const char* name : {"securities.db", "finance.db"}) {
    auto c = sqlite::Connection::open(default_user() / name);
    ASSERT_TRUE(c);
    // With no waiting time, a lock held by someone else fails the test at once instead of delaying
    // it.
    ASSERT_TRUE(c->set_busy_timeout_ms(0));
    // BEGIN IMMEDIATE takes the write lock straight away, where a plain BEGIN would wait for the
    // first write. In WAL mode others can still read.
    ASSERT_TRUE(c->exec("BEGIN IMMEDIATE"));
    // The connection must outlive the loop body, as closing it would end the transaction and give
    // up the lock.
    holders.push_back(std::make_unique<sqlite::Connection>(std::move(*c)));
  }
  auto state = run_setup();  // with the lock held, any write would wait 5 s and fail
  ASSERT_TRUE(state) << state.error().debug_text();
  for (auto& h : holders) ASSERT_TRUE(h->exec("ROLLBACK"));
}

}  // namespace
}  // namespace vorlane
