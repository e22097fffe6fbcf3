/*
 * Checks the review chart of a trade cycle: the window of dates around the holding, the candles
 * merged from fetched and stored quotes, the transaction markers and the profit flag. The date
 * shifting is tested alone, with no server or database. The command tests store a cycle, let a
 * local replay server play the quote service, and compare the chart with the requests it received.
 * Securities whose fetch brought nothing are remembered between calls and not asked again at once,
 * so that memory is cleared as well as the server's state.
 */
#include <gtest/gtest.h>

#include "services/cycle_views/cycle_review.hpp"
#include "services/cycle_views/cycle_views_fixture.hpp"
#include "services/cycle_views/kline_replay_server.hpp"
#include "support/scoped_zone.hpp"

namespace vorlane {
namespace {

// Only the date part survives a shift: the time of day and surrounding white space are dropped and
// the parts are padded to two digits. A result that cannot be represented leaves the date as it
// was, while text that is not a real date is an error.
TEST(ShiftDateText, MovesTheDatePartByCalendarDays) {
  struct Case {
    const char* text;
    std::int64_t days;
    const char* expected;  // nullptr: DateParse with the text
  };
  const Case cases[] = {
      {"2024-03-01", -15, "2024-02-15"},  // through 29 February
      {"2024-03-20", 15, "2024-04-04"},
      {" 2024-03-05 09:30:00 ", 1, "2024-03-06"},
      {"\u30002024-03-05\u3000", 0, "2024-03-05"},  // ideographic spaces are white space too
      {"2024-3-5", 0, "2024-03-05"},
      {"9999-12-31", 1, "9999-12-31"},  // out of range: unmoved
      {"2024-01-01", std::numeric_limits<std::int64_t>::min(), "2024-01-01"},
      {"03/01/2024", 1, nullptr},
      {"", 1, nullptr},
      {"2024-02-30", 1, nullptr},
  };
  for (const auto& c : cases) {
    auto shifted = shift_date_text(c.text, c.days);
    if (c.expected == nullptr) {
      ASSERT_FALSE(shifted) << c.text;
      // The error carries the text exactly as it was passed in.
      EXPECT_EQ(shifted.error(), AppError::date_parse(c.text));
    } else {
      ASSERT_TRUE(shifted) << c.text << " " << shifted.error().debug_text();
      EXPECT_EQ(*shifted, c.expected) << c.text;
    }
  }
}

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

class CycleReviewTest : public testing::CycleViewsTest {
 protected:
  static void SetUpTestSuite() { server = new testing::KlineReplayServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    CycleViewsTest::SetUp();
    server->reset();
    // This record outlives a test, so an entry left by one test could stop the next from fetching
    // the same security.
    history_miss_times().clear();
  }

  static testing::KlineReplayServer* server;
};
testing::KlineReplayServer* CycleReviewTest::server = nullptr;

// A closed cycle is charted from 15 days before its opening to 15 days after its close: 2024-03-01
// gives 2024-02-15 and 2024-03-20 gives 2024-04-04.
TEST_F(CycleReviewTest, ClosedCycleWindowFetchCandlesAndMarkers) {
  testing::KlineAddress address(server->base_url());
  const auto p = platform();
  const auto s = security("600000");
  const auto other = security("000001");
  // The two bars lie on the first and last day of the window, which shows that both ends are
  // included.
  server->answer("sh600000", testing::KlineReplayServer::day_reply(
                                 "sh600000", {{"2024-02-15", "9.5", "9.8", "9.9", "9.4", "1000"},
                                              {"2024-04-04", "10.5", "10.6", "10.7", "10.4", "2000"}}));
  const auto id = cycle({p, s, "CLOSED", "2024-03-01", "2024-03-20", "0"});
  txn(id, "2024-03-05 14:00:00", "SELL", "10.49", 600, "6294", "6");
  txn(id, "2024-03-05 09:30:00.5", "BUY", "10", 1000, "10005", "5");
  txn(id, "2024-03-08 10:00:00", "DIVIDENDSTOCK", "0", 100, "0");
  quote(s, "2024-03-04", "10.2");                    // NULL open, high, low and volume
  quote(s, "2024-02-14", "9.0", "9.0", "5");         // the day before the window
  quote(other, "2024-03-04", "20", "20", "5");       // another security

  Json chart = ok("get_trade_cycle_review", fmt::format(R"({{"cycleId":{}}})", id));
  EXPECT_EQ(chart["reviewStartDate"], "2024-02-15");
  EXPECT_EQ(chart["reviewEndDate"], "2024-04-04");
  EXPECT_EQ(chart["holdingEndDate"], "2024-03-20");
  EXPECT_EQ(chart["isProfitable"], false);  // exactly 0 is no profit here
  EXPECT_EQ(chart["tProfit"], "291.00");
  // The stored net profit is 0 and the T trades made 291.00, so the base position carries 0 -
  // 291.00.
  EXPECT_EQ(chart["basePositionProfit"], "-291.00");

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].var, "kline_day");
  EXPECT_EQ(requests[0].param, "sh600000,day,2024-02-15,2024-04-04,640");
  EXPECT_EQ(requests[0].user_agent, "Mozilla/5.0");

