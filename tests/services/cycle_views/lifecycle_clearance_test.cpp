/*
 * Checks the ticker lifecycle summaries, the lifecycle detail and the clearance records against
 * rows with known figures. Each test inserts its platforms, securities, cycles, transactions and
 * positions through the fixture, calls a command by name and compares the JSON it returns. The
 * lifecycle tests look at figures combined over the cycles of one security, the clearance test at
 * single closed cycles and the filters that select them. Several rows are inserted out of date
 * order so that a result in insertion order would fail.
 */
#include <gtest/gtest.h>

#include "services/cycle_views/cycle_views_fixture.hpp"

namespace vorlane {
namespace {

class TickerLifecycleTest : public testing::CycleViewsTest {
 protected:
  // ADD_FAILURE records the miss without stopping the test, so the caller then goes on with a null
  // Json.
  Json summary_of(std::int64_t security_id) {
    for (const auto& s : ok("get_ticker_lifecycle_summaries", "{}")) {
      if (s["securityId"] == security_id) return s;
    }
    ADD_FAILURE() << "no summary for " << security_id;
    return Json();
  }
};

TEST_F(TickerLifecycleTest, ClosedCyclesGiveWinRateHoldingDaysAndResults) {
  const auto a = platform("券商A");
  const auto b = platform("Alpha");
  const auto s = security("600000");
  cycle({a, s, "CLOSED", "2024-01-01", "2024-01-02", "100", 1, "3.005"});
  cycle({b, s, "CLOSED", "2023-06-01", "2023-06-03", "50", 2});
  cycle({a, s, "CLOSED", "2024-02-01", "2024-02-03", "-40", 2});
  Json x = summary_of(s);
  EXPECT_EQ(x["status"], "CLEARED");
  EXPECT_EQ(x["statusLabel"], "已清仓");
  EXPECT_EQ(x["totalCycles"], 3);
  EXPECT_EQ(x["winCycles"], 2);
  // Two wins in three cycles is 66.67 percent, given to one decimal.
  EXPECT_EQ(x["winRate"], 66.7);
  // (1 + 2 + 2) / 3 = 1.67 days, also to one decimal.
  EXPECT_EQ(x["avgHoldingDays"], 1.7);
  // 100 + 50 - 40; the dividend of 3.005 is reported separately and not added.
  EXPECT_EQ(x["closedPnl"], "110");
  EXPECT_EQ(x["allTimePnl"], "110");
  EXPECT_EQ(x["totalDividend"], "3.00");  // half to even
  // Without a position there is no floating result, which is null and not zero.
  EXPECT_TRUE(x["floatingPnl"].is_null());
  // 券商A has two cycles but is named once.
  EXPECT_EQ(x["platformNames"], Json::parse(R"(["Alpha","券商A"])"));
  // The earliest opening belongs to the second row inserted, so this is a minimum over the cycles
  // and not the first row's date.
  EXPECT_EQ(x["firstOpenDate"], "2023-06-01");
  EXPECT_EQ(x["lastCloseDate"], "2024-02-03");

  const auto other = security("000001");
  cycle({a, other, "CLOSED", "2024-01-01", "2024-01-02", "0", 1});
  cycle({a, other, "CLOSED", "2024-01-03", "2024-01-04", "-1", 1});
  cycle({a, other, "CLOSED", "2024-01-05", "2024-01-06", "5", 1});
  Json y = summary_of(other);
  EXPECT_EQ(y["winCycles"], 1);  // a profit of exactly 0 is no win
  EXPECT_EQ(y["winRate"], 33.3);
}

TEST_F(TickerLifecycleTest, HeldSecuritiesAreValuedAtTheFirstPriceAboveZero) {
  const auto a = platform("券商A");
  const auto b = platform("券商B");
  const auto s = security("600000");
  cycle({a, s, "CLOSED", "2024-01-01", "2024-01-02", "10", 1});
  position(a, s, 100, "10");
  struct Case {
    const char* current;
    const char* prev;
    const char* floating;
  };
  // The position is 100 at a cost of 10, so a price of 12 floats 100 x (12 - 10) = 200 and a price
  // of 11 floats 100. The cases run in turn on the same security, each overwriting both prices.
  const Case cases[] = {
      {"12", "11", "200"},      // the stored current price
      {"NULL", "11", "100"},    // the previous close
      {"0", "11", "100"},       // a never-quoted 0 is passed over, not taken as a total loss
      {"0", "0", "0"},          // the cost itself: nothing floating
      {"NULL", "NULL", "0"},
  };
  for (const auto& c : cases) {
    prices(s, c.current, c.prev);
    Json x = summary_of(s);
    EXPECT_EQ(x["status"], "HOLDING");
    EXPECT_EQ(Decimal::parse(x["floatingPnl"].get<std::string>()), Decimal::parse(c.floating)) << c.current;
    // Every cycle is CLOSED while the security is held: the holding counts as one more.
    EXPECT_EQ(x["totalCycles"], 2);
  }

  // Two platforms: each position against its own cost (100 x (12 - 10) + 50 x (12 - 14)).
  position(b, s, 50, "14");
  prices(s, "12", "0");
  // The first position gains 200 and the second loses 100. Setting both against one shared cost
  // would hide which platform lost.
  EXPECT_EQ(summary_of(s)["floatingPnl"], "100");

  // Held without any cycle.
  const auto bare = security("000001");
  position(a, bare, 10, "5");
  Json y = summary_of(bare);
  // The holding alone makes the one cycle; with no cycle row there is no platform name or opening
  // date to report.
  EXPECT_EQ(y["totalCycles"], 1);
  EXPECT_EQ(y["closedCycles"], 0);
  EXPECT_EQ(y["platformNames"], Json::array());
  EXPECT_TRUE(y["firstOpenDate"].is_null());
}

TEST_F(TickerLifecycleTest, SortedByAllTimeResultThenCodeAndTheDetailTimeline) {
  const auto a = platform();
  const auto sh = security("600000");
  const auto sz = security("000001");
  const auto bj = security("830799");
  cycle({a, sh, "CLOSED", "2024-01-01", "2024-01-02", "5"});
  cycle({a, sz, "CLOSED", "2024-01-01", "2024-01-02", "5"});
  // Inserted before the closed cycle although it starts later, so the timeline below cannot pass
  // by following ids. Its default result of 0 leaves the security's total at 9, ahead of the two
  // that tie at 5.
  const auto open = cycle({a, bj, "OPEN", "2024-03-01", nullptr});
  const auto closed = cycle({a, bj, "CLOSED", "2024-01-01", "2024-01-09", "9", 8, "0", "0.1234567"});
  txn(closed, "2024-01-09 10:00:00", "SELL", "10", 300, "3000");
  txn(closed, "2024-01-09 11:00:00", "SELL", "10", 200, "2000");
  // 500 bought and 300 + 200 sold must give a volume of 500, so the two sides are not added
  // together.
  txn(closed, "2024-01-01 10:00:00", "BUY", "9", 500, "4500");
  Json all = ok("get_ticker_lifecycle_summaries", "{}");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["securityId"], bj);
  EXPECT_EQ(all[1]["code"], "000001");  // equal results keep the code order
  EXPECT_EQ(all[2]["code"], "600000");

