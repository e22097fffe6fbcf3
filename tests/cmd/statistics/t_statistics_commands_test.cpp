#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/cycle_views/kline_replay_server.hpp"
#include "services/ledger/ledger_test_support.hpp"
#include "services/net/loopback_server.hpp"
#include "services/quote_history/kline_history.hpp"

namespace vorlane {
namespace {

using testing::exec;

constexpr const char* kZeroFees =
    R"(,"commissionRateStock":"0","commissionRateFund":"0","taxRate":"0","transferFeeRateSh":"0",)"
    R"("transferFeeRateSz":"0","minFee":"0")";

// Recorded cycles of a zero-fee account, so the amounts are price times quantity:
//   c1 600000 open:   01-02 buy 1000 @10; 01-03 sell 500 @10.80, buy 500 @10.40  -> T +200 on 01-03
//   c2 510300 fund:   01-05 buy 100 @5.0005, sell 100 @5.1995                   -> T +19.90 on its first day
//   c3 000001 closed: 01-08 buy 200 @10; 01-09 buy 300 @10, sell 500 @9.90       -> T of 200: -20
//   c4 830799 stock:  01-10 buy 100 and sell 100 on its first day                -> no T, no row
class TStatisticsCommandsTest : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    LedgerAppTest::SetUp();
    account = platform("零佣金", kZeroFees);
    struct Trade {
      const char* code;
      const char* date;
      const char* type;
      const char* price;
      std::int64_t quantity;
    };
    const Trade trades[] = {
        {"600000", "2024-01-02 10:00:00", "BUY", "10.00", 1000},
        {"600000", "2024-01-03 10:00:00", "SELL", "10.80", 500},
        {"600000", "2024-01-03 14:00:00", "BUY", "10.40", 500},
        {"510300", "2024-01-05 09:31:00", "BUY", "5.0005", 100},
        {"510300", "2024-01-05 14:00:00", "SELL", "5.1995", 100},
        {"000001", "2024-01-08 10:00:00", "BUY", "10.00", 200},
        {"000001", "2024-01-09 09:40:00", "BUY", "10.00", 300},
        {"000001", "2024-01-09 14:00:00", "SELL", "9.90", 500},
        {"830799", "2024-01-10 10:00:00", "BUY", "10.00", 100},
        {"830799", "2024-01-10 14:00:00", "SELL", "10.00", 100},
    };
    for (const Trade& t : trades) {
      Reply r = trade(account, security(t.code), t.date, t.type, t.price, t.quantity);
      ASSERT_TRUE(r.ok) << t.date << " " << r.json;
    }
    for (const char* code : {"600000", "510300", "000001"})
      cycles.push_back(*testing::query_i64(
          db(), fmt::format("SELECT c.id FROM trade_cycles c JOIN securities s ON s.id = c.security_id "
                            "WHERE s.code = '{}'",
                            code)));
  }

  Json stats(const std::string& query_json) {
    return ok("get_t_statistics", query_json.empty() ? "{}" : R"({"query":)" + query_json + "}");
  }
  std::vector<std::int64_t> ids(const std::string& query_json) {
    std::vector<std::int64_t> out;
    const Json reply = stats(query_json);
    for (const auto& r : reply["rows"]) out.push_back(r["cycleId"].get<std::int64_t>());
    return out;
  }

  std::int64_t account = 0;
  std::vector<std::int64_t> cycles;  // c1, c2, c3
};