  const Json& candles = chart["candles"];
  // Two fetched bars and one stored quote, merged by date; the quote outside the window and the
  // one of the other security are left out.
  ASSERT_EQ(candles.size(), 3u);
  EXPECT_EQ(candles[0]["tradeDate"], "2024-02-15");
  EXPECT_EQ(candles[0]["high"], "9.9");
  EXPECT_EQ(candles[0]["volume"], 1000);
  // A quote with only a close is drawn flat at that close, and its unknown volume stays null
  // instead of turning into 0.
  EXPECT_EQ(candles[1], Json::parse(R"({"tradeDate":"2024-03-04","open":"10.2","high":"10.2","low":"10.2",)"
                                    R"("close":"10.2","volume":null})"));
  EXPECT_EQ(candles[2]["tradeDate"], "2024-04-04");

  const Json& markers = chart["markers"];
  ASSERT_EQ(markers.size(), 3u);
  // Markers follow the transaction times: the purchase comes first although it was stored second.
  EXPECT_EQ(markers[0]["txnType"], "BUY");
  // Here the time has a space and loses its fraction, unlike the detail view, which writes a "T"
  // and keeps it.
  EXPECT_EQ(markers[0]["txnDate"], "2024-03-05 09:30:00");
  EXPECT_EQ(markers[1]["feeTotal"], "6");
  EXPECT_EQ(markers[2]["txnType"], "DIVIDEND_STOCK");
  EXPECT_TRUE(markers[2]["note"].is_null());
}

