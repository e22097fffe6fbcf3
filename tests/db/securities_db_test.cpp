/*
 * Builds database files in a temporary directory, runs the schema script or the whole migration on
 * them, and checks the tables, seeded rows, constraints and query plans that result. A test opens
 * a pool on the file, migrates it with a fixed clock and a chosen securities list, and then
 * inspects it with SQL through the shared helpers. Tests for older files first write the old
 * tables through a separate connection, which closes before the pool opens the same path. Many
 * tests migrate twice, because the migration has to leave a file that is already up to date as it
 * is.
 */
#include "db/securities_db.hpp"

#include <gtest/gtest.h>

#include <set>

#include "db/securities_schema.hpp"
#include "db/storage_test_support.hpp"

namespace vorlane {
namespace {

using testing::exec;
using testing::query_i64;
using testing::query_rows;
using testing::query_text;
using testing::SmallSeed;

// 2024-03-01 02:30:00 UTC, 10:30 at UTC+8.
const FixedClock kClock(std::chrono::sys_days(std::chrono::year{2024} / 3 / 1) + std::chrono::hours(2) +
                        std::chrono::minutes(30));

// Every test gets its own temporary directory, so it starts without a database file. Within one
// test the same path leads to the same file, which the tests for older layouts rely on.
class SecuritiesDbTest : public ::testing::Test {
 protected:
  // EXPECT is used because GoogleTest's ASSERT macros work only in functions that return void, and
  // this one returns the pool.
  DbPool open() {
    auto pool = open_database_pool(dir.path() / "securities.db");
    EXPECT_TRUE(pool) << pool.error().detail();
    return std::move(*pool);
  }
  // Takes the list as a parameter so that a test can offer duplicates, or a list that must not be
  // written. Time comes from kClock, which makes the stored timestamps exact values to compare
  // with.
  Status migrate(const DbPool& pool, std::string_view list_json = testing::kTwoSecuritiesJson) {
    SmallSeed seed(list_json);
    return migrate_securities_db(pool, kClock, seed.source());
  }
  testing::TempDir dir;
};

// The schema text makes 17 tables and 11 indexes. Running it again has to succeed and leave every
// definition in sqlite_master the same, since it is executed on existing files too.
TEST_F(SecuritiesDbTest, SchemaCreatesSixteenStrictTablesAndElevenIndexesAndRunsAgainUnchanged) {
  DbPool pool = open();
  ASSERT_TRUE(execute_script(pool, kSecuritiesSchema));
  // The sql column is part of the snapshot, so an object recreated under its old name with a
  // different definition would also be noticed.
  const auto before = query_rows(pool, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(execute_script(pool, kSecuritiesSchema));
  EXPECT_EQ(query_rows(pool, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), before);

  // Ordering by rowid gives the order in which the tables were created. The name filter leaves out
  // SQLite's internal tables, such as the one that AUTOINCREMENT needs.
  EXPECT_EQ(query_rows(pool, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                             "ORDER BY rowid"),
            (std::vector<std::string>{"platforms", "securities", "security_industry_cache", "transactions",
                                      "trade_cycles", "quotes", "positions", "daily_pnl", "holding_daily_snapshots",
                                      "performance_notes", "market_settlement_log", "platform_fund_flows",
                                      "platform_balance_snapshots", "tags", "transaction_tags", "trade_journals",
                                      "quote_missing_days"}));
  // The count equals the length of the list above, which shows that every table is STRICT and none
  // was left with loose typing.
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM pragma_table_list WHERE strict = 1 AND name NOT LIKE 'sqlite_%'"),
            17);
  EXPECT_EQ(query_rows(pool, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
            (std::vector<std::string>{"idx_holding_daily_snapshots_trade_date", "idx_market_settlement_trade_date",
                                      "idx_performance_notes_date", "idx_quotes_trade_date",
                                      "idx_security_industry_cache_expires_at", "idx_trade_cycles_close_date",
                                      "idx_trade_cycles_open_unique", "idx_trade_journals_date",
                                      "idx_transaction_tags_tag", "idx_transaction_tags_txn", "idx_transactions_psd"}));
  // Counts semicolons as statements: 17 tables and 11 indexes make 28. A semicolon inside a
  // comment, a literal or a trigger body would change this figure as well.
  std::size_t statements = 0;
  for (char c : kSecuritiesSchema) statements += c == ';';
  EXPECT_EQ(statements, 28u);
}

TEST_F(SecuritiesDbTest, SchemaConstraintsHoldAsDeclared) {
  DbPool pool = open();
  ASSERT_TRUE(execute_script(pool, kSecuritiesSchema));
  // These inserts must all pass. Two closed cycles and an open one may exist for the same pair,
  // and two daily_pnl rows may share a date when they have no platform, because SQLite treats
  // NULLs as distinct in a UNIQUE constraint.
  ASSERT_TRUE(exec(pool,
                   "INSERT INTO platforms (name) VALUES ('p'); "
                   "INSERT INTO securities (code, name, market, sec_type) VALUES ('1', 's', 'SH', 'STOCK'); "
                   "INSERT INTO trade_cycles (security_id, platform_id, status, start_date) VALUES (1, 1, 'CLOSED', 'd'); "
                   "INSERT INTO trade_cycles (security_id, platform_id, status, start_date) VALUES (1, 1, 'CLOSED', 'd'); "
                   "INSERT INTO trade_cycles (security_id, platform_id, status, start_date) VALUES (1, 1, 'OPEN', 'd'); "
                   "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) "
                   "  VALUES (1, 1, 'd', 'BUY', 5, 100, '500'); "
                   "INSERT INTO tags (name, category) VALUES ('t', 'CUSTOM'); "
                   "INSERT INTO transaction_tags (transaction_id, tag_id) VALUES (1, 1); "
                   "INSERT INTO daily_pnl (date, total_asset, daily_profit, total_profit) VALUES ('d', '0', '0', '0'); "
                   "INSERT INTO daily_pnl (date, total_asset, daily_profit, total_profit) VALUES ('d', '0', '0', '0');"));
  struct Refused {
    const char* sql;
    const char* why;
  };
  // A second OPEN cycle for the pair is refused although closed ones may repeat. '12.5' can't
  // become an INTEGER without loss, so the STRICT table rejects it. The daily_pnl case holds two
  // inserts: the first is accepted, and the second collides with it now that the platform is
  // given.
  const Refused refused[] = {
      {"INSERT INTO trade_cycles (security_id, platform_id, status, start_date) VALUES (1, 1, 'OPEN', 'd')",
       "UNIQUE constraint failed"},
      {"INSERT INTO trade_cycles (security_id, platform_id, status, start_date) VALUES (1, 1, 'DONE', 'd')",
       "CHECK constraint failed"},
      {"INSERT INTO tags (name, category) VALUES ('u', 'OTHER')", "CHECK constraint failed"},
      {"INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) "
       "VALUES (1, 1, 'd', 'BUY', '5', '12.5', '0')",
       "value in INTEGER column transactions.quantity"},
      {"INSERT INTO daily_pnl (date, platform_id, total_asset, daily_profit, total_profit) VALUES ('e', 1, 0, 0, 0); "
       "INSERT INTO daily_pnl (date, platform_id, total_asset, daily_profit, total_profit) VALUES ('e', 1, 0, 0, 0)",
       "UNIQUE constraint failed"},
      {"DELETE FROM platforms WHERE id = 1", "FOREIGN KEY constraint failed"},
  };
  for (const auto& r : refused) {
    auto s = exec(pool, r.sql);
    ASSERT_FALSE(s) << r.sql;
    // Only a part of SQLite's message is searched for, and both the statement and the full message
    // are printed when it is absent.
    EXPECT_NE(s.error().detail().find(r.why), std::string::npos) << r.sql << ": " << s.error().detail();
  }
  // The price was inserted as the number 5. A TEXT column converts it, even in a STRICT table, so
  // no number is left for the decimal reader, which accepts TEXT only.
  EXPECT_EQ(query_text(pool, "SELECT price FROM transactions WHERE id = 1"), "5");  // 5 stored as text '5'
  // SQLite leaves foreign keys off unless a connection turns them on or the build does. The
  // cascade here and the refused delete above therefore also show that they are enforced on the
  // pool's connections.
  ASSERT_TRUE(exec(pool, "DELETE FROM transactions WHERE id = 1"));
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM transaction_tags"), 0);  // cascade
}

// The clock stands at 02:30 UTC and the rows carry 10:30:00, so timestamps are stored as local
// time at UTC+8. The api_code is the market in lower case followed by the code, as in sz000001.
TEST_F(SecuritiesDbTest, AFreshDatabaseReceivesTheListTheTagsAndNoJournal) {
  DbPool pool = open();
  ASSERT_TRUE(migrate(pool));
  EXPECT_EQ(query_rows(pool,
                       "SELECT code, api_code, name, pinyin_abbr, pinyin_full, market, sec_type, industry, "
                       "current_price, prev_close, updated_at, note FROM securities ORDER BY id"),
            (std::vector<std::string>{
                "000001|sz000001|平安银行|abbr:平安银行|full:平安银行|SZ|STOCK|银行|0.0|0.0|2024-03-01 10:30:00|NULL",
                "600000|sh600000|浦发银行|abbr:浦发银行|full:浦发银行|SH|STOCK|NULL|0.0|0.0|2024-03-01 10:30:00|NULL"}));
  // All 18 tags are written as system tags with the same clock time. The first and the last are
  // compared in full, and the size check keeps front() and back() valid.
  const auto tags = query_rows(pool, "SELECT id, name, category, color, icon, is_system, created_at FROM tags");
  ASSERT_EQ(tags.size(), 18u);
  EXPECT_EQ(tags.front(), "1|突破打板|STRATEGY|#3b82f6|Zap|1|2024-03-01 10:30:00");
  EXPECT_EQ(tags.back(), "18|心浮气躁|PSYCHOLOGY|#f59e0b|Frown|1|2024-03-01 10:30:00");
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM trade_journals"), 0);
}

TEST_F(SecuritiesDbTest, TheBuiltInListSeedsTheSameRowsAsEver) {
  // The figures were taken from a table seeded by the earlier build, which unpacked the
  // list as JSON and spelled each name as it went: 4,998 rows, and a 64-bit FNV-1a over
  // every row below (columns joined by '|', NULL as "NULL", each row ending in '\n').
  DbPool pool = open();
  // Uses the list that ships with the program in place of the small test list, so a change to that
  // data or to the spelling of names shows up here.
  ASSERT_TRUE(migrate_securities_db(pool, kClock, builtin_securities_seed()));
  // The ids are part of the rows, so a changed order alters the hash too. updated_at is left out
  // because it comes from the clock and not from the list; it is checked separately at the end.
  const auto rows = query_rows(pool,
                               "SELECT id, code, api_code, name, pinyin_abbr, pinyin_full, market, sec_type, "
                               "industry, current_price, prev_close, note FROM securities ORDER BY id");
  ASSERT_EQ(rows.size(), 4998u);
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const auto& row : rows) {
    // The closing newline marks where a row ends. The cast matters for Chinese names: where char
    // is signed, the byte E5 would widen to a negative number and set all the upper bits of the
    // hash. The multiplication wraps at 64 bits, as unsigned arithmetic is defined to do.
    for (const char c : row + '\n') {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3u;
    }
  }
  EXPECT_EQ(hash, 0x5cea87785b3a6835u);
  // Three readable rows help to locate a change when the hash alone differs. The index starts at
  // 0, so rows[2786] has id 2787.
  EXPECT_EQ(rows.front(), "1|000001|sz000001|平安银行|payh|pinganyinhang|SZ|STOCK|NULL|0.0|0.0|NULL");
  EXPECT_EQ(rows[2786], "2787|600000|sh600000|浦发银行|pfyh|pufayinhang|SH|STOCK|NULL|0.0|0.0|NULL");
  EXPECT_EQ(rows.back(), "4998|688981|sh688981|中芯国际|zxgj|zhongxinguoji|SH|STOCK|NULL|0.0|0.0|NULL");
  // One distinct value means that the whole list was written with a single timestamp.
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(DISTINCT updated_at) FROM securities"), 1);
}

// The list is written completely or not at all. If the first of the two rows stayed behind, the
// table would no longer be empty, and the next opening would skip the seeding and leave it with
// one security.
TEST_F(SecuritiesDbTest, ARowTheDatabaseRefusesUndoesTheWholeListForTheNextOpening) {
  DbPool pool = open();
  // Both entries have the same code and market, so the second insert breaks a constraint after the
  // first was accepted.
  auto duplicate = migrate(pool, R"([{"code":"1","name":"a","market":"SH","secType":"STOCK"},
                                    {"code":"1","name":"b","market":"SH","secType":"STOCK"}])");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM securities"), 0);

  // The same pool and file are used again, now with a good list. Both securities arrive, so the
  // failed attempt left nothing that blocks a retry.
  ASSERT_TRUE(migrate(pool));
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM securities"), 2);
}

