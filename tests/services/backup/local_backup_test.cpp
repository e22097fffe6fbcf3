#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "services/backup/backup_test_support.hpp"
#include "services/backup/database_restore.hpp"
#include "services/backup/local_backup.hpp"
#include "main/setup.hpp"
#include "state/app_state.hpp"
#include "support/killed_child.hpp"
#include "support/recording_sink.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using testing::query_rows;
using testing::query_text;
using testing::read_file;
using testing::sql_file;
using testing::write_file;

constexpr const char* kStamp = "20240607_220000";  // the fixture's instant in New York

class LocalBackupTest : public testing::BackupAppTest {
 protected:
  std::vector<std::string> platform_names() { return query_rows(db(), "SELECT name FROM platforms ORDER BY id"); }
  std::vector<std::string> progress(std::string_view task) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events.events()) {
      auto j = Json::parse(payload);
      if (name == "task_progress" && j["task"] == task) {
        out.push_back(std::to_string(j["percent"].get<int>()) + " " + j["message"].get<std::string>());
      }
    }
    return out;
  }
  fs::path month() const { return backups() / "2024-06"; }
};

TEST_F(LocalBackupTest, ABackupIsAPrivateStandalonePairNamedInTheMachinesZone) {
  platform("券商A");
  EXPECT_EQ(call("run_backup_now", "{}"), (Reply{true, Json(month().string()).dump()}));
  const fs::path sec = month() / (std::string("securities_") + kStamp + ".db");
  const fs::path fin = month() / (std::string("finance_") + kStamp + ".db");
  ASSERT_TRUE(fs::is_regular_file(sec));
  ASSERT_TRUE(fs::is_regular_file(fin));
  EXPECT_EQ(testing::file_mode(sec), 0600u);
  EXPECT_EQ(testing::file_mode(fin), 0600u);
  EXPECT_EQ(testing::file_mode(backups()), 0700u);
  EXPECT_EQ(testing::file_mode(month()), 0700u);
  // Rollback journal, not WAL: the copy is one file and stays one when opened.
  const std::string header = read_file(sec).substr(18, 2);
  EXPECT_EQ(header, std::string("\x01\x01", 2));
  auto copy = DbPool::open(sec);
  ASSERT_TRUE(copy);
  EXPECT_EQ(query_rows(*copy, "SELECT name FROM platforms"), std::vector<std::string>{"券商A"});
  EXPECT_FALSE(fs::exists(sec.string() + "-journal"));
  EXPECT_EQ(progress("backup_data"), (std::vector<std::string>{"5 开始备份数据库", "20 备份目录准备完成",
                                                               "55 证券库备份完成", "80 理财库备份完成",
                                                               "100 备份任务完成"}));

  // A failed event fails the backup.
  events.fail_with("window gone");
  EXPECT_EQ(err_detail(call("run_backup_now", "{}")), "参数错误: window gone");
}

// Backups killed at any point of their copies leave, after the next start's clean-up,
// no temporary file and no pair with one half.
TEST_F(LocalBackupTest, KilledBackupsLeaveNoTemporaryAndNoHalfPairAfterTheNextStart) {
  ASSERT_TRUE(testing::exec(db(), "CREATE TABLE bulk AS SELECT randomblob(4000000) AS data"));
  ASSERT_TRUE(testing::exec(state->finance_pool(), "CREATE TABLE bulk AS SELECT randomblob(4000000) AS data"));
  const KnownFolders& folders = state->known_folders();
  for (int round = 0; round < 8; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      testing::RecordingEventSink sink;
      // A stamp of its own each round, so no round's pair hides another's half.
      clock.set(clock.now_utc() + std::chrono::seconds(round + 1));
      const BackupEnv env{&folders, &sink, &clock};
      for (;;) (void)run_backup(env, std::nullopt, 1000);
    }
    // Killed at a different point of a copy each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(15 + 37 * round));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  remove_temp_file_leftovers(folders);
  std::set<std::string> securities, finance;
  for (const auto& e : fs::recursive_directory_iterator(backups())) {
    if (e.is_directory()) continue;
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.starts_with(".")) << name;
    if (name.starts_with("securities_")) securities.insert(name.substr(11));
    if (name.starts_with("finance_")) finance.insert(name.substr(8));
  }
  EXPECT_EQ(securities, finance);
}