TEST_F(TStatisticsCommandsTest, RowsOfRecordedCyclesWithTheirOverview) {
  const Json all = stats("");
  ASSERT_EQ(all["rows"].size(), 3u);
  EXPECT_EQ(ids(""), (std::vector<std::int64_t>{cycles[2], cycles[1], cycles[0]}));
  // Keys in the order of the row's table; the parsed form sorts them.
  EXPECT_TRUE(call("get_t_statistics", "{}").json.starts_with(R"({"overview":{"totalCycles":3,"closedCycles":2,)"));
  EXPECT_NE(call("get_t_statistics", "{}").json.find(R"(,"latestPrice":null,"canDrillDown":true})"), std::string::npos);
  EXPECT_EQ(all["rows"][1],
            Json::parse(fmt::format(R"({{"cycleId":{},"platformId":{},"platformName":"零佣金","securityId":{},"code":"510300",)"
                        R"("name":"沪深300ETF","industry":null,"cycleStatus":"CLOSED","sequenceType":"BUY_THEN_SELL",)"
                        R"("openDate":"2024-01-05","closeDate":"2024-01-05","tradeActionCount":2,"tDayCount":1,)"
                        R"("basePositionQuantity":0,"buyQuantity":100,"sellQuantity":100,"realizedPnL":"19.90",)"
                        R"("unrealizedPnL":"0","dailyPnL":"0","fees":"0.00","taxes":"0.00","returnRate":"0.0398",)"
                        R"("latestPrice":null,"canDrillDown":true}})",
                        cycles[1], account, security("510300"))));
  const Json& c1 = all["rows"][2];
  EXPECT_EQ(c1["sequenceType"], "MIXED");
  EXPECT_EQ(c1["cycleStatus"], "OPEN");
  EXPECT_EQ(c1["closeDate"], nullptr);
  EXPECT_EQ(c1["realizedPnL"], "200.00");
  EXPECT_EQ(c1["tradeActionCount"], 2);
  EXPECT_EQ(c1["buyQuantity"], 500);
  EXPECT_EQ(c1["basePositionQuantity"], 1000);
  EXPECT_EQ(c1["latestPrice"], "0.0");  // no quote: the security's current price
  const Json& c3 = all["rows"][0];
  EXPECT_EQ(c3["realizedPnL"], "-20.00");  // 200 of 300 bought against 200 of 500 sold
  EXPECT_EQ(c3["buyQuantity"], 200);
  EXPECT_EQ(c3["sequenceType"], "BUY_THEN_SELL");

  EXPECT_EQ(all["overview"],
            Json::parse(R"({"totalCycles":3,"closedCycles":2,"openCycles":1,"totalTradeActions":6,"totalTDays":3,)"
            R"("basePositionQuantity":1000,"totalBuyQuantity":800,"totalSellQuantity":800,"realizedPnL":"199.90",)"
            R"("unrealizedPnL":"0","dailyPnL":"0","totalFees":"0.00","totalTaxes":"0.00","winRate":"0.6667",)"
            R"("averageReturnRate":"0.0149","averageProfit":"109.95","averageLoss":"-20.00",)"
            R"("profitLossRatio":"5.4975","maxProfit":"200.00","maxLoss":"-20.00","feeDragRate":"0",)"
            R"("maxDayProfit":"200.00"})"));
  EXPECT_EQ(all["total"], 3);
  EXPECT_EQ(all["page"], 1);
  EXPECT_EQ(all["pageSize"], 20);

  // Paging: the overview covers every row on every page.
  const Json second = stats(R"({"page":2,"pageSize":1})");
  EXPECT_EQ(second["rows"].size(), 1u);
  EXPECT_EQ(second["rows"][0]["cycleId"], cycles[1]);
  EXPECT_EQ(second["overview"], all["overview"]);
  const Json clamped = stats(R"({"page":-3,"pageSize":0})");
  EXPECT_EQ(clamped["page"], 1);
  EXPECT_EQ(clamped["pageSize"], 1);
  const Json far = stats(R"({"page":9223372036854775807,"pageSize":200})");
  EXPECT_TRUE(far["rows"].empty());
  EXPECT_EQ(far["total"], 3);
  EXPECT_EQ(far["page"], INT64_MAX);
}

