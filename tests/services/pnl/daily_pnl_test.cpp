#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_test_support.hpp"
#include "services/pnl/daily_pnl_replay.hpp"
#include "services/pnl/kept_books.hpp"
#include "services/quote_history/quote_rows.hpp"

namespace vorlane {
namespace {

using testing::exec;
using testing::query_rows;
using testing::query_text;

class DailyPnlTest : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    LedgerAppTest::SetUp();
    sh = security("600000");
    sz = security("000001");
  }
  void sql(const std::string& script) {
    auto done = exec(db(), script);
    ASSERT_TRUE(done) << done.error().debug_text();
  }
  std::int64_t account(const std::string& name = "券商A") { return platform(name); }
  void deposit(std::int64_t platform_id, const std::string& when, const std::string& amount,
               const std::string& type = "DEPOSIT") {
    sql(fmt::format("INSERT INTO platform_fund_flows (platform_id, flow_type, amount, occurred_at, created_at) "
                    "VALUES ({}, '{}', '{}', '{}', '{}')",
                    platform_id, type, amount, when, when));
  }
  // A stored trade with its amount as given (the replay reads only the amount).
  void trade_row(std::int64_t platform_id, std::int64_t security_id, const std::string& when, const std::string& type,
                 std::int64_t qty, const std::string& amount) {
    sql(fmt::format("INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) "
                    "VALUES ({}, {}, '{}', '{}', '0', {}, '{}')",
                    platform_id, security_id, when, type, qty, amount));
  }
  void close(std::int64_t security_id, const std::string& day, const std::string& price) {
    sql(fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '{}', '{}')", security_id, day,
                    price));
  }
  // The rows are seeded by SQL: the balances are set to what they leave first.
  Json recalc(const std::string& input) {
    testing::balances_from_ledger(db());
    return ok("recalculate_pnl", R"({"input":)" + input + "}");
  }
  std::vector<std::string> days(std::int64_t platform_id = 1) {
    return query_rows(db(), fmt::format("SELECT date, total_asset, net_inflow, daily_profit, total_profit, "
                                        "daily_return_rate, net_value FROM daily_pnl WHERE platform_id = {} ORDER BY "
                                        "date",
                                        platform_id));
  }
  std::vector<Json> progress() {
    std::vector<Json> out;
    for (const auto& [name, payload] : events.events()) {
      if (name == "task_progress") out.push_back(Json::parse(payload));
    }
    return out;
  }

  std::int64_t sh = 0;
  std::int64_t sz = 0;
};

TEST_F(DailyPnlTest, TheReplayRebuildsCashAndHoldingsFromTheLedger) {
  const std::int64_t a = account();
  deposit(a, "2024-01-01 09:00:00", "100000");
  trade_row(a, sh, "2024-01-01 10:00:00", "BUY", 1000, "10000");
  close(sh, "2024-01-01", "10");
  close(sh, "2024-01-02", "10.5");
  // Saturday's deposit is Monday's inflow; interest is profit, not inflow.
  deposit(a, "2024-01-06 12:00:00", "1000");
  deposit(a, "2024-01-08 12:00:00", "20", "interest");
  Json reply = recalc(R"({"startDate":"2024-01-01","endDate":"2024-01-08","mode":"overwrite"})");
  EXPECT_EQ(reply["successCount"], 6);
  EXPECT_EQ(reply["details"][0],
            Json::parse(R"({"date":"2024-01-01","platformId":1,"status":"success","message":"计算并写入成功"})"));
  EXPECT_EQ(days(), (std::vector<std::string>{
                        "2024-01-01|100000|100000|0|0|0|1",
                        "2024-01-02|100500.0|0|500.0|500.0|0.005|1.005",
                        "2024-01-03|100500.0|0|0.0|500.0|0|1.005",
                        "2024-01-04|100500.0|0|0.0|500.0|0|1.005",
                        "2024-01-05|100500.0|0|0.0|500.0|0|1.005",
                        "2024-01-08|101520.0|1000|20.0|520.0|0.0001970443|1.0051980295",
                    }));

  // A later start keeps the profit and net value of the day before, the asset from the
  // ledger. A Monday start replays the weekend before it too, so Saturday's deposit is
  // still Monday's inflow, as in the replay from the first day.
  sql("UPDATE daily_pnl SET total_asset = '1', total_profit = '7', net_value = '2' WHERE date = '2024-01-05'");
  recalc(R"({"startDate":"2024-01-08","endDate":"2024-01-08","mode":"overwrite"})");
  EXPECT_EQ(days().back(), "2024-01-08|101520.0|1000|20.0|27.0|0.0001970443|2.0003940886");
}