// A single row of the user's own is enough to keep a table from being seeded. The script is run
// alone first, so that those rows can be inserted before the migration looks at the tables.
TEST_F(SecuritiesDbTest, SeedsOnlyEmptyTablesAndAReopenChangesNothing) {
  DbPool pool = open();
  ASSERT_TRUE(execute_script(pool, kSecuritiesSchema));
  ASSERT_TRUE(exec(pool, "INSERT INTO securities (code, name, market, sec_type) VALUES ('X', 'mine', 'SH', 'STOCK');"
                         "INSERT INTO tags (name, category) VALUES ('my tag', 'CUSTOM')"));
  ASSERT_TRUE(migrate(pool));
  EXPECT_EQ(query_rows(pool, "SELECT code FROM securities"), std::vector<std::string>{"X"});
  EXPECT_EQ(query_rows(pool, "SELECT name FROM tags"), std::vector<std::string>{"my tag"});

  // The letters S and T keep rows of the two tables apart in the combined result. The timestamps
  // are included, so a row rewritten with the clock's time would show as a difference.
  const char* dump = "SELECT 'S', id, code, updated_at FROM securities UNION ALL SELECT 'T', id, name, created_at FROM tags";
  const auto before = query_rows(pool, dump);
  // Passes another list on purpose: if it were written despite the existing row, the code Y would
  // appear.
  ASSERT_TRUE(migrate(pool, R"([{"code":"Y","name":"never written into a full table","market":"SH","secType":"STOCK"}])"));
  EXPECT_EQ(query_rows(pool, dump), before);
}