// A trade whose date-time another program stored in another form (a "T" between day and
// time, the day alone) counts on its day as before; a date that names no day fails the
// read rather than dropping the trade.
TEST_F(TStatisticsCommandsTest, TradesStoredInAnotherDateFormCountOnTheirDay) {
  const Json before = stats("");
  ASSERT_TRUE(exec(db(), "UPDATE transactions SET txn_date = '2024-01-03T14:00:00' WHERE txn_date = '2024-01-03 14:00:00'"));
  ASSERT_TRUE(exec(db(), "UPDATE transactions SET txn_date = '2024-01-03' WHERE txn_date = '2024-01-03 10:00:00'"));
  EXPECT_EQ(stats("")["rows"], before["rows"]);
  EXPECT_EQ(stats("")["overview"], before["overview"]);
  ASSERT_TRUE(exec(db(), "UPDATE transactions SET txn_date = 'gestern' WHERE txn_date = '2024-01-03'"));
  EXPECT_FALSE(call("get_t_statistics", "{}").ok);
}

// The best single T day is one day's T result, not the best cycle's total over its days.
TEST_F(TStatisticsCommandsTest, TheBestDayIsOneDayNotTheBestCycle) {
  // c1 gets a second T day of +100 (sell 500 @11.00, buy back 500 @10.80): its T total is
  // 300 over two days, its best day the +200 of 01-03.
  ASSERT_TRUE(trade(account, security("600000"), "2024-01-04 10:00:00", "SELL", "11.00", 500).ok);
  ASSERT_TRUE(trade(account, security("600000"), "2024-01-04 14:00:00", "BUY", "10.80", 500).ok);
  const Json o = stats("")["overview"];
  EXPECT_EQ(o["maxProfit"], "300.00");
  EXPECT_EQ(o["maxDayProfit"], "200.00");
  // Only the losing cycle selected: no best day.
  EXPECT_EQ(stats(R"({"pnlRange":"LOSS"})")["overview"]["maxDayProfit"], "0");
  // The days of the range only.
  EXPECT_EQ(stats(R"({"startDate":"2024-01-04","endDate":"2024-01-04"})")["overview"]["maxDayProfit"], "100.00");
}

// The best day is a trading day: the T trades of every security on it together.
TEST_F(TStatisticsCommandsTest, TheBestDaySumsEverySecurityOfTheDay) {
  ASSERT_TRUE(trade(account, security("600000"), "2024-01-04 10:00:00", "SELL", "11.00", 500).ok);
  ASSERT_TRUE(trade(account, security("600000"), "2024-01-04 14:00:00", "BUY", "10.80", 500).ok);
  ASSERT_TRUE(trade(account, security("510300"), "2024-01-04 09:40:00", "BUY", "5.00", 100).ok);
  ASSERT_TRUE(trade(account, security("510300"), "2024-01-04 14:30:00", "SELL", "6.50", 100).ok);
  // 01-04: +100 in 600000 and +150 in 510300, above the +200 of 600000 alone on 01-03.
  EXPECT_EQ(stats("")["overview"]["maxDayProfit"], "250.00");
  EXPECT_EQ(stats(R"({"startDate":"2024-01-03","endDate":"2024-01-03"})")["overview"]["maxDayProfit"], "200.00");
}

