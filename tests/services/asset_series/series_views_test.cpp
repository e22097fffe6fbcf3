#include <algorithm>
#include <gtest/gtest.h>

#include "services/asset_series/series_test_support.hpp"

namespace vorlane {
namespace {

class SeriesViewsTest : public testing::SeriesTest {
 protected:
  void SetUp() override {
    SeriesTest::SetUp();
    a = platform("A");
    b = platform("B");
  }
  // Each point as "date asset peak drawdown".
  std::vector<std::string> drawdowns(const std::string& query) {
    std::vector<std::string> lines;
    for (const auto& p : ok("get_drawdown", R"({"query":)" + query + "}")) {
      lines.push_back(fmt::format("{} {} {} {}", p["date"].get<std::string>(), p["totalAsset"].get<std::string>(),
                                  p["peak"].get<std::string>(), p["drawdown"].get<std::string>()));
    }
    return lines;
  }
  Json breakdown(const std::string& query) {
    return ok("get_daily_pnl_multi_account_breakdown", R"({"query":)" + query + "}");
  }
  std::int64_t a = 0;
  std::int64_t b = 0;
};

TEST_F(SeriesViewsTest, DrawdownRunsFromThePeakOfTheRangeWithoutPaddedZeros) {
  day("2024-03-01", a, "100.000000", "0", "0", "0");
  day("2024-03-04", a, "80.000000", "0", "0", "0");
  day("2024-03-05", a, "120.000000", "0", "0", "0");
  day("2024-03-06", a, "90.000000", "0", "0", "0");
  day("2024-03-07", a, "100.25", "0", "0", "0");
  EXPECT_EQ(drawdowns("null"), (std::vector<std::string>{"2024-03-01 100 100 0", "2024-03-04 80 100 -0.2",
                                                         "2024-03-05 120 120 0", "2024-03-06 90 120 -0.25",
                                                         "2024-03-07 100.25 120 -0.1646"}));
  // A range starts from the asset before its first day, so that day's fall counts; the
  // peaks before it do not.
  EXPECT_EQ(drawdowns(fmt::format(R"({{"platformId":{},"startDate":"2024-03-06"}})", a)),
            (std::vector<std::string>{"2024-03-06 90 120 -0.25", "2024-03-07 100.25 120 -0.1646"}));
  EXPECT_EQ(drawdowns(fmt::format(R"({{"platformId":{},"startDate":"2024-03-07"}})", a)),
            (std::vector<std::string>{"2024-03-07 100.25 100.25 0"}));
  // The summed series of two platforms: 659 then 658.
  sql("DELETE FROM daily_pnl");
  day("2024-03-04", a, "404.000000", "0", "0", "0");
  day("2024-03-04", b, "255.000000", "0", "0", "0");
  day("2024-03-05", a, "402.000000", "0", "0", "0");
  day("2024-03-05", b, "256.500000", "0", "0", "0");
  EXPECT_EQ(drawdowns("{}"), (std::vector<std::string>{"2024-03-04 659 659 0", "2024-03-05 658.5 659 -0.0008"}));
}

TEST_F(SeriesViewsTest, DrawdownOfZeroAssetsDividesNothing) {
  day("2024-03-01", a, "0", "0", "0", "0");
  day("2024-03-04", a, "0.000000", "0", "0", "0");
  EXPECT_EQ(drawdowns("{}"), (std::vector<std::string>{"2024-03-01 0 0 0", "2024-03-04 0 0 0"}));
  EXPECT_TRUE(ok("get_drawdown", R"({"query":{"platformId":99}})").empty());
  EXPECT_EQ(rejected("get_drawdown", R"({"query":{"startDate":"2024-03-01","endDate":""}})")["detail"],
            "时间解析失败: ");
}

TEST_F(SeriesViewsTest, BreakdownOrdersAccountsByRoundedProfitAndSumsTheUnroundedOnes) {
  const std::int64_t c = platform("C");
  // Text order puts 9.50 before 10.20; the rounded profits put 10.20 first.
  day("2024-03-04", a, "1000.004", "0", "9.50", "0", "0.00951");
  day("2024-03-04", b, "2000", "0", "10.20", "0", "0.00512345");
  // 1.005 shows 1.00 (half to even), as does 1.0049; equal rounded profits keep the
  // statement's order (descending text: 1.005 before 1.0049, whatever the insertion
  // order). The sum is of the unrounded profits, 2.0099.
  day("2024-03-05", b, "0", "0", "1.0049", "0");
  day("2024-03-05", a, "100", "0", "1.005", "0");
  day("2024-03-05", c, "bad", "0", "oops", "0");
  Json days = breakdown("null");
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0], Json::parse(fmt::format(
                         R"({{"date":"2024-03-04","totalProfit":"19.70","totalReturnRate":"0.0066","accounts":[
        {{"platformId":{},"platformName":"B","dailyProfit":"10.20","dailyReturnRate":"0.0051","totalAsset":"2000"}},
        {{"platformId":{},"platformName":"A","dailyProfit":"9.50","dailyReturnRate":"0.0095","totalAsset":"1000.00"}}]}})",
                         b, a)));
  EXPECT_EQ(days[1]["totalProfit"], "2.01");
  EXPECT_EQ(days[1]["totalReturnRate"], "0.0201");  // 2.0099 / (100 + 0 + 0)
  std::vector<std::string> order;
  for (const auto& acc : days[1]["accounts"]) order.push_back(acc["dailyProfit"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"1.00", "1.00", "0"}));
  EXPECT_EQ(days[1]["accounts"][0]["platformId"], a);
  // A platformId changes nothing; the bounds are inclusive.
  EXPECT_EQ(breakdown(fmt::format(R"({{"platformId":{},"endDate":"2024-03-04"}})", c)), Json::array({days[0]}));
  EXPECT_EQ(breakdown(R"({"startDate":"2024-03-05"})"), Json::array({days[1]}));

  // Rows written after later days (a replay of one account after another) still come out
  // by date; equal profit texts go by the lower platform id, whichever was written first.
  day("2024-03-01", c, "10", "0", "5", "0");
  day("2024-03-01", b, "10", "0", "5", "0");
  const Json with_earlier = breakdown("null");
  ASSERT_EQ(with_earlier.size(), 3u);
  EXPECT_EQ(with_earlier[0]["date"], "2024-03-01");
  EXPECT_EQ(with_earlier[0]["accounts"][0]["platformId"], std::min(b, c));
  EXPECT_EQ(with_earlier[1], days[0]);
  EXPECT_EQ(with_earlier[2], days[1]);
}

TEST_F(SeriesViewsTest, BreakdownNamesLostPlatformsAndSkipsRowsWithoutOne) {
  day("2024-03-04", a, "0", "0", "1", "0");
  sql("PRAGMA foreign_keys = OFF; "
      "INSERT INTO daily_pnl (date, platform_id, total_asset, daily_profit, total_profit) "
      "VALUES ('2024-03-04', 77, '0', '2', '0'), ('2024-03-04', NULL, '5', '3', '0'); "
      "PRAGMA foreign_keys = ON");
  Json days = breakdown("{}");
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0]["totalProfit"], "3");
  EXPECT_EQ(days[0]["totalReturnRate"], "0");  // assets 0 and 0
  EXPECT_EQ(days[0]["accounts"].size(), 2u);
  EXPECT_EQ(days[0]["accounts"][0]["platformName"], "未知账户");
  EXPECT_EQ(rejected("get_daily_pnl_multi_account_breakdown", R"({"query":{"startDate":""}})")["code"],
            "DATE_PARSE_ERROR");
}

}  // namespace
}  // namespace vorlane