TEST_F(LocalBackupTest, PruningKeepsTheNewestStampsAndNothingThatIsNotABackup) {
  const fs::path b = dir.path() / "prune" / "backups";
  auto pair = [&](const std::string& folder, const std::string& stamp) {
    write_file(b / folder / ("securities_" + stamp + ".db"), "s");
    write_file(b / folder / ("finance_" + stamp + ".db"), "f");
  };
  pair("2024-01", "");
  pair("2024-01", "20240101_000000");
  pair("2024-02", "20240201_000000");
  pair("\xff-bad-utf8", "20240301_000000");  // any folder name is a month folder
  pair("2024-04", "manual");
  const std::vector<fs::path> never = {
      b / "securities_19990101_000000.db",                 // directly below "backups"
      b / "2024-01" / "Securities_19990101_000000.db",     // letter case differs
      b / "2024-01" / "securities_19990101_000000.DB",
      b / "2024-01" / "securities_19990101_000000.db-wal",
      b / "2024-01" / "inner" / "securities_19990101_000000.db",  // a folder inside a month
      b / "2024-01" / "securities_\xfe.db",                // not UTF-8
      b / "2024-01" / "notes.txt",
      dir.path() / "prune" / "linked" / "securities_19990101_000000.db",
  };
  for (const auto& p : never) write_file(p, "x");
  fs::create_directory_symlink(dir.path() / "prune" / "linked", b / "link");
  fs::create_directories(b / "empty-junk");

  auto stamps_left = [&] {
    std::set<std::string> left;
    for (auto& e : fs::recursive_directory_iterator(b)) {
      const std::string n = e.path().filename().string();
      if (e.is_regular_file() && n.starts_with("finance_")) left.insert(n.substr(8, n.size() - 11));
    }
    return left;
  };
  ASSERT_TRUE(prune_backups(b, 10));
  EXPECT_EQ(stamps_left().size(), 5u);
  EXPECT_FALSE(fs::exists(b / "empty-junk"));  // emptied folders go even when nothing is deleted

  // The empty stamp sorts first and goes first; "manual" counts as the newest.
  ASSERT_TRUE(prune_backups(b, 3));
  EXPECT_EQ(stamps_left(), (std::set<std::string>{"20240201_000000", "20240301_000000", "manual"}));
  // A protected stamp survives although it is among the oldest.
  ASSERT_TRUE(prune_backups(b, 1, std::string_view("20240201_000000")));
  EXPECT_EQ(stamps_left(), (std::set<std::string>{"20240201_000000"}));
  EXPECT_FALSE(fs::exists(b / "2024-04"));
  EXPECT_TRUE(fs::exists(b / "2024-01"));  // still holds files that are not backups
  for (const auto& p : never) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(LocalBackupTest, ABackupWithTheClockSetBackIsNotPrunedAway) {
  write_file(backups() / "2025-01" / "securities_20250101_000000.db", "s");
  write_file(backups() / "2025-01" / "finance_20250101_000000.db", "f");
  write_file(user_dir() / "system_settings.json", R"({"backupKeep":0})");  // kept as 1
  EXPECT_TRUE(call("run_backup_now", "{}").ok);
  EXPECT_TRUE(fs::exists(month() / (std::string("securities_") + kStamp + ".db")));
  EXPECT_TRUE(fs::exists(month() / (std::string("finance_") + kStamp + ".db")));
  EXPECT_FALSE(fs::exists(backups() / "2025-01"));
}

TEST(LocalBackupFolders, AnApostropheInTheRootAndMissingDatabases) {
  testing::TempDir dir;
  testing::ScopedUserEnvironment env(dir.path());
  const fs::path data = dir.path() / "it's data";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  NullEventSink events;
  FixedClock clock(std::chrono::sys_days(std::chrono::year{2024} / 6 / 8));
  const BackupEnv backup{&xdg_known_folders(), &events, &clock};
  const fs::path user = data / "com.vorlane.desk" / "users" / "default";

  // Neither database: the month folder is named, made, and pruned away again.
  auto none = run_backup(backup, std::nullopt, 12);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(fs::exists(*none));

  // Only finance: one file, one stamp.
  sql_file(user / "finance.db", "CREATE TABLE t(x); INSERT INTO t VALUES ('it''s');");
  auto made = run_backup(backup, std::nullopt, 12);
  ASSERT_TRUE(made) << made.error().text();
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(*made)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("finance_"));
}