  Json detail = ok("get_ticker_lifecycle_detail", fmt::format(R"({{"securityId":{}}})", bj));
  const Json& timeline = detail["timeline"];
  ASSERT_EQ(timeline.size(), 2u);
  EXPECT_EQ(timeline[0]["cycleId"], closed);
  EXPECT_EQ(timeline[0]["roundIndex"], 1);
  EXPECT_EQ(timeline[0]["volume"], 500);
  // The stored rate is a fraction: 0.1234567 x 100 = 12.34567, rounded to four decimals.
  EXPECT_EQ(timeline[0]["profitRate"], "12.3457");
  // The stored 1000.126 is rounded to two decimals here, unlike in the clearance records.
  EXPECT_EQ(timeline[0]["totalBuyAmount"], "1000.13");
  EXPECT_EQ(timeline[1]["cycleId"], open);
  EXPECT_EQ(timeline[1]["volume"], 0);
  EXPECT_TRUE(timeline[1]["closeDate"].is_null());
  EXPECT_EQ(detail["summary"]["closedCycles"], 1);
  EXPECT_EQ(detail["summary"]["lastCloseDate"], "2024-01-09");

  // Known but never traded nor held: the command's own NOT_FOUND object.
  Reply none = call("get_ticker_lifecycle_detail", fmt::format(R"({{"securityId":{}}})", security("510300")));
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.json, R"({"code":"NOT_FOUND","detail":null,"message":"未找到该证券的交易周期档案"})");
}

class ClearanceTest : public testing::CycleViewsTest {
 protected:
  // Keeps the order of the reply, so comparing with an expected list checks the sorting as well as
  // the selection.
  std::vector<std::int64_t> ids(const std::string& args) {
    std::vector<std::int64_t> out;
    for (const auto& r : ok("get_clearance_records", args)) out.push_back(r["id"].get<std::int64_t>());
    return out;
  }
};

