/*
 * Drives the asset trend over stored daily rows and compares its points with figures worked out by
 * hand. Tests write rows per platform and day, then read them back through the get_asset_trend
 * command, and once through load_asset_series. Rows before the start date set what is carried in:
 * their profit is subtracted from later totals, and over all platforms their asset enters the base
 * of the first daily rate. A single platform shows its stored daily rate instead.
 */
#include <gtest/gtest.h>

#include "services/asset_series/asset_series.hpp"
#include "services/asset_series/series_test_support.hpp"

namespace vorlane {
namespace {

class AssetTrendTest : public testing::SeriesTest {
 protected:
  void SetUp() override {
    SeriesTest::SetUp();
    a = platform("A");
    b = platform("B");
  }
  // Two platforms: day 0 before the range, days 1 and 2 inside it.
  void two_platforms() {
    day("2024-03-01", a, "400.000000", "0", "0", "20.000000");
    day("2024-03-01", b, "205.000000", "0", "0", "-10.000000");
    day("2024-03-04", a, "404.000000", "0", "4.000000", "24.000000", "0.0100000000");
    day("2024-03-04", b, "255.000000", "50.000000", "0", "-10.000000");
    day("2024-03-05", a, "402.000000", "0", "-2.000000", "22.000000");
    day("2024-03-05", b, "256.000000", "0", "1.000000", "-9.000000");
  }
  // The query is pasted in as raw JSON, so "null" and "{}" work as well as a filled object.
  std::vector<std::string> trend(const std::string& query) {
    std::vector<std::string> lines;
    for (const auto& p : ok("get_asset_trend", R"({"query":)" + query + "}")) {
      lines.push_back(fmt::format("{} {} {} {} {} {}", p["date"].get<std::string>(),
                                  p["totalAsset"].get<std::string>(), p["totalProfit"].get<std::string>(),
                                  p["dailyProfit"].get<std::string>(), p["profitRate"].get<std::string>(),
                                  p["dailyReturnRate"].get<std::string>()));
    }
    return lines;
  }
  std::int64_t a = 0;
  std::int64_t b = 0;
};

TEST_F(AssetTrendTest, AllPlatformsSumPerDateAndRecomputeTheRateOverTheCarriedAsset) {
  // On the 4th the asset is 404 + 255 = 659, and the profit is 24 - 10 less the carried 10, so 4.
  // The profit rate divides by the date's own asset, 4 / 659, but the daily rate by the base, 4 /
  // 655. On the 5th the daily rate is -1 / 659 = -0.0015.
  two_platforms();
  // The carry-in asset 605 makes the first base 605 + 50 (the day's inflow is there for
  // the day's trading); the carry-in profit 10 stays subtracted on every date.
  const std::vector<std::string> expected = {"2024-03-04 659.00 4.00 4.00 0.0061 0.0061",
                                             "2024-03-05 658.00 3.00 -1.00 0.0046 -0.0015"};
  EXPECT_EQ(trend(R"({"startDate":"2024-03-04"})"), expected);
  // An unpadded bound means the same day.
  EXPECT_EQ(trend(R"({"startDate":"2024-3-4","endDate":"2024-03-04"})"), std::vector<std::string>{expected[0]});
  EXPECT_EQ(trend("null").at(0), "2024-03-01 605.00 10.00 0 0.0165 0");

  auto series = load_asset_series(db(), AnalysisQuery{std::nullopt, "2024-03-04", std::nullopt});
  ASSERT_TRUE(series);
  // The loaded series keeps six decimals of 4 / 655, where the reply shows four.
  EXPECT_EQ(series->at(0).daily_return_rate.to_string(), "0.006107");
  EXPECT_EQ(series->at(1).total_asset.to_string(), "658.000000");

  // Without an earlier date the asset before is implied by the date's own figures:
  // 659 - 4 - 50 = 605, and the base 655 again.
  sql("DELETE FROM daily_pnl WHERE date = '2024-03-01'");
  // Nothing is carried any more, so the profit is the whole 24 - 10 = 14 and its rate 14 / 659 =
  // 0.0212.
  EXPECT_EQ(trend("null").at(0), "2024-03-04 659.00 14.00 4.00 0.0212 0.0061");
}

TEST_F(AssetTrendTest, OnePlatformKeepsItsStoredFiguresLessTheCarriedProfit) {
  two_platforms();
  // A zero asset must give a profit rate of 0 rather than a division by zero; the profit is 22.5 -
  // 20 = 2.50.
  day("2024-03-06", a, "0", "0", "0", "22.5", "0.0123456789");
  EXPECT_EQ(trend(fmt::format(R"({{"platformId":{},"startDate":"2024-03-04","endDate":"2024-03-06"}})", a)),
            (std::vector<std::string>{"2024-03-04 404.00 4.00 4.00 0.0099 0.0100",
                                      "2024-03-05 402.00 2.00 -2.00 0.0050 0", "2024-03-06 0 2.50 0 0 0.0123"}));
  // No row before the start: nothing carried.
  EXPECT_EQ(trend(fmt::format(R"({{"platformId":{}}})", a)).at(0), "2024-03-01 400.00 20.00 0 0.05 0");
  EXPECT_TRUE(ok("get_asset_trend", R"({"query":{"platformId":99}})").empty());
  EXPECT_TRUE(ok("get_asset_trend", R"({"query":{"startDate":"2024-03-05","endDate":"2024-03-04"}})").empty());
}

TEST_F(AssetTrendTest, ADateWithOnePlatformIsMeasuredAgainstEveryPlatformOfTheDateBefore) {
  two_platforms();
  day("2024-03-06", a, "410.000000", "0", "8.000000", "30.000000");
  // Base: the 658 of both platforms on the 5th; the sums are A's alone.
  EXPECT_EQ(trend("{}").back(), "2024-03-06 410.00 30.00 8.00 0.0732 0.0122");
}

TEST_F(AssetTrendTest, CarriedSumsThatNearlyCancelAreReadAsNumbers) {
  const std::int64_t c = platform("C");
  // SQLite adds these as doubles: 0.1 + 0.2 - 0.3 = 5.55111512312578e-17.
  day("2024-03-01", a, "100.10", "0", "0", "0.10");
  day("2024-03-01", b, "100.20", "0", "0", "0.20");
  day("2024-03-01", c, "-200.30", "0", "0", "-0.30");
  day("2024-03-04", a, "101.00", "0", "1.00", "1.00");
  EXPECT_EQ(testing::query_text(db(), "SELECT CAST(SUM(total_profit) AS TEXT) FROM daily_pnl WHERE date = '2024-03-01'"),
            "5.55111512312578e-17");
  // The tiny carried profit vanishes in rounding, leaving 1.00 / 101.00 = 0.0099. The carried
  // assets cancel too (100.10 + 100.20 - 200.30), and the daily rate is expected as 0, not as a
  // huge quotient.
  EXPECT_EQ(trend(R"({"startDate":"2024-03-04"})"), std::vector<std::string>{"2024-03-04 101.00 1.00 1.00 0.0099 0"});
}

TEST_F(AssetTrendTest, BadDatesAndBadStoredFiguresAreRejected) {
  struct Case {
    const char* query;
    const char* code;
    const char* detail;
  };
  const Case cases[] = {
      {R"({"startDate":""})", "DATE_PARSE_ERROR", "时间解析失败: "},
      {R"({"startDate":" 2024-03-01"})", "DATE_PARSE_ERROR", "时间解析失败:  2024-03-01"},
      {R"({"startDate":"2024-02-30","endDate":"x"})", "DATE_PARSE_ERROR", "时间解析失败: 2024-02-30"},
      {R"({"endDate":"2024/03/01"})", "DATE_PARSE_ERROR", "时间解析失败: 2024/03/01"},
  };
  for (const auto& c : cases) {
    Json error = rejected("get_asset_trend", std::string(R"({"query":)") + c.query + "}");
    EXPECT_EQ(error["code"], c.code) << c.query;
    EXPECT_EQ(error["detail"], c.detail) << c.query;
  }
  // An asset that is no number fails the whole call, and the reply holds just the generic database
  // text without the stored value.
  day("2024-03-01", a, "abc", "0", "0", "0");
  Json error = rejected("get_asset_trend", "{}");
  EXPECT_EQ(error["code"], "DB_ERROR");
  EXPECT_EQ(error["detail"], "数据库错误");
}

}  // namespace
}  // namespace vorlane