// The old single rate becomes the new _sh rate, while the _sz rate starts at 0.0. Row a keeps its
// 0.00003, and row b, whose old rate is NULL, gets 0.00002.
TEST_F(SecuritiesDbTest, AnOlderPlatformsTableGainsTheNewRateColumnsOnceWithTheCarriedOverRate) {
  {
    // The inner block closes this connection before the pool opens the file, so the migration
    // meets an ordinary file from disk.
    auto old = sqlite::Connection::open(dir.path() / "securities.db");
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->exec(
        "CREATE TABLE platforms (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
        "transfer_fee_rate TEXT, balance TEXT DEFAULT '0.0', updated_at TEXT, note TEXT);"
        "INSERT INTO platforms (name, transfer_fee_rate) VALUES ('a', '0.00003');"
        "INSERT INTO platforms (name, transfer_fee_rate) VALUES ('b', NULL);"));
  }
  DbPool pool = open();
  ASSERT_TRUE(migrate(pool));
  EXPECT_EQ(query_rows(pool, "SELECT name, transfer_fee_rate_sh, transfer_fee_rate_sz FROM platforms ORDER BY id"),
            (std::vector<std::string>{"a|0.00003|0.0", "b|0.00002|0.0"}));

  // Changes both rates by hand before the second migration. The old column still holds 0.00003, so
  // a copy repeated at each opening would overwrite the user's 0.00001.
  ASSERT_TRUE(exec(pool, "UPDATE platforms SET transfer_fee_rate_sh = '0.00001', transfer_fee_rate_sz = '0.00004' "
                         "WHERE name = 'a'"));
  ASSERT_TRUE(migrate(pool));
  EXPECT_EQ(query_rows(pool, "SELECT transfer_fee_rate_sh, transfer_fee_rate_sz FROM platforms WHERE name = 'a'"),
            std::vector<std::string>{"0.00001|0.00004"});
}