// A day's market value is rounded to 6 places after each holding and keeps the places
// of its closes: the days are valued exactly as holdings_market_value values the book,
// with closes of more places and with products beyond the decimal's mantissa too.
TEST_F(DailyPnlTest, EachDayIsValuedAsTheBookIsWhateverThePlacesOfItsCloses) {
  struct Case {
    const char* sh_close;
    std::int64_t sh_qty;
    const char* sz_close;
    std::int64_t sz_qty;
  };
  const Case cases[] = {
      {"10.5", 100, "3.25", 300},                          // the larger scale of the two
      {"10", 100, "3", 300},                               // no places
      {"1.23456789", 3, "2.0000005", 7},                   // each product rounded to 6 places
      {"8000000000000.00", 100'000'000'000'000, "0.01", 1},  // a product rounded to fit
      {"0", 5, "0.000", 5},                                // zero keeps its places
  };
  const std::int64_t a = account();
  deposit(a, "2024-01-01 09:00:00", "1000");
  for (const auto& c : cases) {
    sql("DELETE FROM quotes; DELETE FROM transactions; DELETE FROM daily_pnl;");
    trade_row(a, sh, "2024-01-01 10:00:00", "BUY", c.sh_qty, "100");
    trade_row(a, sz, "2024-01-01 10:00:00", "BUY", c.sz_qty, "100");
    close(sh, "2024-01-01", c.sh_close);
    close(sz, "2024-01-01", c.sz_close);
    recalc(R"({"startDate":"2024-01-01","endDate":"2024-01-01","mode":"overwrite"})");

    PnlBook book;
    book.holdings = {{sh, c.sh_qty}, {sz, c.sz_qty}};
    book.closes = {{sh, *Decimal::parse(c.sh_close)}, {sz, *Decimal::parse(c.sz_close)}};
    auto market = holdings_market_value(book);
    ASSERT_TRUE(market) << c.sh_close;
    auto asset = *Decimal::parse("800") + *market;
    ASSERT_TRUE(asset);
    EXPECT_EQ(query_text(db(), "SELECT total_asset FROM daily_pnl"), asset->round_dp(6).to_string()) << c.sh_close;
  }
}

TEST_F(DailyPnlTest, FillModeKeepsStoredDaysAndMeasuresTheNextAgainstThem) {
  const std::int64_t a = account();
  deposit(a, "2024-01-01 09:00:00", "1000");
  sql("INSERT INTO daily_pnl (date, platform_id, total_asset, daily_profit, total_profit, net_value) "
      "VALUES ('2024-01-02', 1, '900', '-100', '-100', '0.9')");
  // Not trimmed: a blank after the word is fill mode.
  Json reply = recalc(R"({"startDate":"2024-01-01","endDate":"2024-01-03","mode":"overwrite "})");
  EXPECT_EQ(reply["skippedCount"], 1);
  EXPECT_EQ(reply["details"][1]["message"], "已有快照，按仅补缺失模式跳过");
  EXPECT_EQ(days(), (std::vector<std::string>{"2024-01-01|1000|1000|0|0|0|1", "2024-01-02|900|0.0|-100|-100|0.0|0.9",
                                              "2024-01-03|1000|0|100|0|0.1111111111|1.0000000000"}));
  // Letter case does not matter: every day rewritten.
  EXPECT_EQ(recalc(R"({"mode":"OverWrite","endDate":"2024-01-03"})")["successCount"], 3);
  EXPECT_EQ(days()[1], "2024-01-02|1000|0|0|0|0|1");
}

TEST_F(DailyPnlTest, AFailedDayIsReportedAndTheNextIsMeasuredAgainstTheDayBefore) {
  const std::int64_t a = account();
  deposit(a, "2024-01-01 09:00:00", "1000");
  deposit(a, "2024-01-02 09:00:00", "500", "INTEREST");
  sql("CREATE TRIGGER refuse_day BEFORE INSERT ON daily_pnl WHEN NEW.date = '2024-01-02' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Json reply = recalc(R"({"endDate":"2024-01-03","mode":"overwrite"})");
  EXPECT_EQ(reply["failCount"], 1);
  EXPECT_EQ(reply["details"][1]["status"], "failed");
  EXPECT_EQ(days(), (std::vector<std::string>{"2024-01-01|1000|1000|0|0|0|1", "2024-01-03|1500|0|500|500|0.5|1.5"}));
}

TEST_F(DailyPnlTest, TheEndDateTakesALivePriceOnlyWhenRefreshedThatDayAfterTheClose) {
  struct Case {
    const char* updated_at;
    std::vector<std::string> quotes;
  };
  const Case cases[] = {
      {"2024-01-03 15:30:00", {"2024-01-03|10|11|10|11|NULL"}},
      {"2024-01-03 14:59:59", {}},  // intraday
      {"2024-01-04 15:30:00", {}},  // a later day's price is no close of the end date
      {"bad", {}},
  };
  const std::int64_t a = account();
  trade_row(a, sh, "2024-01-02 10:00:00", "BUY", 100, "1000");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updated_at);
    sql("DELETE FROM quotes");
    sql(fmt::format("UPDATE securities SET current_price = '11', prev_close = '10', updated_at = '{}' WHERE id = {}",
                    c.updated_at, sh));
    recalc(R"({"startDate":"2024-01-02","endDate":"2024-01-03","mode":"overwrite"})");
    EXPECT_EQ(query_rows(db(), "SELECT trade_date, open, high, low, close, volume FROM quotes"), c.quotes);
  }
}

