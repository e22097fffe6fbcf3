/*
 * Checks how missing daily bars are found and filled in: the latest date in the database gives the
 * end of the known data, and the repair fetches the days after it and then archives the cached
 * previous close. The fixture gives each test its own database, price cache, fixed clock and log,
 * and passes them to the repair through a QuoteRepairEnv. Date rules are checked directly, while
 * the repair runs once against a local server and once against a port that refuses connections.
 * Rows in the quotes table and logged lines are the evidence.
 */
#include "services/market_data/recent_days_repair.hpp"

#include <gtest/gtest.h>

#include "db/securities_db.hpp"
#include "db/securities_schema.hpp"
#include "db/storage_test_support.hpp"
#include "services/net/loopback_server.hpp"
#include "services/quote_history/kline_history.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

using namespace std::chrono;
using testing::query_text;

// Turns a local date and hour at UTC+8 into a system time: 2024-06-06 at 9 h becomes 01:00 UTC on
// the same day.
system_clock::time_point cst(year_month_day date, hours h) { return sys_days{date} + h - hours{8}; }

class RecentDaysRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    // This record lives outside the fixture, so misses noted by one test would otherwise carry
    // over into the next.
    history_miss_times().clear();
    auto opened = DbPool::open(dir_ / "securities.db");
    ASSERT_TRUE(opened.has_value());
    pool_.emplace(std::move(*opened));
    exec(std::string(kSecuritiesSchema));
    ASSERT_TRUE(pool_->with_connection([](sqlite::Connection& conn) { return create_later_securities_schema(conn); }));
    // Both securities are held, but only 600000 is ever expected to get bars or log lines. AAPL is
    // there to show that a held US security adds neither.
    exec("INSERT INTO platforms (id, name) VALUES (1, 'A');"
         "INSERT INTO securities (id, code, name, market, sec_type) VALUES (1, '600000', 'a', 'SH', 'STOCK'),"
         " (2, 'AAPL', 'b', 'US', 'STOCK');"
         "INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (1, 1, 100, '10'), (1, 2, 1, '1')");
  }
  // A failed assertion here leaves only exec, not the calling test, so the SQL is added to the
  // message to show which script broke.
  void exec(const std::string& sql) { ASSERT_TRUE(execute_script(*pool_, sql).has_value()) << sql; }

  // Also sets the shared clock to `at`. The callbacks capture the fixture, so the returned env
  // must not outlive it. By default the price refresh succeeds and puts a current price of 10.9
  // and a previous close of 10.7 for security 1 into the cache, which is where an archived bar
  // takes its value from.
  QuoteRepairEnv env(system_clock::time_point at, std::string kline_base) {
    clock_.set(at);
    QuoteRepairEnv e;
    e.securities_pool = [this] { return *pool_; };
    e.refresh_held_prices = [this]() -> Result<std::uint64_t> {
      const RealtimeQuote quote{1, "600000", *Decimal::parse("10.9"), *Decimal::parse("10.7")};
      cache_->update(std::span(&quote, 1));
      return 1;
    };
    e.cache = cache_;
    e.clock = &clock_;
    e.holiday_pause_dates = {"2024-06-10"};
    e.kline_base = std::move(kline_base);
    e.log = [this](std::string_view line) { lines_.emplace_back(line); };
    return e;
  }

  // First among the members, so it is destroyed last, after the pool that has its database open in
  // this directory.
  testing::TempDir dir_;
  std::optional<DbPool> pool_;
  FixedClock clock_{system_clock::time_point{}};
  LivePriceCacheHandle cache_ = std::make_shared<LivePriceCache>();
  std::vector<std::string> lines_;
};

TEST_F(RecentDaysRepair, FreshnessIsTheLatestOfItsDatesAndIgnoresNonDates) {
  // There are two layers here: the star unwraps the Result, and the nullopt inside it means that
  // the query worked but no table holds a date yet.
  EXPECT_EQ(*load_data_freshness(*pool_), std::nullopt);
  exec("INSERT INTO quotes (security_id, trade_date, close) VALUES (1, '2024-06-03', '1'), (1, 'garbage', '1');"
       "INSERT INTO market_settlement_log (trade_date, settled_at, updated_count, reason) VALUES "
       "('2024-06-04', '2024-06-04 16:00:00', 0, 'flushed');"
       "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) VALUES "
       "(1, 1, '2024-06-05 10:00:00', 'BUY', '1', 1, '1')");
  // MAX of the quotes is the text 'garbage': no date, the others decide.
  EXPECT_EQ(*query_max_date(*pool_, "SELECT MAX(trade_date) FROM quotes"), std::nullopt);
  // The transaction of 06-05 wins over the settlement of 06-04, and its time of day is dropped.
  // Each step below adds a later date from one more source, so a source left out of the maximum
  // would show at once.
  EXPECT_EQ(*load_data_freshness(*pool_), year_month_day{2024y / 6 / 5});
  exec("UPDATE securities SET current_price = '2', updated_at = '2024-06-06 15:00:00' WHERE id = 1");
  EXPECT_EQ(*load_data_freshness(*pool_), year_month_day{2024y / 6 / 6});
  // The day an account's balance was set, as for one opened with money and nothing else.
  exec("INSERT INTO platform_balance_edits (platform_id, edited_on, change) VALUES (1, '2024-06-07', '0')");
  EXPECT_EQ(*load_data_freshness(*pool_), year_month_day{2024y / 6 / 7});
  // A failing query is an error, unlike an empty or unreadable maximum, which is a success without
  // a date.
  auto broken = query_max_date(*pool_, "SELECT MAX(x) FROM no_such_table");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), AppError::Kind::Db);
}