TEST_F(TStatisticsCommandsTest, FiltersDatesScopesAndPrices) {
  const std::int64_t c1 = cycles[0], c2 = cycles[1], c3 = cycles[2];
  struct Case {
    std::string query;
    std::vector<std::int64_t> rows;
  };
  const Case cases[] = {
      {R"({"sequenceType":"BUY_THEN_SELL"})", {c3, c2}},
      {R"({"sequenceType":"MIXED"})", {c1}},
      {R"({"pnlRange":"LOSS"})", {c3}},
      {R"({"pnlRange":"PROFIT"})", {c2, c1}},
      {R"({"securityId":)" + std::to_string(security("000001")) + "}", {c3}},
      {R"({"platformId":)" + std::to_string(account + 1) + "}", {}},
      // The base of c3 is built on 01-08, before the start: its 01-09 still counts.
      {R"({"startDate":"2024-01-09"})", {c3}},
      {R"({"startDate":"2024-1-4"})", {c3, c2}},
      // Trade days after the end are not loaded at all.
      {R"({"endDate":"2024-01-08"})", {c2, c1}},
      // By close date: the open cycle counts by its start day.
      {R"({"timeScope":"CLOSE_DATE","startDate":"2024-01-06"})", {c3}},
      {R"({"timeScope":"CLOSE_DATE","endDate":"2024-01-05"})", {c2, c1}},
      {R"({"timeScope":"CLOSE_DATE","startDate":"2024-01-03","endDate":"2024-01-04"})", {}},
      {"{\"startDate\":\"\u3000 \",\"endDate\":\" \"}", {c3, c2, c1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(c.query), c.rows) << c.query;

  // The reference day of dailyPnL is the end day, else today (2024-06-08 here).
  EXPECT_EQ(stats(R"({"endDate":"2024-01-05"})")["rows"][0]["dailyPnL"], "19.90");
  EXPECT_EQ(stats(R"({"endDate":"2024-01-05"})")["overview"]["dailyPnL"], "19.90");

  const std::pair<const char*, const char*> refused[] = {
      {R"({"startDate":"2024-13-01"})",
       R"({"code":"DATE_PARSE_ERROR","detail":"时间解析失败: 2024-13-01","message":"时间解析失败"})"},
      {R"({"startDate":" 2024-02-30 ","endDate":"x"})",
       R"({"code":"DATE_PARSE_ERROR","detail":"时间解析失败: 2024-02-30","message":"时间解析失败"})"},
      {R"({"startDate":"2024-05-02","endDate":"2024-05-01"})",
       R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 开始日期不能晚于结束日期","message":"参数错误"})"},
  };
  for (const auto& [query, reply] : refused)
    EXPECT_EQ(call("get_t_statistics", std::string(R"({"query":)") + query + "}"), (Reply{false, reply})) << query;
  EXPECT_FALSE(call("get_t_statistics", R"({"query":{"timeScope":"WEEK"}})").ok);

  // The latest quote close when above zero, else the security's current price.
  const std::int64_t sh = security("600000");
  ASSERT_TRUE(exec(db(), fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({0}, "
                                     "'2024-06-06', '9'), ({0}, '2024-06-07', '10.555')",
                                     sh)));
  ASSERT_TRUE(exec(db(), fmt::format("UPDATE securities SET current_price = '10.2' WHERE id = {}", sh)));
  EXPECT_EQ(stats(R"({"sequenceType":"MIXED"})")["rows"][0]["latestPrice"], "10.56");
  ASSERT_TRUE(exec(db(), fmt::format("UPDATE quotes SET close = '0' WHERE trade_date = '2024-06-07'")));
  EXPECT_EQ(stats(R"({"sequenceType":"MIXED"})")["rows"][0]["latestPrice"], "10.2");

  // A stored value that does not decode fails the reply.
  ASSERT_TRUE(exec(db(), fmt::format("UPDATE transactions SET amount = 'x' WHERE cycle_id = {}", c2)));
  EXPECT_EQ(call("get_t_statistics", "{}"),
            (Reply{false, R"({"code":"DB_ERROR","detail":"数据库错误","message":"数据库错误"})"}));
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// The history service is the test binary's refusing loopback port unless a test
// points it at a replay; each test starts without remembered misses, also those of the
// fixture's own recordings, whose recalculation asks for the closes the days lack.
class TStatisticsDetailTest : public TStatisticsCommandsTest {
 protected:
  void SetUp() override {
    TStatisticsCommandsTest::SetUp();
    history_miss_times().clear();
  }
  Json detail(std::int64_t cycle_id, const std::string& query_json = "null") {
    return ok("get_t_statistics_detail",
              R"({"cycleId":)" + std::to_string(cycle_id) + R"(,"query":)" + query_json + "}");
  }
  static std::vector<std::int64_t> txn_ids(const Json& list, const char* key = "id") {
    std::vector<std::int64_t> out;
    for (const auto& t : list) out.push_back(t[key].get<std::int64_t>());
    return out;
  }
};

TEST_F(TStatisticsDetailTest, MissingCyclesAndFilteredRowsAreNotFound) {
  const std::int64_t no_t = *testing::query_i64(
      db(), "SELECT c.id FROM trade_cycles c JOIN securities s ON s.id = c.security_id WHERE s.code = '830799'");
  for (const auto& [id, query] : std::vector<std::pair<std::int64_t, std::string>>{
           {999, "null"}, {no_t, "null"}, {cycles[1], R"({"pnlRange":"LOSS"})"}})
    EXPECT_EQ(call("get_t_statistics_detail", R"({"cycleId":)" + std::to_string(id) + R"(,"query":)" + query + "}"),
              (Reply{false, fmt::format(R"({{"code":"NOT_FOUND","detail":"记录不存在: 做T周期 {}","message":"记录不存在"}})",
                                        id)}));
  EXPECT_FALSE(call("get_t_statistics_detail", R"({"query":null})").ok);
  EXPECT_FALSE(call("get_t_statistics_detail", R"({"cycleId":1.5})").ok);
  EXPECT_EQ(call("get_t_statistics_detail", R"({"cycleId":1,"query":{"endDate":"2024-02-30"}})"),
            (Reply{false, R"({"code":"DATE_PARSE_ERROR","detail":"时间解析失败: 2024-02-30","message":"时间解析失败"})"}));
}

// The first drill-down of a security without stored quotes: the window's bars are
// fetched first, and the holding and the row are valued at the close the chart shows.
TEST_F(TStatisticsDetailTest, TheHoldingIsValuedAfterTheWindowsQuotesAreFetched) {
  testing::KlineReplayServer kline;
  testing::KlineAddress address(kline.base_url());
  kline.answer("sh600000", testing::KlineReplayServer::day_reply(
                               "sh600000", {{"2024-01-02", "10", "10.2", "10.3", "9.9", "100"},
                                            {"2024-01-03", "10.2", "10.5", "10.9", "10.1", "100"}}));
  const Json d = detail(cycles[0]);
  ASSERT_FALSE(d["tradeCycleReview"]["candles"].empty());
  EXPECT_EQ(d["tradeCycleReview"]["candles"].back()["close"], "10.5");
  EXPECT_EQ(d["holdingView"]["latestPrice"], "10.5");
  EXPECT_EQ(d["holdingView"]["marketValue"], "10500.0");
  EXPECT_EQ(d["summary"]["latestPrice"], "10.5");
}

TEST_F(TStatisticsDetailTest, AnOpenStockCycleWholeAndFromAStartDay) {
  const std::int64_t sh = security("600000");
  ASSERT_TRUE(exec(db(), fmt::format("INSERT INTO quotes (security_id, trade_date, open, high, low, close, volume) "
                                     "VALUES ({0}, '2023-12-27', '9', '9', '9', '9', 1), "
                                     "({0}, '2023-12-29', NULL, NULL, NULL, '10.12345', NULL), "
                                     "({0}, '2024-01-02', '10.00005', '10.5', '9.9', '10.1', 12345), "
                                     "({0}, '2024-01-08', '11', '11', '11', '11', 9)",
                                     sh)));
  const Json whole = detail(cycles[0]);
  EXPECT_EQ(whole["summary"], stats(R"({"sequenceType":"MIXED"})")["rows"][0]);
  EXPECT_EQ(whole["transactions"], whole["matchingContextTransactions"]);
  ASSERT_EQ(whole["transactions"].size(), 3u);
  EXPECT_EQ(whole["transactions"][1],
            Json::parse(fmt::format(R"({{"id":{},"txnDate":"2024-01-03 10:00:00","txnType":"SELL","price":"10.80","quantity":500,)"
                        R"("amount":"5400.00","feeTotal":"0.00","feeTax":"0.00","note":null}})",
                        whole["transactions"][1]["id"].get<std::int64_t>())));
  // The sell waits for the buy back; the first day's buy stays open.
  const Json& matching = whole["matching"];
  EXPECT_EQ(matching["summary"]["groupCount"], 1);
  EXPECT_EQ(matching["summary"]["intradayRealizedPnL"], "200.00");
  EXPECT_EQ(matching["groups"][0]["id"], "2024-01-03-1");
  EXPECT_EQ(matching["groups"][0]["sequenceType"], "SELL_THEN_BUY");
  EXPECT_EQ(matching["unmatched"].size(), 1u);
  EXPECT_EQ(matching["unmatched"][0]["unmatchedQuantity"], 1000);

  const Json& totals = whole["tradeCycleDetail"];
  EXPECT_EQ(totals["status"], "OPEN");
  EXPECT_EQ(totals["totalBuyAmount"], "15200.00");
  EXPECT_EQ(totals["totalRevenue"], "5400.00");
  EXPECT_EQ(totals["netProfit"], "-9800.00");
  EXPECT_EQ(totals["returnRate"], "-0.6447");
  EXPECT_EQ(totals["buyCount"], 2);
  EXPECT_EQ(totals["avgBuyPrice"], "10.1333");
  EXPECT_EQ(totals["avgSellPrice"], "10.80");
  EXPECT_EQ(totals["transactions"][0].size(), 8u);  // no feeTax

  // Five days before the open day to today (the cycle is held: its later T days must be
  // on the chart); the quotes of the window only.
  const Json& review = whole["tradeCycleReview"];
  EXPECT_EQ(review["reviewStartDate"], "2023-12-28");
  EXPECT_EQ(review["reviewEndDate"], "2024-06-08");
  EXPECT_EQ(review["candles"],
            Json::parse(R"([{"tradeDate":"2023-12-29","open":"10.1234","high":"10.1234","low":"10.1234","close":"10.1234",)"
            R"("volume":null},{"tradeDate":"2024-01-02","open":"10.0000","high":"10.5","low":"9.9","close":"10.1",)"
            R"("volume":12345},{"tradeDate":"2024-01-08","open":"11","high":"11","low":"11","close":"11","volume":9}])"));
  EXPECT_EQ(txn_ids(review["markers"], "txnId"), txn_ids(whole["transactions"]));

  // The current position, valued at the newest close.
  const Json& holding = whole["holdingView"];
  EXPECT_EQ(holding["quantity"], 1000);
  EXPECT_EQ(holding["latestPrice"], "11");
  EXPECT_EQ(holding["marketValue"], "11000");

  // From a start day after the open day: the days before still feed the matching; the
  // window runs from that day to today, not backwards to the open day.
  const Json later = detail(cycles[0], R"({"startDate":"2024-01-03"})");
  EXPECT_EQ(later["transactions"].size(), 2u);
  EXPECT_EQ(later["matchingContextTransactions"].size(), 3u);
  EXPECT_TRUE(later["matching"]["unmatched"].empty());
  EXPECT_EQ(later["tradeCycleDetail"]["buyCount"], 1);
  EXPECT_EQ(later["tradeCycleReview"]["reviewStartDate"], "2024-01-03");
  EXPECT_EQ(later["tradeCycleReview"]["reviewEndDate"], "2024-06-08");
  ASSERT_EQ(later["tradeCycleReview"]["candles"].size(), 1u);
  EXPECT_EQ(later["tradeCycleReview"]["candles"][0]["tradeDate"], "2024-01-08");
  // An end day bounds it as given.
  EXPECT_EQ(detail(cycles[0], R"({"endDate":"2024-01-05"})")["tradeCycleReview"]["reviewEndDate"], "2024-01-05");
  EXPECT_EQ(txn_ids(later["tradeCycleReview"]["markers"], "txnId"), txn_ids(later["transactions"]));
}

TEST_F(TStatisticsDetailTest, AClosedCycleWithoutPositionAndItsDividends) {
  const std::int64_t c3 = cycles[2];
  ASSERT_TRUE(exec(db(), fmt::format("INSERT INTO transactions (platform_id, security_id, cycle_id, txn_date, "
                                     "txn_type, price, quantity, amount) SELECT platform_id, security_id, id, "
                                     "'2024-01-09 09:00:00', t, '0.1', 500, a FROM trade_cycles, (SELECT 'DIVIDEND' "
                                     "AS t, '50' AS a UNION ALL SELECT 'DIVIDENDSTOCK', '0') WHERE id = {}",
                                     c3)));
  ASSERT_TRUE(exec(db(), fmt::format("UPDATE trade_cycles SET holding_days = 0 WHERE id = {}", c3)));
  ::testing::internal::CaptureStderr();
  const Json d = detail(c3);
  // The service cannot be reached: one line, and the reply goes on without candles.
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
      "补齐做T详情复盘行情失败: 参数错误: 请求区间历史行情失败: "));
  EXPECT_TRUE(d["tradeCycleReview"]["candles"].empty());
  EXPECT_EQ(d["holdingView"], nullptr);
  EXPECT_EQ(d["tradeCycleDetail"]["dividendCount"], 2);
  EXPECT_EQ(d["tradeCycleDetail"]["totalDividendAmount"], "50");
  EXPECT_EQ(d["tradeCycleDetail"]["netProfit"], "0.00");  // 4950 + 50 - 5000
  EXPECT_EQ(d["tradeCycleDetail"]["annualizedReturnRate"], "0");
  EXPECT_EQ(d["tradeCycleReview"]["reviewStartDate"], "2024-01-03");
  EXPECT_EQ(d["tradeCycleReview"]["reviewEndDate"], "2024-01-14");
  // Same-day transactions by id in the lists; by the full date text on the chart.
  const auto listed = txn_ids(d["transactions"]);
  const auto marked = txn_ids(d["tradeCycleReview"]["markers"], "txnId");
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(marked, (std::vector<std::int64_t>{listed[0], listed[3], listed[4], listed[1], listed[2]}));
  // The stock dividend stored as DIVIDENDSTOCK reads DIVIDEND_STOCK in every list, as the
  // cycle review answers it.
  const auto types = [](const Json& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t[key].get<std::string>());
    return out;
  };
  const std::vector<std::string> stored{"BUY", "BUY", "SELL", "DIVIDEND", "DIVIDEND_STOCK"};
  EXPECT_EQ(types(d["transactions"], "txnType"), stored);
  EXPECT_EQ(types(d["matchingContextTransactions"], "txnType"), stored);
  EXPECT_EQ(types(d["tradeCycleDetail"]["transactions"], "txnType"), stored);
  EXPECT_EQ(types(d["tradeCycleReview"]["markers"], "txnType"),
            (std::vector<std::string>{"BUY", "DIVIDEND", "DIVIDEND_STOCK", "BUY", "SELL"}));
}

}  // namespace
}  // namespace vorlane

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