TEST_F(LocalBackupTest, ListingShowsCompletePairsNewestFirst) {
  EXPECT_EQ(call("list_available_backups_cmd", "{}"), (Reply{true, "[]"}));
  EXPECT_EQ(err_detail(call("restore_from_latest_backup_cmd", "{}")),
            "记录不存在: 未找到同时包含证券库和理财库的完整备份");
  write_file(backups() / "2024-01" / "securities_20240101_000000.db", "s");
  write_file(backups() / "2024-01" / "finance_20240101_000000.db", "f");
  write_file(backups() / "2024-02" / "securities_20240201_000000.db", "s");  // only half
  write_file(backups() / "2024-03" / "securities_20240301_000000.db", "s");  // halves in two months
  write_file(backups() / "2024-04" / "finance_20240301_000000.db", "f");
  EXPECT_EQ(Json::parse(call("list_available_backups_cmd", "{}").json),
            Json::parse(R"([{"timestamp":"20240301_000000","month":"2024-03",
                              "securitiesFile":"securities_20240301_000000.db","financeFile":"finance_20240301_000000.db"},
                             {"timestamp":"20240101_000000","month":"2024-01",
                              "securitiesFile":"securities_20240101_000000.db","financeFile":"finance_20240101_000000.db"}])"));
  for (const char* stamp : {"20240201_000000", " 20240101_000000"}) {
    EXPECT_EQ(err_detail(call("restore_from_backup_timestamp_cmd", std::string(R"({"timestamp":")") + stamp + "\"}")),
              std::string("记录不存在: 未找到时间戳为 ") + stamp + " 的完整备份");
  }
}

class LocalRestoreTest : public LocalBackupTest {
 protected:
  void SetUp() override {
    LocalBackupTest::SetUp();
    platform("券商A");
    ASSERT_TRUE(call("run_backup_now", "{}").ok);
    platform("券商B");
    sec = month() / (std::string("securities_") + kStamp + ".db");
    fin = month() / (std::string("finance_") + kStamp + ".db");
  }
  // Every connection the pool can lend: foreign keys on, only "main" attached.
  void expect_clean_connections(const DbPool& pool) {
    std::vector<DbPool::Lease> leases;
    for (int i = 0; i < 3; ++i) {
      auto lease = pool.acquire();
      ASSERT_TRUE(lease);
      leases.push_back(std::move(*lease));
    }
    for (auto& lease : leases) {
      auto fk = lease->prepare("PRAGMA foreign_keys");
      ASSERT_TRUE(fk && fk->step());
      EXPECT_EQ(fk->column_i64(0), 1);
      auto list = lease->prepare("SELECT count(*) FROM pragma_database_list WHERE name <> 'temp'");
      ASSERT_TRUE(list && list->step());
      EXPECT_EQ(list->column_i64(0), 1);
    }
  }
  fs::path sec, fin;
};

TEST_F(LocalRestoreTest, TheLatestBackupReplacesBothDatabases) {
  EXPECT_EQ(call("restore_from_latest_backup_cmd", "{}"), (Reply{true, Json(month().string()).dump()}));
  EXPECT_EQ(platform_names(), std::vector<std::string>{"券商A"});
  EXPECT_EQ(progress("restore_data"),
            (std::vector<std::string>{"5 开始从最近备份恢复", "20 已定位备份文件", "60 证券库恢复完成",
                                      "90 理财库恢复完成", "95 正在修复最近交易日分析数据", "100 恢复任务完成"}));
  expect_clean_connections(db());
  EXPECT_EQ(call("restore_from_backup_timestamp_cmd", std::string(R"({"timestamp":")") + kStamp + "\"}").ok, true);
}