TEST_F(ClearanceTest, FiltersBoundAndNewestCloseFirst) {
  const auto a = platform("券商A");
  const auto b = platform("券商B");
  const auto sh = security("600000");
  const auto sz = security("000001");
  const auto win = cycle({a, sh, "CLOSED", "2024-01-01", "2024-03-10", "100"});
  // Closes on the same day as the previous cycle but was opened and inserted later; the expected
  // lists place it first. Its result of 0.00 also marks the border of the profit filter.
  const auto even = cycle({a, sz, "CLOSED", "2024-02-01", "2024-03-10", "0.00"});
  // The close date carries a time, which must neither upset the date filter nor be cut from the
  // reply.
  const auto loss = cycle({b, sh, "CLOSED", "2024-03-01", "2024-03-12 15:00:00", "-5"});
  const auto early = cycle({b, sz, "CLOSED", "2023-12-01", "2024-01-05", "1"});
  // An open cycle is in none of the expected lists, not even the unfiltered one.
  cycle({a, sh, "OPEN", "2024-04-01", nullptr});
  txn(win, "2024-03-10 10:00:00", "SELL", "11", 400, "4400");
  txn(win, "2024-03-10 11:00:00", "SELL", "11", 100, "1100");
  // This purchase must stay out of the volume: the sales of 400 + 100 give the 500 expected below.
  txn(win, "2024-03-10 11:00:00", "BUY", "11", 100, "1100");

  const std::vector<std::int64_t> every{loss, even, win, early};
  using V = std::vector<std::int64_t>;
  // A query may be an object or an array of six values, whose third and fourth are the start and
  // end dates and whose last is the limit. Both dates are inclusive: from 2024-03-10 to 2024-03-10
  // still finds that day's cycles. An empty or unreadable date selects nothing instead of dropping
  // the filter. A limit of 0 gives no rows and -1 gives them all, while isProfitable false
  // includes a result of exactly 0.
  const std::pair<std::string, V> cases[] = {
      {"{}", every},
      {R"({"query":null})", every},
      {R"({"query":{}})", every},
      {R"({"query":[null,null,null,null,null,null]})", every},
      {fmt::format(R"({{"query":{{"platformId":{}}}}})", a), V{even, win}},
      {fmt::format(R"({{"query":{{"securityId":{}}}}})", sh), V{loss, win}},
      {R"({"query":{"startDate":"2024-03-11"}})", V{loss}},  // by the close date only
      {R"({"query":{"endDate":"2024-03-10 23:00:00"}})", V{even, win, early}},
      {R"({"query":{"startDate":""}})", V{}},
      {R"({"query":{"endDate":"not a date"}})", V{}},
      {R"({"query":{"isProfitable":true}})", V{win, early}},
      {R"({"query":{"isProfitable":false}})", V{loss, even}},
      {R"({"query":{"limit":0}})", V{}},
      {R"({"query":{"limit":-1}})", every},
      {R"({"query":{"limit":2}})", V{loss, even}},
      {R"({"query":[null,null,"2024-03-10","2024-03-10",null,1]})", V{even}},
      // A filter value is bound, never spliced into the statement.
      {R"({"query":{"startDate":"2024-01-01') OR 1=1 --"}})", V{}},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(ids(args), expected) << args;

  Json first = ok("get_clearance_records", fmt::format(R"({{"query":{{"limit":1,"securityId":{}}}}})", sh));
  Json rows = ok("get_clearance_records", "{}");
  // Newest close first puts win at index 2, after loss and even.
  EXPECT_EQ(rows[2]["volume"], 500);
  // The loss cycle has no transactions, so its volume is 0 and not null.
  EXPECT_EQ(rows[0]["volume"], 0);
  EXPECT_EQ(rows[2]["totalBuyAmount"], "1000.126");  // as stored, unrounded
  EXPECT_EQ(rows[2]["totalSellAmount"], "1100.5");    // the stored total, not buy total plus result
  EXPECT_EQ(rows[2]["profitRate"], "0");
  EXPECT_EQ(rows[2]["platformName"], "券商A");
  EXPECT_EQ(first[0]["closeDate"], "2024-03-12 15:00:00");

  // Wrong shapes are refused, not coerced: an array that is too short, a fractional limit, a
  // string for the query and a number for a boolean.
  for (const char* bad : {R"({"query":[1,2]})", R"({"query":{"limit":1.5}})", R"({"query":"x"})",
                          R"({"query":{"isProfitable":1}})"}) {
    EXPECT_FALSE(call("get_clearance_records", bad).ok) << bad;
  }
}

}  // namespace
}  // namespace vorlane