// One new column already exists and the old rate column does not. The migration must add only what
// is missing, keep the stored 0.00007, and not try to read transfer_fee_rate.
TEST_F(SecuritiesDbTest, APlatformsTableWithoutTheOlderColumnGainsOnlyDefaults) {
  {
    auto old = sqlite::Connection::open(dir.path() / "securities.db");
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->exec("CREATE TABLE platforms (id INTEGER PRIMARY KEY, name TEXT, transfer_fee_rate_sh TEXT);"
                          "INSERT INTO platforms (name, transfer_fee_rate_sh) VALUES ('a', '0.00007');"));
  }
  DbPool pool = open();
  ASSERT_TRUE(migrate(pool));
  EXPECT_EQ(query_rows(pool, "SELECT transfer_fee_rate_sh, transfer_fee_rate_sz FROM platforms"),
            std::vector<std::string>{"0.00007|0.0"});
}

// Rows from before the change get fee_misc 0.0 and fees_given 0. No existing row has to be entered
// again.
TEST_F(SecuritiesDbTest, OlderTransactionsGainTheFeeColumnsAsComputedFees) {
  {
    auto old = sqlite::Connection::open(dir.path() / "securities.db");
    ASSERT_TRUE(old);
    // The transactions table as it stood before the statement's fees had columns of their own.
    ASSERT_TRUE(old->exec(
        "CREATE TABLE transactions (id INTEGER PRIMARY KEY AUTOINCREMENT, platform_id INTEGER NOT NULL, "
        "security_id INTEGER NOT NULL, cycle_id INTEGER, txn_date TEXT NOT NULL, txn_type TEXT NOT NULL, "
        "price TEXT NOT NULL, quantity INTEGER NOT NULL, amount TEXT NOT NULL, fee_total TEXT DEFAULT '0.0', "
        "fee_commission TEXT DEFAULT '0.0', fee_tax TEXT DEFAULT '0.0', fee_transfer TEXT DEFAULT '0.0', "
        "fee_other TEXT DEFAULT '0.0', note TEXT, related_id INTEGER) STRICT;"
        "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) "
        "VALUES (1, 1, '2024-01-02 00:00:00', 'BUY', '10', 100, '1005');"));
  }
  DbPool pool = open();
  // The second run must find both columns present. SQLite rejects ALTER TABLE ADD COLUMN for a
  // name that exists, so an unconditional addition would fail here.
  ASSERT_TRUE(migrate(pool));
  ASSERT_TRUE(migrate(pool));
  // The older table has 16 columns, numbered 0 to 15, so anything at cid 16 or later was appended
  // by the migration.
  EXPECT_EQ(query_rows(pool, "SELECT fee_misc, fees_given FROM transactions"), std::vector<std::string>{"0.0|0"});
  // Appended after related_id, where the schema text places them for a new file.
  EXPECT_EQ(query_rows(pool, "SELECT name FROM pragma_table_info('transactions') WHERE cid >= 16"),
            (std::vector<std::string>{"fee_misc", "fees_given"}));
}

