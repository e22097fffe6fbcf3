#include <gtest/gtest.h>

#include <map>

#include "services/holdings/holdings_test_support.hpp"
#include "services/market_data/settlement.hpp"

namespace vorlane {
namespace {

class HoldingsListTest : public testing::HoldingsTest {
 protected:
  Json holdings() { return ok("get_holdings", "{}"); }
  // The item of a pair.
  Json item(std::int64_t platform_id, std::int64_t security_id) {
    for (const auto& h : holdings()) {
      if (h["platformId"] == platform_id && h["securityId"] == security_id) return h;
    }
    ADD_FAILURE() << "no item " << platform_id << "/" << security_id;
    return Json();
  }
};

// Friday 2024-06-07 in the morning session.
TEST_F(HoldingsListTest, DailyProfitSplitsTheHoldingAtThePreviousClose) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, const char*, const char*, std::int64_t>> trades;  // date, type, price, qty
    const char* market_value;
    const char* daily_profit;
    const char* daily_profit_base;
    std::int64_t available;
  };
  const Case cases[] = {
      {"held", {{"2024-06-03 10:00:00", "BUY", "9", 1000}}, "10500.00", "500.00", "10000.00", 1000},
      {"bought today", {{"2024-06-07 09:40:00", "BUY", "10.005", 1000}}, "10500.00", "495.00", "10005.00", 0},
      {"half sold today",
       {{"2024-06-03 10:00:00", "BUY", "9", 1000}, {"2024-06-07 09:40:00", "SELL", "10.49", 500}},
       "5250.00",
       "495.00",
       "10000.00",
       500},
  };
  in_session();
  stored_prices(sz, "10.50", "10.00");
  for (const auto& c : cases) {
    const std::int64_t p = free_platform(c.name);
    for (const auto& [when, type, price, qty] : c.trades) record(p, sz, when, type, price, qty);
    Json h = item(p, sz);
    EXPECT_EQ(h["marketValue"], c.market_value) << c.name;
    EXPECT_EQ(h["dailyProfit"], c.daily_profit) << c.name;
    EXPECT_EQ(h["dailyProfitBase"], c.daily_profit_base) << c.name;
    EXPECT_EQ(h["availableQuantity"], c.available) << c.name;
    EXPECT_EQ(h["prevClose"], "10.00") << c.name;
  }
}

TEST_F(HoldingsListTest, OnlyAStockBoughtTodayWaitsUntilTomorrow) {
  in_session();
  const std::int64_t p = free_platform("A");
  for (const std::int64_t s : {sz, fund}) {
    record(p, s, "2024-06-06 10:00:00", "BUY", "1", 700);
    record(p, s, "2024-06-07 09:40:00", "BUY", "1", 300);
  }
  Json stock = item(p, sz);
  EXPECT_EQ(stock["availableQuantity"], 700);
  EXPECT_EQ(stock["todayBuyQuantity"], 300);
  EXPECT_EQ(item(p, fund)["availableQuantity"], 1000);
  // The live count of the open cycle's days, at least 1.
  EXPECT_EQ(stock["holdingDays"], 1);
}

TEST_F(HoldingsListTest, DilutedCostClosedHistoryAndTheLatestSnapshotDayBeforeToday) {
  const std::int64_t p = free_platform("A");
  record(p, sz, "2024-05-01 10:00:00", "BUY", "10", 100);
  record(p, sz, "2024-05-02 10:00:00", "SELL", "11", 100);
  record(p, sz, "2024-06-03 10:00:00", "BUY", "10.005", 1000);
  record(p, sz, "2024-06-04 10:00:00", "SELL", "11.988", 500);
  // The walk reads the stored amounts: a cash dividend of 100 after tax.
  record(p, sz, "2024-06-05 10:00:00", "DIVIDEND", "0.2", 500);
  sql("UPDATE transactions SET amount = '100' WHERE txn_type = 'DIVIDEND'");
  // Closed profits that SQLite sums to 5.55111512312578e-17.
  sql(fmt::format("UPDATE trade_cycles SET net_profit = '0.10' WHERE status = 'CLOSED'"));
  sql(fmt::format("INSERT INTO trade_cycles (security_id, platform_id, status, start_date, net_profit) VALUES "
                  "({0}, {1}, 'CLOSED', '2024-01-01 10:00:00', '0.20'), "
                  "({0}, {1}, 'CLOSED', '2024-01-02 10:00:00', '-0.30')",
                  sz, p));
  sql(fmt::format("INSERT INTO holding_daily_snapshots (trade_date, platform_id, security_id, daily_profit) VALUES "
                  "('2024-06-05', {0}, {1}, '12.5'), ('2024-06-06', {0}, {2}, '1'), ('2024-06-08', {0}, {1}, '99')",
                  p, sz, sh));
  Json h = item(p, sz);
  EXPECT_EQ(h["dilutedCost"], "7.822");  // (10005 - 5994 - 100) / 500
  EXPECT_EQ(h["historicalClosedCyclesCount"], 3);
  EXPECT_EQ(h["historicalClosedProfit"], "0.00");
  // Every pair takes the latest snapshot day before today (06-06), where this one has no row.
  EXPECT_TRUE(h["yesterdayDailyProfit"].is_null());
  EXPECT_EQ(h["holdingDays"], 5);
  EXPECT_EQ(h.size(), 27u);
}