TEST(RecalculationStart, TheFirstTradingDayAfterOrAWeekBack) {
  const std::vector<std::string> holidays = {"2024-05-27"};
  // From Friday 05-24 the search passes the weekend and the holiday on Monday 05-27, and stops at
  // Tuesday 05-28. Without a known date the start is seven days before 05-31.
  EXPECT_EQ(recalculation_start(year_month_day{2024y / 5 / 24}, 2024y / 5 / 31, holidays), year_month_day{2024y / 5 / 28});
  EXPECT_EQ(recalculation_start(std::nullopt, 2024y / 5 / 31, holidays), year_month_day{2024y / 5 / 24});
}

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

TEST_F(RecentDaysRepair, FillsTheGapAndArchivesOnlyMissingBarsOnATradingDay) {
  testing::LoopbackServer kline;
  kline.http().Get(std::string(kKlinePath), [&](const httplib::Request& req, httplib::Response& res) {
    kline.record(req);
    // The service knows Tuesday's bar but not Wednesday's yet.
    res.set_content(R"(kline_day={"code":0,"data":{"sh600000":{"day":[["2024-06-04","10","10.5","10.6","9.9","100"]]}}})",
                    "text/plain");
  });
  kline.start();
  // Quotes up to Monday 06-03; the repair runs on Thursday 06-06 at 09:00.
  exec("INSERT INTO quotes (security_id, trade_date, close) VALUES (1, '2024-06-03', '10')");
  // Known data ends on 06-03, so the gap is 06-04 to 06-05. The service supplies only the 4th, and
  // the 5th is then archived from the cache with 10.7 as both open and close. The dash in the
  // expected text stands for the NULL open of the bar inserted by hand.
  repair_quote_history(env(cst(2024y / 6 / 6, hours{9}), kline.base_url()), "启动", year_month_day{2024y / 6 / 3});

  ASSERT_GE(kline.seen().size(), 1u);
  // The range starts on the day after the last known one and ends on the previous trading day;
  // Thursday itself is not requested.
  EXPECT_NE(kline.seen()[0].target.find("param=sh600000,day,2024-06-04,2024-06-05,640"), std::string::npos);
  // The fetched bar of Tuesday stays; Wednesday, the previous trading day, gets the
  // cached previous close.
  EXPECT_EQ(query_text(*pool_, "SELECT group_concat(trade_date || '=' || COALESCE(open, '-') || '/' || close, ' ') FROM "
                               "(SELECT * FROM quotes ORDER BY trade_date)"),
            "2024-06-03=-/10 2024-06-04=10/10.5 2024-06-05=10.7/10.7");
  // The first line is read only if the check fails, and then the vector is not empty.
  EXPECT_TRUE(lines_.empty()) << lines_[0];
}

TEST_F(RecentDaysRepair, ArchivesNothingOnANonTradingDayAndLogsEachFailureWithItsLabel) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port());
  exec("INSERT INTO quotes (security_id, trade_date, close) VALUES (1, '2024-06-05', '10')");
  // The holiday Monday 06-10: the previous trading day is Friday 06-07, but the cached
  // previous close is Thursday's.
  auto e = env(cst(2024y / 6 / 10, hours{16}), closed);
  e.refresh_held_prices = []() -> Result<std::uint64_t> { return fail(AppError::invalid_argument("timed out")); };
  // The cache is filled by hand because the refresh now fails. With a previous close at hand, the
  // unchanged row count shows that the holiday stopped the archiving, not a lack of data.
  const RealtimeQuote quote{1, "600000", *Decimal::parse("10.9"), *Decimal::parse("10.7")};
  cache_->update(std::span(&quote, 1));
  repair_quote_history(e, "启动", year_month_day{2024y / 6 / 5});
  EXPECT_EQ(query_text(*pool_, "SELECT COUNT(*) FROM quotes"), "1");
  // A failed refresh does not end the repair: the history fill still runs and adds a line for the
  // security and one for the whole step.
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0], "启动刷新持仓实时行情失败: 参数错误: timed out");
  // rfind from position 0 tests for a prefix, since the text after it comes from the failed
  // connection and is not fixed here.
  EXPECT_EQ(lines_[1].rfind("启动批量补齐历史行情失败，security_id=1, start=2024-06-06, end=2024-06-07: ", 0), 0u);
  EXPECT_EQ(lines_[2].rfind("启动补齐持仓历史行情失败: ", 0), 0u);
}

#endif

}  // namespace
}  // namespace vorlane