// The journal keeps one entry per date, while notes exist per platform and date. On 2024-01-02 the
// note of platform 1 is taken and that of platform 2 is left out.
TEST_F(SecuritiesDbTest, OlderNotesAreCopiedIntoAnEmptyJournalFirstNoteOfADateWinning) {
  DbPool pool = open();
  ASSERT_TRUE(execute_script(pool, kSecuritiesSchema));
  ASSERT_TRUE(exec(pool,
                   "INSERT INTO performance_notes VALUES (1, '2024-01-02', 'p1 day one', '2024-01-02 20:00:00');"
                   "INSERT INTO performance_notes VALUES (2, '2024-01-02', 'p2 day one', '2024-01-02 21:00:00');"
                   "INSERT INTO performance_notes VALUES (1, '2024-01-03', 'day two', '2024-01-03 20:00:00');"));
  ASSERT_TRUE(migrate(pool));
  const char* journal = "SELECT date, title, content_md, mood_score, created_at, updated_at FROM trade_journals ORDER BY date";
  // The title and the mood score of 3 are filled in, as notes have neither. Both timestamps come
  // from the note and not from the clock, so entries keep their original time.
  EXPECT_EQ(query_rows(pool, journal),
            (std::vector<std::string>{"2024-01-02|每日交易复盘|p1 day one|3|2024-01-02 20:00:00|2024-01-02 20:00:00",
                                      "2024-01-03|每日交易复盘|day two|3|2024-01-03 20:00:00|2024-01-03 20:00:00"}));

  // A journal with any entry receives nothing; an emptied one is filled again.
  ASSERT_TRUE(exec(pool, "DELETE FROM trade_journals WHERE date = '2024-01-03'"));
  // The entry for 2024-01-03 was deleted and does not return, because the other date still makes
  // the journal non-empty. The check looks at the table as a whole, not at single dates.
  ASSERT_TRUE(migrate(pool));
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM trade_journals"), 1);
  ASSERT_TRUE(exec(pool, "DELETE FROM trade_journals"));
  ASSERT_TRUE(migrate(pool));
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM trade_journals"), 2);
}

