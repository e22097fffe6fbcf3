#include <gtest/gtest.h>

#include "services/asset_series/series_test_support.hpp"
#include "services/performance_metrics/performance_metrics.hpp"

namespace vorlane {
namespace {

class PerformanceMetricsTest : public testing::SeriesTest {
 protected:
  void SetUp() override {
    SeriesTest::SetUp();
    a = platform("A");
  }
  Json metrics(const std::string& input) { return ok("get_performance_metrics", R"({"input":)" + input + "}"); }
  // Total assets on consecutive dates from 2024-03-01, no inflows.
  void assets(std::int64_t platform_id, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      day(fmt::format("2024-03-{:02}", i + 1), platform_id, values[i], "0", "0", "0");
    }
  }
  std::int64_t a = 0;
};

TEST_F(PerformanceMetricsTest, ADrawdownAndItsRecoveryWithAnnualSharpeAndSortino) {
  assets(a, {"100", "120", "90", "110", "125"});
  // The ratios divide the mean daily return (not times 252) by the annualised volatility.
  EXPECT_EQ(metrics("null"), Json::parse(R"({"sampleDays":5,"startAsset":"100","endAsset":"125","totalProfit":"0",
      "latestNetValue":"1.2500000000","cumulativeReturn":"0.2500000000","annualizedReturn":"76605.3297583856",
      "annualizedVolatility":"3.0887312589","sharpeRatio":"5.0353125506","maxDrawdown":"0.25",
      "winRate":"0.6","calmarRatio":"306421.3190335424","sortinoRatio":"7.8378378237",
      "downsideVolatility":"1.9843134833","maxDrawdownDays":1,"maxRecoveryDays":2})"));
  // Cut after the fourth row the peak 1.2 is never reached again.
  Json cut = metrics(R"({"endDate":"2024-03-04"})");
  EXPECT_EQ(cut["maxDrawdownDays"], 1);
  EXPECT_TRUE(cut["maxRecoveryDays"].is_null());
  EXPECT_EQ(cut["latestNetValue"], "1.1000000000");
}

// A day's inflow is in the account for the whole day, and the first row is measured from
// the asset its own figures imply it started from.
TEST_F(PerformanceMetricsTest, ReturnsCountTheDaysInflowAndTheFirstRow) {
  struct Case {
    std::vector<std::array<const char*, 3>> days;  // total asset, net inflow, daily profit
    const char* latest_net_value;
    const char* win_rate;
  };
  const Case cases[] = {
      {{{"100", "0", "0"}, {"150", "40", "10"}}, "1.0714285714", "0.5"},  // profit 10 over base 140
      {{{"100", "50", "0"}, {"150", "50", "0"}}, "1", "0"},                // a deposit alone is no win
      {{{"0", "0", "0"}, {"10", "0", "10"}}, "1", "0"},                     // a base of 0 gives return 0
      // A new account's first day: a deposit of 100000 and a purchase that lost 749.45.
      {{{"99250.55", "100000", "-749.45"}}, "0.9925055", "0"},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM daily_pnl");
    for (std::size_t i = 0; i < c.days.size(); ++i) {
      day(fmt::format("2024-03-{:02}", i + 1), a, c.days[i][0], c.days[i][1], c.days[i][2], "0");
    }
    Json m = metrics("{}");
    EXPECT_EQ(m["latestNetValue"], c.latest_net_value) << c.days.back()[0];
    EXPECT_EQ(m["winRate"], c.win_rate) << c.days.back()[0];
  }
}

TEST_F(PerformanceMetricsTest, ARiskFreeRateMakesFlatDaysFallShort) {
  assets(a, {"100", "100", "100"});
  Json flat = metrics("{}");
  for (const char* key : {"annualizedReturn", "annualizedVolatility", "sharpeRatio", "sortinoRatio",
                          "downsideVolatility", "maxDrawdown", "calmarRatio", "winRate"}) {
    EXPECT_EQ(flat[key], "0") << key;
  }
  Json with_rate = metrics(R"({"riskFreeRate":0.0252})");
  EXPECT_EQ(with_rate["sharpeRatio"], "0");
  EXPECT_EQ(with_rate["downsideVolatility"], "0.0019442222");  // sqrt(3e-8 / 2) x sqrt(252)
  EXPECT_EQ(with_rate["sortinoRatio"], "-12.9614813968");
  EXPECT_EQ(metrics(R"({"riskFreeRate":"0.0252"})"), with_rate);
}

TEST_F(PerformanceMetricsTest, TheRangeCarriesTheProfitMadeBeforeIt) {
  const std::int64_t b = platform("B");
  const std::int64_t c = platform("C");
  day("2024-03-01", a, "100", "0", "0", "5.5");
  day("2024-03-04", a, "110", "0", "0", "15.25");
  EXPECT_EQ(metrics(fmt::format(R"({{"platformId":{},"startDate":"2024-03-04"}})", a))["totalProfit"], "9.75");
  EXPECT_EQ(metrics(fmt::format(R"({{"platformId":{}}})", a))["totalProfit"], "15.25");
  // All platforms: the sums of the date before nearly cancel and come back in exponent form.
  sql("DELETE FROM daily_pnl");
  day("2024-03-01", a, "100.10", "0", "0", "0.10");
  day("2024-03-01", b, "100.20", "0", "0", "0.20");
  day("2024-03-01", c, "0", "0", "0", "-0.30");
  day("2024-03-04", a, "0.10", "0", "0", "0.10");
  day("2024-03-04", b, "0.20", "0", "0", "0.20");
  day("2024-03-04", c, "-0.30", "0", "0", "-0.30");
  Json m = metrics(R"({"startDate":"2024-03-04"})");
  EXPECT_EQ(m["sampleDays"], 1);
  EXPECT_EQ(m["startAsset"], "200.3");    // the end of the day before: 100.10 + 100.20 + 0
  EXPECT_EQ(m["totalProfit"], "0.0000");  // 5.55e-17 less the same carried
}

TEST_F(PerformanceMetricsTest, EmptyRangesAnswerTheZeroReplyAndBadInputIsRejected) {
  assets(a, {"100", "120"});
  const Json zero = Json::parse(R"({"sampleDays":0,"startAsset":"0","endAsset":"0","totalProfit":"0",
      "latestNetValue":"1","cumulativeReturn":"0","annualizedReturn":"0","annualizedVolatility":"0",
      "sharpeRatio":"0","maxDrawdown":"0","winRate":"0","calmarRatio":"0","sortinoRatio":"0",
      "downsideVolatility":"0","maxDrawdownDays":0,"maxRecoveryDays":null})");
  EXPECT_EQ(metrics(R"({"startDate":"2024-03-02","endDate":"2024-03-01"})"), zero);
  EXPECT_EQ(metrics(R"({"platformId":99})"), zero);
  Json one = metrics(R"({"endDate":"2024-03-01"})");
  EXPECT_EQ(one["sampleDays"], 1);
  EXPECT_EQ(one["latestNetValue"], "1");
  EXPECT_EQ(one["sharpeRatio"], "0");

  EXPECT_EQ(rejected("get_performance_metrics", R"({"input":{"startDate":"x","endDate":""}})")["detail"],
            "时间解析失败: x");
  EXPECT_EQ(rejected("get_performance_metrics", R"({"input":{"endDate":""}})")["code"], "DATE_PARSE_ERROR");
  EXPECT_FALSE(call("get_performance_metrics", R"({"input":{"riskFreeRate":"abc"}})").ok);
  EXPECT_FALSE(call("get_performance_metrics", R"({"input":{"platformId":"1"}})").ok);
}

}  // namespace
}  // namespace vorlane