// 3002 paid for 300 shares is a unit cost of 10.00666..., stored as 10.0067: valued
// through it the position would have cost 3002.01 and earned a cent less than it did.
TEST_F(HoldingsListTest, FloatingProfitIsTakenFromWhatWasPaidNotTheRoundedUnitCost) {
  in_session();
  stored_prices(sz, "10.50", "10.40");
  const std::int64_t p = free_platform("A");
  record(p, sz, "2024-06-03 10:00:00", "BUY", "10.00", 100);
  record(p, sz, "2024-06-04 10:00:00", "BUY", "10.01", 200);
  Json h = item(p, sz);
  EXPECT_EQ(h["averageCost"], "10.0067");
  EXPECT_EQ(Decimal::parse(h["averageCostAmount"].get<std::string>())->round_dp(2).to_string(), "3002.00");
  EXPECT_EQ(Decimal::parse(h["dilutedCostAmount"].get<std::string>())->round_dp(2).to_string(), "3002.00");
  EXPECT_EQ(h["floatingProfit"], "148.00");
  // A sale takes its gross out of the running cost: 3002 - 1100 + 0 fees over 200 shares.
  record(p, sz, "2024-06-05 10:00:00", "SELL", "11.00", 100);
  h = item(p, sz);
  EXPECT_EQ(Decimal::parse(h["averageCostAmount"].get<std::string>())->round_dp(2).to_string(), "1902.00");
  EXPECT_EQ(h["floatingProfit"], "198.00");
}

// The open cycles' trades are read for every pair at once: recorded in turns, with a
// closed cycle before an open one, each pair still walks only its own open cycle.
TEST_F(HoldingsListTest, EachPairWalksOnlyItsOwnOpenCycle) {
  in_session();
  const std::int64_t a = free_platform("A");
  const std::int64_t b = free_platform("B");
  record(a, sz, "2024-06-03 10:00:00", "BUY", "10", 1000);
  record(b, sz, "2024-06-03 10:00:00", "BUY", "20", 100);
  record(a, sh, "2024-05-01 10:00:00", "BUY", "7", 100);
  record(a, sh, "2024-05-02 10:00:00", "SELL", "9", 100);
  record(a, sh, "2024-06-07 09:40:00", "BUY", "5", 200);
  record(b, sz, "2024-06-07 09:41:00", "BUY", "24", 100);
  record(a, sz, "2024-06-04 10:00:00", "SELL", "12", 500);
  struct Case {
    std::int64_t platform_id, security_id;
    double diluted_cost;
    std::int64_t available;
  };
  const Case cases[] = {
      {a, sz, 8.0, 500},   // (10000 - 6000) / 500
      {b, sz, 22.0, 100},  // (2000 + 2400) / 200, half bought today
      {a, sh, 5.0, 0},     // the closed cycle's trades left out
  };
  for (const auto& c : cases) {
    Json h = item(c.platform_id, c.security_id);
    EXPECT_DOUBLE_EQ(std::stod(h["dilutedCost"].get<std::string>()), c.diluted_cost) << h.dump();
    EXPECT_EQ(h["availableQuantity"], c.available) << h.dump();
  }
}