// A replay keeps each held security's closes as one series and reads them from it next
// time; every write of the quotes at or before the series' last day drops it, by
// whatever statement, so each replay's rows are those of a replay from the quotes alone.
TEST_F(DailyPnlTest, TheKeptCloseSeriesFollowsEveryWriteOfTheQuotes) {
  const std::int64_t a = account();
  deposit(a, "2024-01-01 09:00:00", "10000");
  trade_row(a, sh, "2024-01-01 10:00:00", "BUY", 100, "1000");
  trade_row(a, sz, "2024-01-01 10:00:00", "BUY", 200, "1000");
  for (int d = 1; d <= 10; ++d) {
    close(sh, fmt::format("2024-01-{:02}", d), fmt::format("10.{}", d));
    close(sz, fmt::format("2024-01-{:02}", d), fmt::format("5.{:02}", d * 3));
  }
  const auto range = [](const char* end) {
    return fmt::format(R"({{"startDate":"2024-01-01","endDate":"{}","mode":"overwrite"}})", end);
  };
  const std::string kSeries = "SELECT security_id || ' ' || through_date FROM quotes_close_series ORDER BY 1";
  const auto has_series = [&](std::int64_t id) {
    return query_text(db(), fmt::format("SELECT COUNT(*) FROM quotes_close_series WHERE security_id = {}", id)) == "1";
  };
  // The rows from the kept series, then those of a replay that reads the quotes alone.
  const auto replayed = [&](const std::string& input) {
    recalc(input);
    const auto kept = days();
    sql("DELETE FROM quotes_close_series");
    recalc(input);
    EXPECT_EQ(kept, days()) << "the rows from the kept series differ from those read from the quotes";
  };
  recalc(range("2024-01-10"));
  ASSERT_EQ(query_rows(db(), kSeries),
            (std::vector<std::string>{fmt::format("{} 2024-01-10", sh), fmt::format("{} 2024-01-10", sz)}));

  struct Case {
    const char* what;
    std::string sql;
    bool kept;  // whether sh's series outlives the write
  };
  const auto sh_sql = [&](const char* text) { return fmt::format(fmt::runtime(text), sh); };
  const Case cases[] = {
      {"a later close", sh_sql("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '2024-01-11', '11.5')"), true},
      {"the same close written again", sh_sql("UPDATE quotes SET close = '10.3', volume = 7 WHERE security_id = {} AND trade_date = '2024-01-03'"), true},
      {"a close changed", sh_sql("UPDATE quotes SET close = '9.99' WHERE security_id = {} AND trade_date = '2024-01-03'"), false},
      {"an upsert that changes a close", sh_sql("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '2024-01-04', '8') ON CONFLICT(security_id, trade_date) DO UPDATE SET close = excluded.close"), false},
      {"a close deleted", sh_sql("DELETE FROM quotes WHERE security_id = {} AND trade_date = '2024-01-05'"), false},
      {"an earlier close filled in", sh_sql("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '2024-01-05', '10.05')"), false},
      {"a close moved to another day", sh_sql("UPDATE quotes SET trade_date = '2023-12-29' WHERE security_id = {} AND trade_date = '2024-01-07'"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sql(c.sql);
    EXPECT_EQ(has_series(sh), c.kept);
    EXPECT_TRUE(has_series(sz)) << "another security's series is not touched";
    replayed(range("2024-01-10"));
  }

  // Closes settled after the series are read from the quotes until there are more than
  // a quarter year of them; then the series is made again through the last of them.
  for (std::chrono::local_days day(std::chrono::year{2024} / 1 / 11); day <= std::chrono::local_days(std::chrono::year{2024} / 3 / 31); day += std::chrono::days(1)) {
    if (day_text(day) != "2024-01-11") close(sh, day_text(day), "11");
    close(sz, day_text(day), "6");
  }
  EXPECT_EQ(query_rows(db(), kSeries),
            (std::vector<std::string>{fmt::format("{} 2024-01-11", sh), fmt::format("{} 2024-01-10", sz)}));
  recalc(range("2024-03-31"));
  EXPECT_EQ(query_rows(db(), kSeries),
            (std::vector<std::string>{fmt::format("{} 2024-03-31", sh), fmt::format("{} 2024-03-31", sz)}));
  replayed(range("2024-03-31"));

  // A close the series cannot hold keeps none for its security, and where it is held
  // the account fails as it always has.
  sql(fmt::format("UPDATE quotes SET close = 'n/a' WHERE security_id = {} AND trade_date = '2024-01-08'", sz));
  EXPECT_FALSE(call("recalculate_pnl", R"({"input":)" + range("2024-03-31") + "}").ok);
  EXPECT_EQ(query_rows(db(), kSeries), std::vector<std::string>{fmt::format("{} 2024-03-31", sh)});
}

// A series runs through its last row's date text as stored, whether that row's date is a
// date or not and however long its text, so a later close leaves it standing and an
// earlier one drops it.
TEST_F(DailyPnlTest, AKeptSeriesRunsThroughTheLastDateTextAsStored) {
  const std::int64_t a = account();
  deposit(a, "2024-01-01 09:00:00", "10000");
  trade_row(a, sh, "2024-01-01 10:00:00", "BUY", 100, "1000");
  trade_row(a, sz, "2024-01-01 10:00:00", "BUY", 100, "1000");
  for (int d = 1; d <= 3; ++d) {
    close(sh, fmt::format("2024-01-{:02}", d), fmt::format("10.{}", d));
    close(sz, fmt::format("2024-01-{:02}", d), fmt::format("5.{}", d));
  }
  const std::string long_text = "2024-01-03 as written by an importer of an older version";
  close(sh, long_text, "10.9");
  close(sz, "2024-01-03 late", "5.9");
  const std::string input = R"({"startDate":"2024-01-01","endDate":"2024-01-03","mode":"overwrite"})";
  recalc(input);
  const auto first = days(a);
  const std::string kSeries = "SELECT security_id || '|' || through_date FROM quotes_close_series ORDER BY 1";
  ASSERT_EQ(query_rows(db(), kSeries), (std::vector<std::string>{fmt::format("{}|{}", sh, long_text),
                                                                 fmt::format("{}|2024-01-03 late", sz)}));
  recalc(input);
  EXPECT_EQ(days(a), first) << "the rows from the kept series differ from those read from the quotes";
  close(sh, "2024-01-04", "11");
  close(sz, "2024-01-03 earlier", "5");
  EXPECT_EQ(query_rows(db(), kSeries), std::vector<std::string>{fmt::format("{}|{}", sh, long_text)});
}

TEST(QuoteRows, UpsertOpensAtThePreviousCloseAndKeepsTheVolume) {
  testing::TempDir dir;
  auto pool = DbPool::open(dir.path() / "q.db");
  ASSERT_TRUE(pool);
  ASSERT_TRUE(exec(*pool, "CREATE TABLE quotes (security_id INTEGER, trade_date TEXT, open TEXT, high TEXT, low TEXT, "
                          "close TEXT NOT NULL, volume INTEGER, PRIMARY KEY (security_id, trade_date)); "
                          "INSERT INTO quotes VALUES (2, '2024-01-03', '1', '1', '1', '1', 500)"));
  const QuoteRowItem items[] = {
      {*Decimal::parse("10.12345"), 1, *Decimal::parse("10.5")},  // falls: open above close
      {*Decimal::parse("9"), 2, Decimal()},                       // no previous close: opens at the close
      {Decimal(), 3, *Decimal::parse("5")},                       // no price: nothing written
  };
  ASSERT_TRUE(upsert_quote_row(*pool, "2024-01-03", items));
  EXPECT_EQ(query_rows(*pool, "SELECT * FROM quotes ORDER BY security_id"),
            (std::vector<std::string>{"1|2024-01-03|10.5|10.5|10.1234|10.1234|NULL", "2|2024-01-03|9|9|9|9|500"}));
}

TEST(DailyPnlBook, TypeTextsInAnyCaseMoveCashAndShares) {
  struct Case {
    const char* type;
    const char* delta;
  };
  const Case flows[] = {{"deposit", "5"},  {"Interest", "5"},     {"DIVIDEND", "5"},      {"otherincome", "5"},
                        {"OTHER_INCOME", "5"}, {"withdraw", "-5"}, {"tax", "-5"},          {"OtherExpense", "-5"},
                        {"other_expense", "-5"}, {"", "0"},         {"TRANSFER", "0"}};
  for (const auto& c : flows) EXPECT_EQ(fund_flow_cash_delta(c.type, Decimal::from_i64(5)), *Decimal::parse(c.delta)) << c.type;

  PnlBook book;
  auto apply = [&](const char* type, std::int64_t qty, const char* amount) {
    ReplayTradeRow row;
    row.security_id = 7;
    row.txn_type = type;
    row.quantity = qty;
    row.amount = *Decimal::parse(amount);
    ASSERT_TRUE(apply_transaction_to_book(book, row));
  };
  apply("buy", 100, "1000");
  apply("DIVIDEND_STOCK", 10, "0");
  apply("dividendstock", 10, "0");
  apply("Dividend", 0, "12.5");
  book.closes[7] = *Decimal::parse("2.5");
  EXPECT_EQ(book.holdings.at(7), 120);
  EXPECT_EQ(holdings_market_value(book)->to_string(), "300.0");
  apply("sell", 120, "240");
  apply("HOLD", 5, "99");
  EXPECT_TRUE(book.holdings.empty());
  EXPECT_EQ(book.cash.to_string(), "-747.5");
  apply("SELL", 10, "20");  // selling what is not held moves the cash only
  EXPECT_TRUE(book.holdings.empty());

  ReplayTradeRow huge;
  huge.security_id = 8;
  huge.txn_type = "BUY";
  huge.quantity = INT64_MAX;
  ASSERT_TRUE(apply_transaction_to_book(book, huge));
  EXPECT_EQ(apply_transaction_to_book(book, huge).error().kind(), AppError::Kind::Analysis);
}

TEST_F(DailyPnlTest, TheRunChecksItsRangeAndReportsProgressPerDay) {
  EXPECT_EQ(call("recalculate_pnl", R"({"input":{"startDate":"2024-01-05","endDate":"2024-01-04"}})"),
            (Reply{false, R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 开始日期不能晚于结束日期","message":"参数错误"})"}));
  // No account at all: nothing measured, nothing sent.
  EXPECT_EQ(call("recalculate_pnl", R"({"input":{}})"),
            (Reply{true, R"({"successCount":0,"failCount":0,"skippedCount":0,"elapsedMs":0,"details":[]})"}));
  for (const char* bad : {"2024/05/06", "2024-02-30"}) {
    EXPECT_EQ(call("recalculate_pnl", fmt::format(R"({{"input":{{"startDate":" {} ","endDate":"x"}}}})", bad)),
              (Reply{false, fmt::format(R"({{"code":"DATE_PARSE_ERROR","detail":"时间解析失败: {}","message":"时间解析失败"}})",
                                        bad)}));
  }
  EXPECT_FALSE(call("recalculate_pnl", "{}").ok);
  EXPECT_TRUE(progress().empty());

  const std::int64_t a = account("A");
  const std::int64_t b = account("B");
  const std::int64_t idle = account("C");
  deposit(b, "2024-01-10 09:00:00", "100");
  deposit(a, "2024-01-15 09:00:00", "100");
  // An account without activity: counts 0, no event.
  Json quiet = recalc(fmt::format(R"({{"platformId":{},"startDate":"  "}})", idle));
  EXPECT_EQ(quiet["details"], Json::array());
  EXPECT_TRUE(progress().empty());

  // Each account from its own first activity (B 01-10, A 01-15), weekdays only: 10 + 7
  // days; the idle account has none.
  Json reply = recalc(R"({"startDate":"2024-01-01","endDate":"2024-01-23"})");
  EXPECT_EQ(reply["successCount"], 17);
  EXPECT_EQ(reply["details"][0]["date"], "2024-01-15");
  EXPECT_EQ(reply["details"][7]["date"], "2024-01-10");
  const auto sent = progress();
  ASSERT_EQ(sent.size(), 19u);
  EXPECT_EQ(sent.front(), Json::parse(R"({"task":"analysis_recalculate","phase":"load","current":0,"total":17,)"
                                      R"("progress":0,"message":"开始加载重算数据"})"));
  EXPECT_EQ(sent[1]["message"], fmt::format("平台 {} 日期 2024-01-15 success", a));
  EXPECT_EQ(sent[17]["current"], 17);
  EXPECT_EQ(sent.back(), Json::parse(R"({"task":"analysis_recalculate","phase":"finish","current":17,"total":17,)"
                                     R"("progress":100,"message":"重算任务完成"})"));
  (void)b;
}

TEST_F(DailyPnlTest, ALongRunSendsAReplayEventPerPercentAndForEachAccountsLastDay) {
  const std::int64_t a = account("A");
  const std::int64_t b = account("B");
  deposit(a, "2023-01-02 09:00:00", "100");
  deposit(b, "2023-01-02 09:00:00", "100");
  Json reply = recalc(R"({"startDate":"2023-01-02","endDate":"2024-03-29","mode":"overwrite"})");
  const std::int64_t total = reply["successCount"].get<std::int64_t>();
  ASSERT_EQ(total, 2 * 325);
  EXPECT_EQ(reply["details"].size(), static_cast<std::size_t>(total));

  const auto sent = progress();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.front()["phase"], "load");
  EXPECT_EQ(sent.back(), Json::parse(fmt::format(R"({{"task":"analysis_recalculate","phase":"finish","current":{0},)"
                                                 R"("total":{0},"progress":100,"message":"重算任务完成"}})",
                                                 total)));
  std::vector<std::int64_t> percents;
  std::int64_t last_current = 0;
  for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
    ASSERT_EQ(sent[i]["phase"], "replay") << i;
    EXPECT_GT(sent[i]["current"].get<std::int64_t>(), last_current) << i;
    last_current = sent[i]["current"].get<std::int64_t>();
    percents.push_back(sent[i]["progress"].get<std::int64_t>());
  }
  // Every whole percent once, and each account's last day as well (50 and 100 again).
  std::vector<std::int64_t> expected;
  for (std::int64_t p = 0; p <= 100; ++p) expected.push_back(p);
  expected.insert(expected.begin() + 51, 50);
  expected.push_back(100);
  EXPECT_EQ(percents, expected);
  const auto first_end = std::find_if(sent.begin(), sent.end(), [](const Json& e) { return e["current"] == 325; });
  ASSERT_NE(first_end, sent.end());
  EXPECT_EQ((*first_end)["message"], fmt::format("平台 {} 日期 2024-03-29 success", a));
  EXPECT_EQ(sent[sent.size() - 2]["message"], fmt::format("平台 {} 日期 2024-03-29 success", b));
}

