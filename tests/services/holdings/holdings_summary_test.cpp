#include <gtest/gtest.h>

#include "services/holdings/holdings_test_support.hpp"

namespace vorlane {
namespace {

class HoldingsSummaryTest : public testing::HoldingsTest {
 protected:
  Json summary() { return ok("get_holdings_summary", "{}"); }
};

// Friday 2024-06-07 after the close.
TEST_F(HoldingsSummaryTest, TodaysProfitPricesTheStartOfDayHoldingAtThePreviousClose) {
  after_the_close();
  const std::int64_t a = free_platform("A");
  const std::int64_t b = free_platform("B");
  flow(a, "DEPOSIT", "20000", "2024-06-01 09:00:00");
  flow(b, "DEPOSIT", "5000", "2024-06-01 09:00:00");
  record(a, sz, "2024-06-03 10:00:00", "BUY", "10", 1000);   // held: 500 up
  record(a, sh, "2024-06-07 10:00:00", "BUY", "8", 100);     // bought today: 850 - 800
  record(b, fund, "2024-06-03 10:00:00", "BUY", "1", 1000);
  record(b, fund, "2024-06-07 10:00:00", "SELL", "1.2", 1000);  // sold out today: 1200 - 1100
  flow(a, "INTEREST", "10", "2024-06-07 12:00:00");             // no profit of the day
  stored_prices(sz, "10.50", "10.00");
  stored_prices(sh, "8.5", "8.2");
  stored_prices(fund, "1.2", "1.1");

  Json s = summary();
  EXPECT_EQ(s["totalMarketValue"], "11350.00");
  EXPECT_EQ(s["totalAsset"], "25760.00");  // cash 9210 + 5200
  EXPECT_EQ(s["totalProfit"], "760.00");
  EXPECT_EQ(s["totalProfitBase"], "25000");  // rounding never pads
  EXPECT_EQ(s["totalProfitRate"], "0.0304");
  EXPECT_EQ(s["dailyProfit"], "650.00");
  // Start of day: 14410 - 400 of trades - 10 of interest, plus 11100 at the previous
  // closes; plus half the interest.
  EXPECT_EQ(s["dailyProfitBase"], "25105.00");
  EXPECT_EQ(s["dailyProfitRate"], "0.0259");
  ASSERT_EQ(s["platformDailyProfits"].size(), 2u);
  EXPECT_EQ(s["platformDailyProfits"][0],
            Json::parse(fmt::format(R"({{"platformId":{},"platformName":"A","dailyProfit":"550.00",)"
                                    R"("dailyProfitBase":"20005.00","dailyProfitRate":"0.0275"}})",
                                    a)));
  EXPECT_EQ(s["platformDailyProfits"][1]["dailyProfitBase"], "5100.0");
  EXPECT_EQ(s["platformDailyProfits"][1]["dailyProfitRate"], "0.0196");

  // A cache entry of zeros: the price falls to the latest close, the previous close to the price.
  cached(sz, "0", "0");
  quote(sz, "2024-06-07", "10.2");
  EXPECT_EQ(summary()["totalMarketValue"], "11050.0");
  EXPECT_EQ(summary()["dailyProfit"], "150.0");  // 10200 - 10200 + 50 + 100
}

TEST_F(HoldingsSummaryTest, EmptyLedgerAndPlatformsWithoutTrades) {
  after_the_close();
  EXPECT_EQ(summary(), Json::parse(R"({"totalMarketValue":"0","totalAsset":"0","totalProfit":"0",
      "totalProfitBase":"0","totalProfitRate":"0","dailyProfit":"0","dailyProfitBase":"0","dailyProfitRate":"0",
      "platformDailyProfits":[]})"));
  const std::int64_t a = free_platform("A");
  const std::int64_t b = free_platform("B");
  flow(a, "DEPOSIT", "100.555", "2024-06-01 09:00:00");
  flow(b, "DEPOSIT", "10", "2024-06-01 09:00:00");
  // More out than in, today; and a platform known only from its flows.
  sql(fmt::format("PRAGMA foreign_keys = OFF; INSERT INTO platform_fund_flows (platform_id, flow_type, amount, "
                  "occurred_at, created_at) VALUES ({}, 'WITHDRAW', '200', '2024-06-07 09:00:00', '2024-06-07 "
                  "09:00:00'), (77, 'TAX', '1', '2024-05-01 09:00:00', '2024-05-01 09:00:00'); "
                  "PRAGMA foreign_keys = ON",
                  b));
  sql(fmt::format("UPDATE platforms SET balance = '-150' WHERE id = {}", b));
  Json s = summary();
  // B's cash below zero is money it was short of, paid in as the daily rows count it, and
  // the 40 its balance holds beyond its flows is its opening: 100.555 paid in, 100.555
  // held, and the profit is what rounding the total asset (100.555 -> 100.56) leaves.
  EXPECT_EQ(s["totalProfitBase"], "100.56");
  EXPECT_EQ(s["totalAsset"], "100.56");
  EXPECT_EQ(s["totalProfit"], "0.00");
  EXPECT_EQ(s["totalProfitRate"], "0");
  std::vector<std::string> lines;
  for (const auto& p : s["platformDailyProfits"]) {
    lines.push_back(fmt::format("{} {} {} {}", p["platformId"].get<std::int64_t>(), p["platformName"].get<std::string>(),
                                p["dailyProfit"].get<std::string>(), p["dailyProfitBase"].get<std::string>()));
  }
  // Equal profits by id; the withdrawal today leaves B's base below 0.
  EXPECT_EQ(lines, (std::vector<std::string>{fmt::format("{} A 0 100.56", a), fmt::format("{} B 0 0", b),
                                             "77 平台#77 0 0"}));
}

// The day of the figures turns at the open of a trading day at UTC+8 (01:30 UTC),
// whatever the machine's zone.
TEST_F(HoldingsSummaryTest, TodayTurnsAtTheOpenAtUtcPlusEightAndStoredFlowTypesAreStrict) {
  const std::int64_t a = free_platform("A");
  flow(a, "DEPOSIT", "1000", "2024-06-07 08:00:00");
  clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 6) + std::chrono::hours(15) +
            std::chrono::minutes(59));
  EXPECT_EQ(summary()["dailyProfitBase"], "1000.0");  // the deposit of the 7th is not the 6th's
  clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 7) + std::chrono::hours(1) +
            std::chrono::minutes(29));
  EXPECT_EQ(summary()["dailyProfitBase"], "1000.0");  // 09:29 on the 7th: still the 6th's figures
  clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 7) + std::chrono::hours(1) +
            std::chrono::minutes(30));
  EXPECT_EQ(summary()["dailyProfitBase"], "500.0");  // now it is: 1000 - 1000 + half of it
  sql("UPDATE platform_fund_flows SET flow_type = 'deposit'");
  Json error = rejected("get_holdings_summary", "{}");
  EXPECT_EQ(error["code"], "DB_ERROR");
  EXPECT_EQ(error["detail"], "数据库错误");
}

}  // namespace
}  // namespace vorlane