TEST_F(LocalRestoreTest, DamagedOrForeignBackupsAreRefusedOrCopiedByColumnName) {
  const std::string good = read_file(sec);
  struct Case {
    const char* label;
    std::string bytes_or_sql;
    bool is_sql;
    const char* detail_start;  // empty: the restore succeeds
    std::vector<std::string> names_after;
  };
  const std::vector<Case> cases = {
      {"0 bytes", "", false, "参数错误: 备份文件中没有数据表: ", {"券商A", "券商B"}},
      {"not a database", std::string(4096, 'x'), false, "参数错误: 备份文件不是有效的数据库: ", {"券商A", "券商B"}},
      {"a column fewer", "ALTER TABLE platforms DROP COLUMN note", true,
       "参数错误: 备份文件中数据表 platforms 的列与当前数据库不一致: ", {"券商A", "券商B"}},
      // A backup written before the fee columns were appended: they take their defaults.
      {"before the fee columns",
       "ALTER TABLE transactions DROP COLUMN fee_misc; ALTER TABLE transactions DROP COLUMN fees_given", true, "",
       {"券商A"}},
      {"columns reordered",
       "CREATE TABLE p2 AS SELECT note, name, id, commission_rate_stock, commission_rate_fund, tax_rate, "
       "transfer_fee_rate_sh, transfer_fee_rate_sz, min_fee, balance, enable_margin, margin_rate, margin_ratio, "
       "margin_limit, used_margin_limit, single_stock_limit, force_liquidation_line, warning_line, is_default, "
       "updated_at FROM platforms; DROP TABLE platforms; ALTER TABLE p2 RENAME TO platforms",
       true, "", {"券商A"}},
      {"a table missing", "DROP TABLE platforms", true, "参数错误: 备份文件缺少数据表 platforms: ",
       {"券商A", "券商B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(sec, good);
    ASSERT_TRUE(call("restore_from_latest_backup_cmd", "{}").ok);
    platform("券商B");
    if (c.is_sql) {
      sql_file(sec, c.bytes_or_sql);
    } else {
      write_file(sec, c.bytes_or_sql);
    }
    const Reply r = call("restore_from_latest_backup_cmd", "{}");
    if (std::string(c.detail_start).empty()) {
      EXPECT_TRUE(r.ok) << r.json;
    } else {
      EXPECT_TRUE(err_detail(r).starts_with(c.detail_start)) << r.json;
    }
    EXPECT_EQ(platform_names(), c.names_after);
    expect_clean_connections(db());
  }
}

// Every row of every table the restore replaces (plain names, not SQLite's own), sorted.
std::map<std::string, std::vector<std::string>> table_rows(sqlite::Connection& c) {
  std::map<std::string, std::vector<std::string>> out;
  auto tables = c.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  std::vector<std::string> names;
  while (tables && *tables->step() == sqlite::Step::Row) names.emplace_back(tables->column_text(0));
  for (const std::string& name : names) {
    auto stmt = c.prepare("SELECT * FROM \"" + name + "\"");
    EXPECT_TRUE(stmt) << name;
    std::vector<std::string>& rows = out[name];
    while (stmt && *stmt->step() == sqlite::Step::Row) {
      std::string row;
      for (int i = 0; i < stmt->column_count(); ++i) {
        row += stmt->column_type(i) == sqlite::ColumnType::Null ? std::string("NULL") : std::string(stmt->column_text(i));
        row += '|';
      }
      rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
  }
  return out;
}

std::map<std::string, std::vector<std::string>> table_rows(const fs::path& file) {
  auto c = sqlite::Connection::open(file, sqlite::OpenMode::ReadOnly);
  EXPECT_TRUE(c) << file;
  return c ? table_rows(*c) : std::map<std::string, std::vector<std::string>>{};
}

// A backup of the live layout is copied page by page; one whose live database has a
// table of its own goes row by row. Either way every table then holds the backup's rows,
// read alike through every pooled connection, and the counters of AUTOINCREMENT stay the
// live database's own, so no id it gave is given again.
TEST_F(LocalRestoreTest, EveryTableHoldsTheBackupsRowsAndTheCountersStayTheLiveOnes) {
  // Enough rows for a table of many pages with two indexes.
  sql_file(sec,
           "WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM d WHERE i < 4999) "
           "INSERT INTO quotes(security_id, trade_date, close, volume) "
           "SELECT 1 + i % 5, date('2010-01-01', '+' || (i / 5) || ' days'), '10.01', i FROM d; "
           // A kept close series comes with its quotes, as the backup holds it.
           "INSERT INTO quotes_close_series VALUES (1, '2012-09-25', x'01')");
  const auto backup_rows = table_rows(sec);
  ASSERT_EQ(backup_rows.at("quotes_close_series").size(), 1u);
  ASSERT_EQ(backup_rows.at("quotes").size(), 5000u);
  ASSERT_EQ(query_rows(db(), "SELECT seq FROM sqlite_sequence WHERE name = 'platforms'"), std::vector<std::string>{"2"});

  for (const bool own_table : {false, true}) {
    SCOPED_TRACE(own_table ? "row copy" : "page copy");
    if (own_table) {
      ASSERT_TRUE(testing::exec(db(), "CREATE TABLE \"my-notes\"(t TEXT); INSERT INTO \"my-notes\" VALUES ('kept')"));
    }
    ASSERT_TRUE(call("restore_from_latest_backup_cmd", "{}").ok);
    std::vector<DbPool::Lease> leases;
    for (int i = 0; i < 3; ++i) leases.push_back(std::move(*db().acquire()));
    for (auto& lease : leases) {
      auto live = table_rows(*lease);
      if (own_table) {
        EXPECT_EQ(live["my-notes"], std::vector<std::string>{"kept|"});
        live.erase("my-notes");
      }
      EXPECT_EQ(live, backup_rows);
    }
    leases.clear();
    // The triggers that keep the series and the rows owed a close true to the quotes,
    // and the accounts' books true to their ledgers, stand again after the copy.
    EXPECT_EQ(query_rows(db(), "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
              (std::vector<std::string>{
                  "platform_balance_edits_books_after_delete", "platform_balance_edits_books_after_insert",
                  "platform_balance_edits_books_after_update", "platform_fund_flows_books_after_delete",
                  "platform_fund_flows_books_after_insert", "platform_fund_flows_books_after_update",
                  "platforms_books_after_delete", "quotes_close_series_after_delete", "quotes_close_series_after_insert",
                  "quotes_close_series_after_update", "quotes_daily_pnl_due_after_insert",
                  "transactions_books_after_delete", "transactions_books_after_insert",
                  "transactions_books_after_update"}));
    // A page copy leaves the file the backup's size; a row copy into a file of its own
    // layout would not have to.
    if (!own_table) {
      auto backup = sqlite::Connection::open(sec, sqlite::OpenMode::ReadOnly);
      auto pages = backup->prepare("PRAGMA page_count");
      ASSERT_TRUE(pages && pages->step());
      EXPECT_EQ(query_rows(db(), "PRAGMA page_count"), std::vector<std::string>{std::string(pages->column_text(0))});
    }
    // The highest id given so far: 2 before the first pass, 3 (given and taken back in
    // the first) before the second.
    const std::int64_t given = own_table ? 3 : 2;
    EXPECT_EQ(query_rows(db(), "SELECT seq FROM sqlite_sequence WHERE name = 'platforms'"),
              std::vector<std::string>{std::to_string(given)});
    EXPECT_EQ(platform("券商C"), given + 1);
    (void)testing::exec(db(), "DELETE FROM platforms WHERE name = '券商C'");
    expect_clean_connections(db());
  }
}

// The live files of both databases, with their write-ahead logs.
std::string live_bytes(const DbPool& pool) {
  return read_file(pool.path()) + "|" + read_file(fs::path(pool.path().native() + "-wal"));
}

TEST_F(LocalRestoreTest, AHalfThatCannotReplaceItsDatabaseRefusesThePairBeforeEitherChanges) {
  const std::string good_sec = read_file(sec);
  const std::string good_fin = read_file(fin);
  struct Case {
    const char* label;
    bool finance_half;
    const char* sql;  // null: the half is an empty file
    std::string detail_start;
  };
  const Case cases[] = {
      {"securities without platforms", false, "DROP TABLE platforms", "参数错误: 备份文件缺少数据表 platforms: "},
      {"securities with another column", false, "ALTER TABLE transactions ADD COLUMN extra TEXT",
       "参数错误: 备份文件中数据表 transactions 的列与当前数据库不一致: "},
      {"empty securities", false, nullptr, "参数错误: 备份文件中没有数据表: "},
      {"finance with another column", true, "ALTER TABLE finance_categories ADD COLUMN extra TEXT",
       "参数错误: 备份文件中数据表 finance_categories 的列与当前数据库不一致: "},
      {"finance without a table", true, "DROP TABLE finance_categories",
       "参数错误: 备份文件缺少数据表 finance_categories: "},
      {"empty finance", true, nullptr, "参数错误: 备份文件中没有数据表: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(sec, good_sec);
    write_file(fin, good_fin);
    const fs::path& half = c.finance_half ? fin : sec;
    if (c.sql != nullptr) {
      sql_file(half, c.sql);
    } else {
      write_file(half, "");
    }
    const std::string sec_before = live_bytes(db());
    const std::string fin_before = live_bytes(state->finance_pool());
    const std::size_t seen = progress("restore_data").size();
    EXPECT_TRUE(err_detail(call("restore_from_latest_backup_cmd", "{}")).starts_with(c.detail_start));
    EXPECT_EQ(live_bytes(db()), sec_before);
    EXPECT_EQ(live_bytes(state->finance_pool()), fin_before);
    EXPECT_EQ(progress("restore_data").size(), seen + 2);  // 5 and 20, nothing after
  }
}

// Whichever database refuses the backup's rows once the checks have passed, the one
// replaced before it is put back: both stay as they were.
TEST_F(LocalRestoreTest, AReplacementThatStillFailsPutsTheOtherDatabaseBack) {
  struct Case {
    bool finance;
    const char* table;
  };
  for (const Case c : {Case{true, "finance_categories"}, Case{false, "platforms"}}) {
    SCOPED_TRACE(c.table);
    const DbPool& refusing = c.finance ? state->finance_pool() : db();
    ASSERT_TRUE(testing::exec(refusing, fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON {} BEGIN "
                                                    "SELECT RAISE(ABORT, 'no'); END",
                                                    c.table)));
    const auto ledger = ledger_snapshot();
    const auto categories = query_rows(state->finance_pool(), "SELECT * FROM finance_categories ORDER BY id");
    EXPECT_EQ(err_detail(call("restore_from_latest_backup_cmd", "{}")), "数据库错误");
    EXPECT_EQ(ledger_snapshot(), ledger);
    EXPECT_EQ(platform_names(), (std::vector<std::string>{"券商A", "券商B"}));
    EXPECT_EQ(query_rows(state->finance_pool(), "SELECT * FROM finance_categories ORDER BY id"), categories);
    for (const auto& entry : fs::directory_iterator(user_dir())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("temp_restore")) << entry.path();
    }
    expect_clean_connections(db());
    ASSERT_TRUE(testing::exec(refusing, "DROP TRIGGER refuse"));
  }
}

TEST_F(LocalRestoreTest, ABadFinanceHalfLeavesTheSecuritiesDatabaseUntouched) {
  write_file(fin, "");
  EXPECT_TRUE(err_detail(call("restore_from_latest_backup_cmd", "{}")).starts_with("参数错误: 备份文件中没有数据表"));
  EXPECT_EQ(platform_names(), (std::vector<std::string>{"券商A", "券商B"}));
  EXPECT_EQ(progress("restore_data").size(), 2u);  // 5 and 20, nothing after

  // A missing file is refused by name, and the attach never creates it.
  const fs::path missing = dir.path() / "missing.db";
  auto r = restore_database_from_file(state->finance_pool(), missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "参数错误: 备份文件不存在: " + missing.string());
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(restore_database_from_file(state->finance_pool(), dir.path()).error().text(),
            "参数错误: 备份文件不存在: " + dir.path().string());
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

TEST_F(LocalBackupTest, TwoBackupsInOneSecondGetTwoNamesInTheOrderMade) {
  platform("券商A");
  ASSERT_TRUE(call("run_backup_now", "{}").ok);
  platform("券商B");
  ASSERT_TRUE(call("run_backup_now", "{}").ok);
  ASSERT_TRUE(call("run_backup_now", "{}").ok);
  Json listed = Json::parse(call("list_available_backups_cmd", "{}").json);
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  EXPECT_EQ(listed[0]["timestamp"], std::string(kStamp) + "_003");
  EXPECT_EQ(listed[1]["timestamp"], std::string(kStamp) + "_002");
  EXPECT_EQ(listed[2]["timestamp"], kStamp);
  // The first keeps what the ledger held when it was made.
  ASSERT_TRUE(call("restore_from_backup_timestamp_cmd", std::string(R"({"timestamp":")") + kStamp + "\"}").ok);
  EXPECT_EQ(platform_names(), std::vector<std::string>{"券商A"});
}

// A backup copied now and kept later holds the ledger of the copy, takes the next free
// name of its second, and sends its events only when kept; one never kept leaves no file
// and no folder behind.
TEST_F(LocalBackupTest, APreparedBackupHoldsTheMomentItWasCopiedAndLeavesNothingUnlessKept) {
  const KnownFolders& folders = state->known_folders();
  const BackupEnv env{&folders, &events, &clock};
  platform("券商A");
  {
    auto dropped = PreparedBackup::copy(env, std::nullopt);
    ASSERT_TRUE(dropped) << dropped.error().detail();
    EXPECT_TRUE(fs::is_directory(month()));
  }
  EXPECT_FALSE(fs::exists(backups()));
  EXPECT_TRUE(progress("backup_data").empty());

  auto prepared = PreparedBackup::copy(env, std::nullopt);
  ASSERT_TRUE(prepared);
  platform("券商B");
  ASSERT_TRUE(call("run_backup_now", "{}").ok);  // the same second, in place first
  const auto before = static_cast<std::ptrdiff_t>(progress("backup_data").size());
  auto kept = prepared->keep(12);
  ASSERT_TRUE(kept) << kept.error().detail();
  EXPECT_EQ(*kept, month());
  const auto sent = progress("backup_data");
  EXPECT_EQ(std::vector<std::string>(sent.begin() + before, sent.end()), (std::vector<std::string>{"5 开始备份数据库", "20 备份目录准备完成",
                                                               "55 证券库备份完成", "80 理财库备份完成",
                                                               "100 备份任务完成"}));
  ASSERT_TRUE(call("restore_from_backup_timestamp_cmd", std::string(R"({"timestamp":")") + kStamp + "_002\"}").ok);
  EXPECT_EQ(platform_names(), std::vector<std::string>{"券商A"});
  for (const auto& e : fs::directory_iterator(month())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();  // no copy left under its temporary name
  }
}

// A pair restore whose process ends after its first half: the next opening restores the
// pair again from the pinned backup files or, when those are no longer good, puts the
// first half back from its safety copy. Either way both databases agree and no private
// file is left.
TEST_F(LocalRestoreTest, APairRestoreCutShortIsFinishedOrUndoneAtTheNextOpening) {
  ASSERT_TRUE(testing::exec(state->finance_pool(), "INSERT INTO finance_categories (name, type) VALUES ('mine', 'EXPENSE')"));
  const fs::path user = user_dir();
  const auto securities_file = db().path();
  const auto finance_file = state->finance_pool().path();
  struct Case {
    const char* label;
    bool damage_sources;
    std::vector<std::string> platforms;  // what both databases show afterwards
    const char* mine;                    // finance rows named 'mine'
  };
  const Case cases[] = {
      {"forward from the pinned backup files", false, {"券商A"}, "0"},
      {"back from the safety copy", true, {"券商A", "券商B"}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int status =
        testing::status_of_killed_child(securities_file, finance_file, [&](DbPool& securities, DbPool& finance) {
          const RestoreHalf halves[] = {{&securities, sec, false}, {&finance, fin, false}};
          (void)restore_database_pair(halves, user, "local", [](std::size_t) { ::raise(SIGKILL); });
        });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(fs::exists(user / kRestorePendingFileName));
    std::vector<fs::path> pinned;
    for (const auto& e : fs::directory_iterator(user)) {
      if (e.path().filename().string().starts_with("temp_restore_src_")) pinned.push_back(e.path());
    }
    ASSERT_EQ(pinned.size(), 2u);
    if (c.damage_sources) {
      for (const fs::path& p : pinned) write_file(p, std::string(4096, 'x'));
    }
    // A remote restore downloads its images beside the databases: the start-up clean-up
    // keeps them, with what the pending restore still needs, and the start that finishes
    // the restore removes them.
    for (const char* image : {"temp_restore_sec_1718000000000000.db", "temp_restore_fin_1718000000000001.db"}) {
      write_file(user / image, std::string(4096, 'x'));
    }
    remove_temp_file_leftovers(state->known_folders());
    for (const fs::path& p : pinned) EXPECT_TRUE(fs::exists(p)) << p;

    auto reopened = init_app_state(app, xdg_known_folders(), seed.source());
    ASSERT_TRUE(reopened) << reopened.error().debug_text();
    EXPECT_EQ(query_rows((*reopened)->securities_pool(), "SELECT name FROM platforms ORDER BY id"), c.platforms);
    EXPECT_EQ(query_rows((*reopened)->finance_pool(), "SELECT count(*) FROM finance_categories WHERE name = 'mine'"),
              std::vector<std::string>{c.mine});
    for (const auto& e : fs::directory_iterator(user)) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with("temp_restore_") || name == kRestorePendingFileName) << name;
    }
    // Back to the ledger before the restore for the next case.
    if (!c.damage_sources) {
      (*reopened).reset();
      ASSERT_TRUE(testing::exec(db(), "DELETE FROM platforms"));
      platform("券商A");
      platform("券商B");
      ASSERT_TRUE(testing::exec(state->finance_pool(), "INSERT INTO finance_categories (name, type) VALUES ('mine', 'EXPENSE')"));
    }
  }
}

TEST_F(LocalBackupTest, TheStartUpCleanUpRemovesWhatKilledRestoresAndImageSavesLeft) {
  // A process id no process has: the largest the kernel hands out, plus one.
  const std::string gone = "4194305";
  const std::vector<std::string> leftovers = {
      "temp_restore_sec_1718000000000000.db", "temp_restore_fin_1718000000000001.db",
      "temp_restore_safety_local_0.db",  // as older versions named it
      "temp_restore_safety_webdav_" + gone + "_0.db", "temp_restore_src_local_" + gone + "_1.db",
      "temp_restore_src_local_" + gone + "_1.db-journal", "securities.tmp_snap_1718000000000000.db",
  };
  const std::vector<std::string> kept = {
      "temp_restore_src_local_" + std::to_string(::getpid()) + "_0.db",  // a restore of a running process
      "temp_restore_notes.txt",
  };
  for (const auto& name : leftovers) write_file(user_dir() / name, "x");
  for (const auto& name : kept) write_file(user_dir() / name, "x");
  const fs::path images = user_dir() / "journal_images";
  write_file(images / (".journal-image." + gone + ".3.tmp"), "x");
  write_file(images / "kept.png", "x");
  remove_temp_file_leftovers(state->known_folders());
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(user_dir() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(user_dir() / name)) << name;
  EXPECT_FALSE(fs::exists(images / (".journal-image." + gone + ".3.tmp")));
  EXPECT_TRUE(fs::exists(images / "kept.png"));
}

}  // namespace
}  // namespace vorlane