// Copying the notes is optional work: when it fails, the migration still reports success and the
// journal stays empty. A damaged or old notes table therefore doesn't keep the database from
// opening.
TEST_F(SecuritiesDbTest, UnreadableNotesDoNotStopTheOpening) {
  {
    // An older notes table lacking the columns the copy reads.
    auto old = sqlite::Connection::open(dir.path() / "securities.db");
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->exec("CREATE TABLE performance_notes (platform_id INTEGER, date TEXT)"));
  }
  DbPool pool = open();
  EXPECT_TRUE(migrate(pool));
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM trade_journals"), 0);
}

// SH, SZ and BJ put their lower-case name before the code. Other markets return the code
// unchanged, including leading zeros, as 00700 shows.
TEST(DeriveApiCode, LowerCaseMarketPrefixOnlyForTheMainlandExchanges) {
  EXPECT_EQ(derive_api_code(Market::SH, "600000"), "sh600000");
  EXPECT_EQ(derive_api_code(Market::SZ, "000001"), "sz000001");
  EXPECT_EQ(derive_api_code(Market::BJ, "830001"), "bj830001");
  EXPECT_EQ(derive_api_code(Market::HK, "00700"), "00700");
  EXPECT_EQ(derive_api_code(Market::US, "AAPL"), "AAPL");
  EXPECT_EQ(derive_api_code(Market::Other, "X"), "X");
}

}  // namespace
}  // namespace vorlane

#include "services/ledger/cycles.hpp"