TEST_F(DailyPnlTest, RunsStartedTogetherAreServedInArrivalOrderOneWholeRunAtATime) {
  const std::int64_t a = account("A");
  const std::int64_t b = account("B");
  deposit(a, "2024-01-02 09:00:00", "100");
  deposit(b, "2024-01-02 09:00:00", "100");
  // The days were settled: each run replays its own account alone.
  sql("INSERT INTO market_settlement_log (trade_date, settled_at, updated_count, reason) VALUES ('2024-02-01', "
      "'2024-02-01 16:00:00', 0, 'flushed')");
  state->recalculation_lock.lock();
  auto first = std::async(std::launch::async, [&] {
    return call("recalculate_pnl", fmt::format(R"({{"input":{{"platformId":{},"endDate":"2024-02-01"}}}})", a));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto second = std::async(std::launch::async, [&] {
    return call("recalculate_pnl", fmt::format(R"({{"input":{{"platformId":{},"endDate":"2024-02-01"}}}})", b));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(progress().empty());
  state->recalculation_lock.unlock();
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);

  const auto sent = progress();
  ASSERT_EQ(sent.size(), 2u * (23 + 2));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const bool first_run = i < sent.size() / 2;
    const std::size_t at = i % (sent.size() / 2);
    EXPECT_EQ(sent[i]["phase"], at == 0 ? "load" : at == 24 ? "finish" : "replay") << i;
    if (sent[i]["phase"] == "replay") {
      EXPECT_EQ(sent[i]["message"].get<std::string>().rfind(fmt::format("平台 {} ", first_run ? a : b), 0), 0u) << i;
    }
  }
}


// Four months of an account, with closes on every weekday: trades of two securities, a
// deposit, a balance edit and a trade amount below the fen, all before the books the
// replay keeps.
class KeptBooksTest : public DailyPnlTest {
 protected:
  void SetUp() override {
    DailyPnlTest::SetUp();
    a = account();
    deposit(a, "2024-01-02 09:00:00", "100000");
    trade_row(a, sh, "2024-01-03 10:00:00", "BUY", 1000, "10000.005");
    trade_row(a, sz, "2024-01-15 10:00:00", "BUY", 2000, "24000");
    trade_row(a, sh, "2024-02-05 10:00:00", "SELL", 400, "4410");
    trade_row(a, sz, "2024-03-04 10:00:00", "SELL", 2000, "25000");
    sql("INSERT INTO platform_balance_edits (platform_id, edited_on, change) VALUES (1, '2024-02-20', '350')");
    std::string closes;
    int k = 0;
    for (auto d = std::chrono::local_days(std::chrono::year(2024) / 1 / 1);
         d <= std::chrono::local_days(std::chrono::year(2024) / 4 / 30); d += std::chrono::days(1), ++k) {
      const std::chrono::weekday wd(d);
      if (wd == std::chrono::Saturday || wd == std::chrono::Sunday) continue;
      closes += fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({0}, '{2}', '{3}'), ({1}, "
                            "'{2}', '{4}');",
                            sh, sz, day_text(d), 10 + (k % 7) * 0.25, 12 - (k % 5) * 0.125);
    }
    sql(closes);
  }
  Json overwrite(const std::string& from, bool keep_balance = false) {
    const std::string input = R"({"startDate":")" + from + R"(","endDate":"2024-04-30","mode":"overwrite"})";
    if (!keep_balance) testing::balances_from_ledger(db());
    return ok("recalculate_pnl", R"({"input":)" + input + "}");
  }
  std::vector<std::string> books() {
    return query_rows(db(), "SELECT date || ' ' || month_end FROM daily_pnl_books WHERE platform_id = 1 ORDER BY date");
  }
  // The rows a replay of the whole ledger writes, without any book.
  std::vector<std::string> replayed_whole(bool keep_balance = false) {
    sql("DELETE FROM daily_pnl_books; DELETE FROM daily_pnl");
    overwrite("2024-01-01", keep_balance);
    return days(a);
  }
  std::int64_t a = 0;
};

// A replay writes a book at each month's last weekday and on the day before its last;
// a change drops those from its day on, and the replay after it starts from the last
// one before and writes what a replay from the first trade writes.
TEST_F(KeptBooksTest, AReplayFromABookWritesWhatAReplayFromTheFirstTradeWrites) {
  overwrite("2024-01-01");
  EXPECT_EQ(books(), (std::vector<std::string>{"2024-01-31 1", "2024-02-29 1", "2024-03-29 1", "2024-04-29 0",
                                               "2024-04-30 1"}));
  EXPECT_EQ(query_text(db(), "SELECT cash || ' ' || first_activity || ' ' || shares FROM daily_pnl_books WHERE date "
                             "= '2024-02-29'"),
            fmt::format("70410.00 2024-01-02 {}:600,{}:2000", sh, sz));

  trade_row(a, sh, "2024-04-10 10:00:00", "BUY", 300, "3150");
  EXPECT_EQ(books(), (std::vector<std::string>{"2024-01-31 1", "2024-02-29 1", "2024-03-29 1"}));
  overwrite("2024-04-10");
  const auto from_book = days(a);
  EXPECT_EQ(books(), (std::vector<std::string>{"2024-01-31 1", "2024-02-29 1", "2024-03-29 1", "2024-04-29 0",
                                               "2024-04-30 1"}));
  const auto whole = replayed_whole();
  ASSERT_EQ(from_book.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(from_book[i], whole[i]);

  // What the book holds is what the replay starts from: an entry before it changed
  // behind the triggers' back is not read again.
  overwrite("2024-01-01");
  sql("DROP TRIGGER transactions_books_after_update; UPDATE transactions SET amount = '9000' WHERE txn_date = "
      "'2024-01-03 10:00:00'");
  overwrite("2024-04-22", true);
  EXPECT_EQ(days(a), from_book);
}

// The ledger must agree with the book for the replay to start there: a balance set
// outside the ledger, or a move below the fen after the book, replays the whole ledger
// (and a disagreeing book goes).
TEST_F(KeptBooksTest, ALedgerThatDisagreesWithTheBookIsReplayedWhole) {
  struct Case {
    const char* what;
    const char* change;
  };
  for (const Case& c : {Case{"a balance set outside the ledger", "UPDATE platforms SET balance = balance + 500"},
                        Case{"a flow below the fen after the book",
                             "INSERT INTO platform_fund_flows (platform_id, flow_type, amount, occurred_at, "
                             "created_at) VALUES (1, 'DEPOSIT', '0.004', '2024-04-12 09:00:00', '2024-04-12')"}}) {
    SCOPED_TRACE(c.what);
    sql("DELETE FROM platform_fund_flows WHERE amount = '0.004'");
    overwrite("2024-01-01");
    sql(c.change);
    overwrite("2024-04-15", true);
    const auto from_book = days(a);
    // The disagreeing books are gone, and those made again from the start on stand.
    EXPECT_EQ(books(), (std::vector<std::string>{"2024-04-29 0", "2024-04-30 1"}));
    // The same replay over the same earlier rows without any book.
    sql("DELETE FROM daily_pnl_books; DELETE FROM daily_pnl WHERE date >= '2024-04-15'");
    overwrite("2024-04-15", true);
    EXPECT_EQ(from_book, days(a));
  }
}

// A write of an entry the replay reads drops the account's books from its day on, both
// days for an update that moves it, all of them for a date not in the stored form; a
// write of another account or of a column the replay does not read keeps them.
TEST_F(KeptBooksTest, TheLedgerTriggersDropTheBooksAChangeMakesStale) {
  const std::int64_t b = account("券商B");
  struct Case {
    std::string change;
    std::vector<std::string> kept;  // of the first account
    bool other_kept = true;
  };
  const std::vector<std::string> all{"2024-01-31", "2024-02-29", "2024-03-29"};
  const std::vector<Case> cases{
      {"INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) VALUES (1, 1, "
       "'2024-02-29 15:00:00', 'BUY', '1', 1, '1')",
       {"2024-01-31"}},
      {"DELETE FROM transactions WHERE txn_date = '2024-03-04 10:00:00'", {"2024-01-31", "2024-02-29"}},
      {"UPDATE transactions SET txn_date = '2024-03-30 10:00:00' WHERE txn_date = '2024-02-05 10:00:00'",
       {"2024-01-31"}},
      {"UPDATE transactions SET note = 'n', fee_total = '3' WHERE txn_date = '2024-01-03 10:00:00'", all},
      {"UPDATE transactions SET txn_date = '2024-03-05T10:00:00' WHERE txn_date = '2024-03-04 10:00:00'", {}},
      {"INSERT INTO platform_fund_flows (platform_id, flow_type, amount, occurred_at, created_at) VALUES (1, "
       "'WITHDRAW', '5', '2024-03-01 09:00:00', 'x')",
       {"2024-01-31", "2024-02-29"}},
      {"UPDATE platform_fund_flows SET amount = '1' WHERE platform_id = 1", {}},
      {"UPDATE platform_fund_flows SET note = 'n' WHERE platform_id = 1", all},
      {"UPDATE platform_balance_edits SET change = '1' WHERE platform_id = 1", {"2024-01-31"}},
      {"INSERT INTO platform_balance_edits (platform_id, edited_on, change) VALUES (1, '2024-3-1', '1')", {}},
      {fmt::format("INSERT INTO platform_fund_flows (platform_id, flow_type, amount, occurred_at, created_at) VALUES "
                   "({}, 'DEPOSIT', '5', '2024-01-01 09:00:00', 'x')",
                   b),
       all, false},
      {fmt::format("DELETE FROM platforms WHERE id = {}", b), all, false},
  };
  // Each change on one connection, undone after its look.
  auto lease = db().acquire();
  ASSERT_TRUE(lease);
  sqlite::Connection& conn = **lease;
  auto rows = [&](const std::string& query) {
    std::vector<std::string> out;
    auto stmt = conn.prepare(query);
    EXPECT_TRUE(stmt);
    while (stmt && stmt->step().value_or(sqlite::Step::Done) == sqlite::Step::Row) {
      out.emplace_back(stmt->column_text(0));
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    std::string seed = "BEGIN; DELETE FROM daily_pnl_books;";
    for (const auto& day : all) {
      seed += fmt::format("INSERT INTO daily_pnl_books VALUES (1, '{0}', 1, '0', '2024-01-02', ''), ({1}, '{0}', 1, "
                          "'0', '2024-01-02', '');",
                          day, b);
    }
    ASSERT_TRUE(conn.exec(seed + c.change));
    EXPECT_EQ(rows("SELECT date FROM daily_pnl_books WHERE platform_id = 1 ORDER BY date"), c.kept);
    EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM daily_pnl_books WHERE platform_id = {}", b)),
              std::vector<std::string>{c.other_kept ? "3" : "0"});
    ASSERT_TRUE(conn.exec("ROLLBACK"));
  }
}

TEST(KeptBookShares, TextReadsBackAndRefusesAnyOther) {
  const std::vector<KeptShares> shares{{3, 0}, {17, 1200}, {900, 5}};
  EXPECT_EQ(shares_text(shares), "3:0,17:1200,900:5");
  const auto back = read_shares_text("3:0,17:1200,900:5");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ((*back)[1].security_id, 17);
  EXPECT_EQ((*back)[1].shares, 1200);
  EXPECT_TRUE(read_shares_text("") && read_shares_text("")->empty());
  for (const char* bad : {"3:0,", "3:", ":5", "3:-1", "5:1,3:1", "3:1,3:2", "3:1;4:2", "x:1", "3:1 "}) {
    EXPECT_FALSE(read_shares_text(bad)) << bad;
  }
}

}  // namespace
}  // namespace vorlane