TEST_F(HoldingsListTest, PriceChoiceAndTheTrendInAndOutOfSession) {
  const std::int64_t p = free_platform("A");
  record(p, sz, "2024-06-03 10:00:00", "BUY", "10", 100);
  record(p, sh, "2024-06-03 10:00:00", "BUY", "8", 100);
  stored_prices(sz, "10.50", "10.00");
  stored_prices(sh, "0", "0");
  for (int d = 1; d <= 7; ++d) quote(sz, fmt::format("2024-05-{:02}", d + 20), fmt::format("10.{}", d));
  quote(sz, "2024-05-20", "9.9");

  // Out of session: the stored closes unrounded; no price at all for 600000, which is
  // valued at its purchase price, as its daily rows value it, and draws no trend.
  Json out = item(p, sz);
  EXPECT_EQ(out["trend7d"], Json::parse(R"(["10.1","10.2","10.3","10.4","10.5","10.6","10.7"])"));
  EXPECT_EQ(out["currentPrice"], "10.50");
  Json none = item(p, sh);
  EXPECT_EQ(none["displayCurrentPrice"], "8");
  EXPECT_EQ(none["currentPrice"], "8");
  EXPECT_EQ(none["marketValue"], "800");
  EXPECT_EQ(none["trend7d"], Json::array());
  EXPECT_EQ(none["profitRate"], "0");

  // A cache entry of zeros replaces the stored prices: the latest close is shown.
  cached(sz, "0", "0");
  Json zero = item(p, sz);
  EXPECT_EQ(zero["displayCurrentPrice"], "10.7");
  EXPECT_EQ(zero["prevClose"], "10.7");

  in_session();
  cached(sz, "10.88888", "10.7");
  Json live = item(p, sz);
  EXPECT_EQ(live["trend7d"], Json::parse(R"(["10.2","10.3","10.4","10.5","10.6","10.7","10.8889"])"));
  quote(sz, "2024-06-07", "10.8");
  EXPECT_EQ(item(p, sz)["trend7d"], Json::parse(R"(["10.2","10.3","10.4","10.5","10.6","10.7","10.8889"])"));
}

// A holding carried over and a buy at Friday's close: after the close, over the weekend
// and before Monday's open the list and the summary show Friday's figures, counting
// Friday's trades, the very ones Friday's settlement stored (not Friday's move applied
// to the whole position, which would give the buy 100 x (8.5 - 8.3) = 20). The previous
// snapshot day is the one before Friday.
TEST_F(HoldingsListTest, OutsideASessionTheDayFiguresAreTheLastSessionsAsSettled) {
  using namespace std::chrono;
  in_session();
  const std::int64_t p = free_platform("A");
  record(p, sz, "2024-06-03 10:00:00", "BUY", "9", 1000);
  record(p, sh, "2024-06-07 14:59:00", "BUY", "8.5", 100);
  stored_prices(sz, "10.50", "10.00");
  stored_prices(sh, "8.5", "8.3");
  sql(fmt::format("INSERT INTO holding_daily_snapshots (trade_date, platform_id, security_id, daily_profit) VALUES "
                  "('2024-06-06', {}, {}, '7')",
                  p, sz));
  after_the_close();
  ASSERT_TRUE(snapshot_holdings(db(), clock, "2024-06-07"));
  std::map<std::int64_t, Decimal> settled;
  for (const auto& row : testing::query_rows(db(), "SELECT security_id, daily_profit FROM holding_daily_snapshots "
                                                   "WHERE trade_date = '2024-06-07'")) {
    settled[std::stoll(row)] = *Decimal::parse(row.substr(row.find('|') + 1));
  }
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_EQ(settled.at(sh), Decimal());

  struct When {
    year_month_day day;
    minutes time;
    const char* what;
  };
  const When cases[] = {
      {2024y / June / 7, 16h, "Friday after the close"},
      {2024y / June / 8, 10h, "Saturday"},
      {2024y / June / 9, 23h + 59min, "Sunday night"},
      {2024y / June / 10, 9h + 29min, "Monday before the open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    at_cst(c.day, c.time);
    std::map<std::int64_t, Decimal> listed;
    for (const auto& h : holdings()) listed[h["securityId"].get<std::int64_t>()] = *Decimal::parse(h["dailyProfit"].get<std::string>());
    EXPECT_EQ(listed, settled);
    EXPECT_EQ(item(p, sh)["todayBuyQuantity"], 100);
    EXPECT_EQ(item(p, sz)["yesterdayDailyProfit"], "7");
    EXPECT_EQ(ok("get_holdings_summary", "{}")["dailyProfit"], "500.00");
  }
}

TEST_F(HoldingsListTest, StaleRowsAreListedAndAnEmptyLedgerIsAnEmptyList) {
  EXPECT_EQ(holdings(), Json::array());
  const std::int64_t p = free_platform("A");
  sql(fmt::format("INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES ({}, {}, 0, '9.5')",
                  p, sz));
  Json h = item(p, sz);
  EXPECT_EQ(h["availableQuantity"], 0);
  EXPECT_EQ(h["dilutedCost"], "9.5");
  EXPECT_EQ(h["marketValue"], "0");
  EXPECT_EQ(h["holdingDays"], 0);
  sql("UPDATE positions SET average_cost = 'x'");
  EXPECT_EQ(rejected("get_holdings", "{}")["code"], "DB_ERROR");
}

}  // namespace
}  // namespace vorlane