TEST_F(CycleReviewTest, OpenCyclesBadDatesAndAnUnreachableService) {
  testing::KlineAddress address(server->base_url());
  const auto p = platform();
  const auto s = security("600000");
  const auto open = cycle({p, s, "OPEN", "2023-01-10 09:30:00", nullptr});
  Json chart = ok("get_trade_cycle_review", fmt::format(R"({{"cycleId":{}}})", open));
  // The time of day in the stored opening date does not matter: 15 days before 2023-01-10 is
  // 2022-12-26.
  EXPECT_EQ(chart["reviewStartDate"], "2022-12-26");
  EXPECT_EQ(chart["reviewEndDate"], "2023-01-25");  // from the start, whatever today is
  EXPECT_TRUE(chart["closeDate"].is_null());

  run("DELETE FROM trade_cycles");
  const auto slashes = cycle({p, s, "CLOSED", "01/10/2023", "2023-02-01"});
  // Forgets the request made for the open cycle, so the empty list checked below speaks for the
  // failing call alone.
  server->reset();
  Reply bad = call("get_trade_cycle_review", fmt::format(R"({{"cycleId":{}}})", slashes));
  EXPECT_FALSE(bad.ok);
  // The window is worked out before anything is fetched, so a bad date ends the command with no
  // request sent.
  EXPECT_EQ(Json::parse(bad.json)["code"], "DATE_PARSE_ERROR");
  EXPECT_TRUE(server->requests().empty());

  EXPECT_EQ(Json::parse(call("get_trade_cycle_review", R"({"cycleId":999})").json)["detail"],
            "记录不存在: 交易周期 999");

  // The refusing port: the reply is built from what is stored, and one line says why.
  run("DELETE FROM trade_cycles");
  const auto closed = cycle({p, s, "CLOSED", "2024-03-01", "2024-03-20", "5"});
  quote(s, "2024-03-04", "10.2");
  // Points the service address at a port where nothing is expected to listen, so the connection is
  // refused at once.
  setenv("VORLANE_KLINE_BASE_URL", "http://127.0.0.1:1", 1);
  history_miss_times().clear();  // the empty reply above keeps the security from being asked again
  ::testing::internal::CaptureStderr();
  // A failed fetch does not fail the command; it is only reported on stderr, which is captured
  // around this call.
  Json offline = ok("get_trade_cycle_review", fmt::format(R"({{"cycleId":{}}})", closed));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(offline["candles"].size(), 1u);
  EXPECT_EQ(offline["isProfitable"], true);
  EXPECT_TRUE(err.starts_with("补齐复盘历史行情失败: 参数错误: 请求区间历史行情失败: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(CycleReviewTest, OpenPositionTakesTodayFromTheMachineZone) {
  // 02:00 UTC on 2024-06-08: 2024-06-08 at UTC+8, but still 2024-06-07 at UTC-5.
  clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 8) + std::chrono::hours(2));
  // In this notation a plus sign means west of UTC, so the zone is UTC-5.
  testing::ScopedZone zone("VLT+05");
  testing::KlineAddress address(server->base_url());
  const auto p = platform();
  const auto s = security("600000");
  const auto id = cycle({p, s, "OPEN", "2024-05-20", nullptr});
  txn(id, "2024-05-20 10:00:00", "BUY", "10", 100, "1000");
  position(p, s, 100, "10");
  // 100 x 10 = 1000 equals the cost of the purchase.
  prices(s, "10", "9.9");  // live net profit exactly 0
  quote(s, "2024-06-07", "10");
  quote(s, "2024-06-08", "10.1");  // after the local today: not charted

  Json chart = ok("get_open_position_trade_cycle_review", fmt::format(R"({{"platformId":{},"securityId":{}}})", p, s));
  EXPECT_EQ(chart["reviewStartDate"], "2024-05-05");
  // The window runs to 10 days past the local today, 2024-06-07, while the request below stops at
  // that day, as later bars cannot exist yet.
  EXPECT_EQ(chart["reviewEndDate"], "2024-06-17");
  ASSERT_EQ(chart["candles"].size(), 1u);
  EXPECT_EQ(chart["candles"][0]["tradeDate"], "2024-06-07");
  // This differs from a closed cycle, where exactly 0 is not counted as a profit.
  EXPECT_EQ(chart["isProfitable"], true);  // 0 counts as profitable for a holding
  EXPECT_EQ(chart["tProfit"], "0");
  EXPECT_EQ(chart["basePositionProfit"], "0");
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].param, "sh600000,day,2024-05-05,2024-06-07,640");

  // A pair without any cycle: the last 30 days, nothing fetched or read.
  server->reset();
  const auto bare = security("000001");
  Json empty =
      ok("get_open_position_trade_cycle_review", fmt::format(R"({{"platformId":{},"securityId":{}}})", p, bare));
  // 30 days before 2024-06-07 is 2024-05-08; the local today also fills in for the missing opening
  // date.
  EXPECT_EQ(empty["reviewStartDate"], "2024-05-08");
  EXPECT_EQ(empty["reviewEndDate"], "2024-06-07");
  EXPECT_EQ(empty["openDate"], "2024-06-07");
  EXPECT_TRUE(empty["closeDate"].is_null());
  EXPECT_EQ(empty["isProfitable"], true);
  EXPECT_EQ(empty["tProfit"], "0");
  EXPECT_EQ(empty["candles"], Json::array());
  EXPECT_TRUE(server->requests().empty());

  // A known security without a cycle gets an empty chart, but a security that does not exist is an
  // error.
  Reply unknown = call("get_open_position_trade_cycle_review", fmt::format(R"({{"platformId":{},"securityId":999}})", p));
  EXPECT_EQ(Json::parse(unknown.json)["detail"], "记录不存在: 证券 999");
}

#endif  // VORLANE_HAVE_LOOPBACK_HTTPLIB

}  // namespace
}  // namespace vorlane