namespace vorlane {
namespace {

// A file made before the cycle's own index came keeps the older indexes on cycle_id
// (alone, or with the date but none of the figures) until it is opened once: the
// opening drops them, and the position rebuild and the newest-first list then read
// along the indexes made for them, the rebuild without a seek into the table.
TEST_F(SecuritiesDbTest, AnOlderFileLosesTheOlderCycleIndexesAndReadsAlongTheNewOnes) {
  // The schema text has only idx_transactions_psd for this table. The two old indexes are
  // therefore made by hand, to reproduce an older file.
  DbPool pool = open();
  ASSERT_TRUE(execute_script(pool, kSecuritiesSchema));
  ASSERT_TRUE(exec(pool, "CREATE INDEX idx_transactions_cycle ON transactions(cycle_id)"));
  ASSERT_TRUE(exec(pool, "CREATE INDEX idx_transactions_cycle_date ON transactions(cycle_id, txn_date, id)"));
  ASSERT_TRUE(migrate(pool));
  ASSERT_TRUE(migrate(pool));  // and again: nothing left to drop

  // After the migration both old names are gone, and idx_transactions_cycle_rows and
  // idx_transactions_date have been added.
  EXPECT_EQ(query_rows(pool, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'transactions' "
                             "ORDER BY name"),
            (std::vector<std::string>{"idx_transactions_cycle_rows", "idx_transactions_date", "idx_transactions_psd"}));
  // The whole plan is compared, so an extra step such as a sort would fail the test too. COVERING
  // means that SQLite answers from the index alone, without a look-up in the table for each row.
  EXPECT_EQ(testing::query_plan(pool, kOpenCycleRowsSql),
            std::vector<std::string>{"SEARCH transactions USING COVERING INDEX idx_transactions_cycle_rows (cycle_id=?)"});
  // Reading the date index backwards gives the newest trades first, so SQLite can stop after 50
  // rows. The plan has no temporary B-tree, which would mean sorting every trade before the first
  // is returned.
  EXPECT_EQ(testing::query_plan(pool, "SELECT t.id FROM transactions t JOIN securities s ON s.id = t.security_id "
                                      "ORDER BY t.txn_date DESC, t.id DESC LIMIT 50"),
            (std::vector<std::string>{"SCAN t USING INDEX idx_transactions_date",
                                      "SEARCH s USING INTEGER PRIMARY KEY (rowid=?)"}));
  // A look-up by cycle alone, as a sale's quantity sum and the cycle views make it.
  EXPECT_EQ(testing::query_plan(pool, "SELECT quantity FROM transactions WHERE cycle_id = ?"),
            std::vector<std::string>{"SEARCH transactions USING COVERING INDEX idx_transactions_cycle_rows (cycle_id=?)"});
  // Every figure the reads along a cycle take (the T statistics, the fees of the closed
  // cycles, the holdings' open cycles, the clearance records' sold shares) is in the index.
  EXPECT_EQ(testing::query_plan(pool, "SELECT txn_date, id, txn_type, quantity, amount, fee_total, fee_tax, price, "
                                      "platform_id, security_id FROM transactions WHERE cycle_id = ? ORDER BY "
                                      "txn_date, id"),
            std::vector<std::string>{"SEARCH transactions USING COVERING INDEX idx_transactions_cycle_rows (cycle_id=?)"});
}

// A file made before the quotes' close index gains it when opened, and the reads along
// one security's days (the replay's held spans, the holdings' trend) never seek into
// the table; today's trades are found along the txn_date index, not by a scan.
TEST_F(SecuritiesDbTest, AnOlderFileGainsTheCloseIndexAndReadsQuotesFromIt) {
  DbPool pool = open();
  ASSERT_TRUE(execute_script(pool, kSecuritiesSchema));
  // The script alone makes only idx_quotes_trade_date. The index with the close price comes from
  // the migration, which is then repeated to show that it can run on its own result.
  ASSERT_TRUE(migrate(pool));
  ASSERT_TRUE(migrate(pool));
  EXPECT_EQ(query_rows(pool, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'quotes' AND "
                             "name LIKE 'idx_%' ORDER BY name"),
            (std::vector<std::string>{"idx_quotes_security_date_close", "idx_quotes_trade_date"}));
  // And the kept close series, with the triggers that drop a series on any write of its
  // quotes.
  EXPECT_EQ(query_rows(pool, "SELECT type || ' ' || name FROM sqlite_master WHERE name LIKE 'quotes_close_series%' "
                             "ORDER BY name"),
            (std::vector<std::string>{"table quotes_close_series", "trigger quotes_close_series_after_delete",
                                      "trigger quotes_close_series_after_insert",
                                      "trigger quotes_close_series_after_update"}));
  // SQLite's plan text writes < for an inclusive upper bound as well, so this line also fits the
  // query below with its <=.
  const std::string covered =
      "SEARCH quotes USING COVERING INDEX idx_quotes_security_date_close (security_id=? AND trade_date>? AND "
      "trade_date<?)";
  EXPECT_EQ(testing::query_plan(pool, "SELECT trade_date, close FROM quotes WHERE security_id = ? AND trade_date > ? "
                                      "AND trade_date <= ? ORDER BY trade_date"),
            std::vector<std::string>{covered});
  // The replay's two reads of a held span: the last close before it, then its closes
  // handed over from inside the scan.
  EXPECT_EQ(testing::query_plan(pool, "SELECT trade_date, close FROM quotes WHERE security_id = ? AND trade_date <= ? "
                                      "ORDER BY trade_date DESC"),
            std::vector<std::string>{"SEARCH quotes USING COVERING INDEX idx_quotes_security_date_close (security_id=? "
                                     "AND trade_date<?)"});
  // visit_rows is not a built-in SQLite function. It has to be registered on the pool's
  // connections, or this statement would not even compile.
  EXPECT_EQ(testing::query_plan(pool, "SELECT visit_rows(trade_date, close) FROM quotes WHERE security_id = ? AND "
                                      "trade_date > ?"),
            std::vector<std::string>{"SEARCH quotes USING COVERING INDEX idx_quotes_security_date_close (security_id=? "
                                     "AND trade_date>?)"});
  // The newest seven closes of a security are the last seven entries of its part of the index, so
  // the read ends there and does not walk the whole history.
  EXPECT_EQ(testing::query_plan(pool, "SELECT trade_date, close FROM quotes WHERE security_id = ? ORDER BY "
                                      "trade_date DESC LIMIT 7"),
            std::vector<std::string>{"SEARCH quotes USING COVERING INDEX idx_quotes_security_date_close (security_id=?)"});
  // date(txn_date) can't use an index on txn_date, so a wider range on the bare column narrows the
  // search first. For 2024-03-01 it runs from 2024-02-29 up to, but not including, 2024-03-03, and
  // the date() comparison then picks the exact day. Rows come in date order, so sorting by id
  // takes the temporary B-tree.
  EXPECT_EQ(testing::query_plan(pool, "SELECT platform_id FROM transactions WHERE txn_date >= date(?1, '-1 day') AND "
                                      "txn_date < date(?1, '+2 days') AND date(txn_date) = date(?1) ORDER BY id"),
            (std::vector<std::string>{"SEARCH transactions USING INDEX idx_transactions_date (txn_date>? AND "
                                      "txn_date<?)",
                                      "USE TEMP B-TREE FOR ORDER BY"}));
}

}  // namespace
}  // namespace vorlane