namespace vorlane {
namespace {

// The daily K-line endpoint replayed byte for byte: one body per symbol, every request
// recorded. One server for the suite.
class TStatisticsDetailReplayTest : public TStatisticsDetailTest {
 protected:
  static void SetUpTestSuite() {
    server = new testing::LoopbackServer();
    server->http().Get(std::string(kKlinePath), [](const httplib::Request& req, httplib::Response& res) {
      server->record(req);
      const std::string param = req.get_param_value("param");
      const auto it = bodies.find(param.substr(0, param.find(',')));
      res.set_content(it == bodies.end() ? R"(kline_day={"code":0,"msg":"","data":{}})" : it->second,
                      "text/html; charset=utf-8");
    });
    server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    previous = getenv("VORLANE_KLINE_BASE_URL") ? getenv("VORLANE_KLINE_BASE_URL") : "";
    setenv("VORLANE_KLINE_BASE_URL", server->base_url().c_str(), 1);
    TStatisticsDetailTest::SetUp();
  }
  void TearDown() override {
    TStatisticsDetailTest::TearDown();
    setenv("VORLANE_KLINE_BASE_URL", previous.c_str(), 1);
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& s : server->seen()) out.push_back(s.target);
    return out;
  }

  static inline testing::LoopbackServer* server = nullptr;
  static inline std::map<std::string, std::string> bodies = {
      // date, open, close, high, low, volume; the first bar lies outside the window, the
      // last is the Friday before the test's Saturday, the last day of the held cycle's chart
      {"sh600000",
       R"(kline_day={"code":0,"msg":"","data":{"sh600000":{"day":[["2023-12-27","9","9","9","9","1"],)"
       R"(["2023-12-28","10","10.5","10.8","9.9",""],["2024-01-02","10.12345","10.2","10.3","10.0","500"],)"
       R"(["2024-01-07","10.2","10.2","10.2","10.2","7"],["2024-01-08","11","11","11","11","9"],)"
       R"(["2024-06-07","12","12","12","12","3"]]}}};)"},
      {"sz000001", R"(kline_day={"code":1,"msg":"busy"})"},
  };
  std::string previous;
};

TEST_F(TStatisticsDetailReplayTest, TheWindowIsFetchedOnceAndAFailedFetchOnlyWritesALine) {
  const std::size_t before = server->seen().size();
  const Json first = detail(cycles[0]);
  ASSERT_EQ(targets().size(), before + 1);
  EXPECT_TRUE(targets().back().starts_with(
      "/ifzqgtimg/appstock/app/newfqkline/get?_var=kline_day&param=sh600000,day,2023-12-28,2024-06-08,"))
      << targets().back();
  EXPECT_EQ(first["tradeCycleReview"]["candles"],
            Json::parse(R"([{"tradeDate":"2023-12-28","open":"10","high":"10.8","low":"9.9","close":"10.5",)"
                        R"("volume":null},{"tradeDate":"2024-01-02","open":"10.1234","high":"10.3","low":"10.0",)"
                        R"("close":"10.2","volume":500},{"tradeDate":"2024-01-07","open":"10.2","high":"10.2",)"
                        R"("low":"10.2","close":"10.2","volume":7},{"tradeDate":"2024-01-08","open":"11","high":"11",)"
                        R"("low":"11","close":"11","volume":9},{"tradeDate":"2024-06-07","open":"12","high":"12",)"
                        R"("low":"12","close":"12","volume":3}])"));
  // A window the stored quotes cover is not asked for again. (The held cycle's own window
  // ends today, a Saturday past the newest bar, so it is asked again, as the holdings
  // review's window to today is.)
  const Json covered = detail(cycles[0], R"({"startDate":"2024-01-02","endDate":"2024-01-07"})");
  EXPECT_EQ(targets().size(), before + 1);
  EXPECT_EQ(covered["tradeCycleReview"]["candles"].size(), 2u);

  ::testing::internal::CaptureStderr();
  const Json refused = detail(cycles[2]);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "补齐做T详情复盘行情失败: 参数错误: 历史行情接口返回失败: busy\n");
  EXPECT_TRUE(refused["tradeCycleReview"]["candles"].empty());
  EXPECT_EQ(refused["summary"]["cycleId"], cycles[2]);
}

// An answer of NOT_FOUND needs no quotes: nothing is asked of the history service and
// nothing is written to standard error, however the service would answer.
TEST_F(TStatisticsDetailReplayTest, ANotFoundAnswerAsksTheHistoryServiceNothing) {
  const std::int64_t no_t = *testing::query_i64(
      db(), "SELECT c.id FROM trade_cycles c JOIN securities s ON s.id = c.security_id WHERE s.code = '830799'");
  const std::size_t before = server->seen().size();
  ::testing::internal::CaptureStderr();
  for (const auto& [id, query] : std::vector<std::pair<std::int64_t, std::string>>{
           {no_t, "null"}, {cycles[1], R"({"pnlRange":"LOSS"})"}, {cycles[2], R"({"pnlRange":"PROFIT"})"}}) {
    const Reply r = call("get_t_statistics_detail", R"({"cycleId":)" + std::to_string(id) + R"(,"query":)" + query + "}");
    EXPECT_NE(r.json.find("NOT_FOUND"), std::string::npos) << r.json;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(server->seen().size(), before);
}

}  // namespace
}  // namespace vorlane

#endif
