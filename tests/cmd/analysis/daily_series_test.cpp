// The daily series after ledger changes, through the dispatcher on a real database with
// the clock pinned: every change leaves the rows a replay from scratch would write.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "cmd/market/catch_up.hpp"
#include "cmd/market/market_commands.hpp"
#include "services/cycle_views/kline_replay_server.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using testing::exec;
using testing::query_i64;
using testing::query_rows;
using testing::query_text;

class DailySeriesTest : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    LedgerAppTest::SetUp();
    history_miss_times().clear();
    p1 = platform("P1");
    p2 = platform("P2");
    sh = security("600000");
    sz = security("000001");
  }

  std::string input_of(std::int64_t platform_id, std::int64_t security_id, const std::string& date,
                       const std::string& type, const std::string& price, std::int64_t qty,
                       const std::string& note = "null") {
    return fmt::format(R"("platformId":{},"securityId":{},"txnDate":"{}","txnType":"{}","price":"{}",)"
                       R"("quantity":{},"note":{})",
                       platform_id, security_id, date, type, price, qty, note);
  }
  Reply edit(std::int64_t id, std::int64_t platform_id, std::int64_t security_id, const std::string& date,
             const std::string& type, const std::string& price, std::int64_t qty, const std::string& note = "null") {
    return call("update_transaction",
                fmt::format(R"({{"input":{{"id":{},{}}}}})", id, input_of(platform_id, security_id, date, type, price,
                                                                        qty, note)));
  }
  Reply flow(std::int64_t platform_id, const std::string& type, const std::string& amount, const std::string& at) {
    return call("create_platform_fund_flow",
                fmt::format(R"({{"input":{{"platformId":{},"flowType":"{}","amount":"{}","occurredAt":"{}"}}}})",
                            platform_id, type, amount, at));
  }
  void recalculate(std::optional<std::int64_t> platform_id = std::nullopt) {
    const std::string id = platform_id ? std::to_string(*platform_id) : "null";
    ok("recalculate_pnl", R"({"input":{"mode":"overwrite","platformId":)" + id + "}}");
  }

  std::vector<std::string> daily_rows(std::int64_t platform_id) {
    return query_rows(db(), fmt::format("SELECT date, total_asset, net_inflow, daily_profit, total_profit, "
                                        "daily_return_rate, net_value FROM daily_pnl WHERE platform_id = {} "
                                        "ORDER BY date",
                                        platform_id));
  }
  std::vector<std::string> all_daily_rows() {
    auto rows = daily_rows(p1);
    for (auto& r : daily_rows(p2)) rows.push_back("P2 " + r);
    return rows;
  }
  // The rows as a replay of each account from scratch writes them; the stored rows are
  // put back afterwards.
  std::vector<std::string> replayed_rows() {
    const auto kept = query_rows(db(), "SELECT COUNT(*) FROM daily_pnl");
    EXPECT_TRUE(exec(db(), "CREATE TABLE kept AS SELECT * FROM daily_pnl"));
    EXPECT_TRUE(exec(db(), "DELETE FROM daily_pnl"));
    recalculate(p1);
    recalculate(p2);
    auto rows = all_daily_rows();
    EXPECT_TRUE(exec(db(), "DELETE FROM daily_pnl; INSERT INTO daily_pnl SELECT * FROM kept; DROP TABLE kept"));
    EXPECT_EQ(query_rows(db(), "SELECT COUNT(*) FROM daily_pnl"), kept);
    return rows;
  }
  Json trend(std::int64_t platform_id) {
    return ok("get_asset_trend", fmt::format(R"({{"query":{{"platformId":{}}}}})", platform_id));
  }

  std::int64_t p1 = 0, p2 = 0, sh = 0, sz = 0;
};

// P1 buys 100 @10 on Monday 05-20 and is recalculated (no close stored: the shares are
// worth their price, the day lost the fees); then the purchase moves to the next
// Monday, to P2, or goes: the days it left must not keep its cash.
TEST_F(DailySeriesTest, TheDaysARowLeavesAreRewrittenOrRemoved) {
  struct Case {
    const char* what;
    bool to_p2;
    bool remove;
    const char* date;
  };
  const Case cases[] = {{"moved a week later", false, false, "2024-05-27"},
                        {"moved to P2", true, false, "2024-05-20"},
                        {"deleted", false, true, "2024-05-20"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(exec(db(), "DELETE FROM transactions; DELETE FROM trade_cycles; DELETE FROM positions; "
                           "DELETE FROM daily_pnl; UPDATE platforms SET balance = '0'"));
    Json buy = Json::parse(trade(p1, sh, "2024-05-20", "BUY", "10", 100).json);
    recalculate(p1);
    // No deposit: the cash the purchase spent is money the account was short of, paid in.
    ASSERT_EQ(daily_rows(p1).front(), "2024-05-20|1000.00|1005.02|-5.02|-5.02|-0.0049949255|0.9950050745");

    const auto id = buy["id"].get<std::int64_t>();
    if (c.remove) {
      ASSERT_TRUE(call("delete_transaction", fmt::format(R"({{"id":{}}})", id)).ok);
    } else {
      ASSERT_TRUE(edit(id, c.to_p2 ? p2 : p1, sh, c.date, "BUY", "10", 100).ok);
    }
    const auto rows = all_daily_rows();
    EXPECT_EQ(rows, replayed_rows());
    for (const auto& r : daily_rows(p1)) EXPECT_GE(r.substr(0, 10), std::string(c.date)) << r;
    if (c.to_p2 || c.remove) {
      EXPECT_TRUE(trend(p1).empty());
    }
    if (c.remove) {
      EXPECT_EQ(ok("get_holdings_summary", "{}")["totalAsset"], "0.00");
    } else if (!c.to_p2) {
      EXPECT_EQ(daily_rows(p1).front().substr(0, 10), "2024-05-27");
    }
  }
}

// A trade recorded, a statement imported or a fund flow created, edited or deleted on a
// day the series already has rewrites the series from that day; one after the last row
// starts nothing.
TEST_F(DailySeriesTest, BackDatedRecordsImportsAndFlowsRecalculateFromTheirDay) {
  ASSERT_TRUE(flow(p1, "DEPOSIT", "10000", "2024-05-06 09:00:00").ok);
  recalculate(p1);
  const auto progress_events = [&] { return events.events().size(); };

  std::size_t before = progress_events();
  ASSERT_TRUE(trade(p1, sh, "2024-05-15", "BUY", "10", 100).ok);
  EXPECT_GT(progress_events(), before);
  EXPECT_EQ(all_daily_rows(), replayed_rows());

  Json f = Json::parse(flow(p1, "WITHDRAW", "500", "2024-05-22 10:00:00").json);
  EXPECT_EQ(all_daily_rows(), replayed_rows());
  ASSERT_TRUE(call("update_platform_fund_flow",
                   fmt::format(R"({{"input":{{"id":{},"occurredAt":"2024-05-08 10:00:00"}}}})", f["id"].get<int>()))
                  .ok);
  EXPECT_EQ(all_daily_rows(), replayed_rows());
  ASSERT_TRUE(call("delete_platform_fund_flow", fmt::format(R"({{"id":{}}})", f["id"].get<int>())).ok);
  EXPECT_EQ(all_daily_rows(), replayed_rows());

  Json imported = ok("execute_import_transactions",
                     R"({"validRows":[{"rowIndex":1,"txnDate":"2024-05-10","platformName":"P1",)"
                     R"("securityCode":"000001","securityName":"平安银行","txnType":"BUY","txnTypeLabel":"买入",)"
                     R"("price":"12","quantity":200,"feeCommission":"0","feeTax":"0","feeTransfer":"0",)"
                     R"("feeOther":"0","note":null,"isValid":true,"errorMsg":null,"isDuplicate":false}],)"
                     R"("autoCreatePlatform":false})");
  EXPECT_EQ(imported["successCount"], 1);
  EXPECT_EQ(all_daily_rows(), replayed_rows());

  // After the last stored row (Friday 06-07): nothing runs, the rows stay.
  const auto rows = all_daily_rows();
  before = progress_events();
  ASSERT_TRUE(trade(p1, sh, "2024-06-08 10:00:00", "BUY", "10", 100).ok);
  EXPECT_EQ(progress_events(), before);
  EXPECT_EQ(all_daily_rows(), rows);
}

// BUY 100 on 03-01, BUY 100 on 03-10, then a SELL of 100 dated 03-05: the sale empties
// the first holding, so it closes a cycle of its own, at record time as after any edit.
TEST_F(DailySeriesTest, ABackDatedSaleIsStoredAsTheReplayStoresIt) {
  const auto cycles = [&] {
    return query_rows(db(), "SELECT status, start_date, end_date, total_cost, net_profit, avg_buy_price, "
                            "holding_days FROM trade_cycles ORDER BY start_date, id");
  };
  const auto ledger = [&] {
    auto rows = query_rows(db(), "SELECT txn_date, amount, fee_total, fee_other FROM transactions ORDER BY id");
    for (auto& r : query_rows(db(), "SELECT quantity, average_cost FROM positions")) rows.push_back(r);
    rows.push_back(query_text(db(), "SELECT balance FROM platforms WHERE id = 1").value_or("-"));
    for (auto& r : cycles()) rows.push_back(r);
    return rows;
  };
  ASSERT_TRUE(trade(p1, sh, "2024-03-01", "BUY", "9", 100).ok);
  ASSERT_TRUE(trade(p1, sh, "2024-03-10", "BUY", "10", 100).ok);
  Json sell = Json::parse(trade(p1, sh, "2024-03-05", "SELL", "10", 100).json);
  ASSERT_TRUE(sell.is_object());
  const auto recorded = ledger();
  ASSERT_EQ(cycles().size(), 2u);
  EXPECT_EQ(cycles()[0].substr(0, 28), "CLOSED|2024-03-01|2024-03-05");
  EXPECT_EQ(cycles()[1].substr(0, 16), "OPEN|2024-03-10|");

  ASSERT_TRUE(edit(sell["id"].get<std::int64_t>(), p1, sh, "2024-03-05", "SELL", "10", 100, "\"只改备注\"").ok);
  EXPECT_EQ(ledger(), recorded);

  // A sale the holding at its date cannot cover is refused and stores nothing.
  const auto snapshot = ledger_snapshot();
  EXPECT_FALSE(trade(p1, sh, "2024-03-02", "SELL", "10", 150).ok);
  EXPECT_EQ(ledger_snapshot(), snapshot);
}

// A note edit asks the history service nothing; another edit asks only for what the
// stored closes lack, within the one budget of its recalculation.
TEST_F(DailySeriesTest, EditsAskTheHistoryServiceOnlyForMissingCloses) {
  for (const char* day : {"2024-05-20", "2024-05-21", "2024-05-22", "2024-05-23", "2024-05-24", "2024-05-27",
                          "2024-05-28", "2024-05-29", "2024-05-30", "2024-05-31", "2024-06-03", "2024-06-04",
                          "2024-06-05", "2024-06-06", "2024-06-07"}) {
    for (std::int64_t id : {sh, sz}) {
      ASSERT_TRUE(exec(db(), fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '{}', '10.5')",
                                         id, day)));
    }
  }
  Json buy = Json::parse(trade(p1, sh, "2024-05-20", "BUY", "10", 100).json);
  ASSERT_TRUE(trade(p1, sz, "2024-05-21", "BUY", "10", 100).ok);
  recalculate(p1);
  history_miss_times().clear();  // the refusing address of the recalculation above

  // A service that answers each request only after 1.5 s.
  testing::KlineReplayServer kline;
  testing::KlineAddress address(kline.base_url());
  for (const char* symbol : {"sh600000", "sz000001"}) {
    kline.answer(symbol, R"(kline_day={"code":0,"msg":"","data":{}};)", std::chrono::milliseconds(1500));
  }
  const auto id = buy["id"].get<std::int64_t>();

  const auto rows = daily_rows(p1);
  ASSERT_TRUE(edit(id, p1, sh, "2024-05-20", "BUY", "10", 100, "\"备注\"").ok);
  EXPECT_TRUE(kline.requests().empty());
  EXPECT_EQ(daily_rows(p1), rows);

  // The purchase moved back five weeks: those weeks have no closes and are asked for,
  // with the two weeks before them for a close to value the first days at; the other
  // security's closes cover its days.
  ASSERT_TRUE(edit(id, p1, sh, "2024-04-15", "BUY", "10", 100).ok);
  const auto asked = kline.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].param, "sh600000,day,2024-04-01,2024-05-17,640");
  EXPECT_EQ(all_daily_rows(), replayed_rows());

  // The service answered without bars (a suspension): the days are remembered and
  // neither the next edit nor a rebuild asks for them again.
  ASSERT_TRUE(edit(id, p1, sh, "2024-04-16", "BUY", "10", 100).ok);
  EXPECT_EQ(kline.requests().size(), 1u);
  EXPECT_EQ(all_daily_rows(), replayed_rows());
  EXPECT_EQ(kline.requests().size(), 1u);
}

// DEPOSIT 100000 on 04-22, BUY 1000 of 600000 on 04-29, closes stored from 05-06 on: the
// week without closes is asked for, however close it lies to the first stored close,
// and the position counts at its closes.
TEST_F(DailySeriesTest, EveryHeldTradingDayWithoutACloseIsAskedFor) {
  for (const char* day : {"2024-05-06", "2024-05-07", "2024-05-08", "2024-05-09", "2024-05-10"}) {
    ASSERT_TRUE(
        exec(db(), fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '{}', '15.8')", sh, day)));
  }
  ASSERT_TRUE(flow(p1, "DEPOSIT", "100000", "2024-04-22 09:00:00").ok);
  testing::KlineReplayServer kline;
  testing::KlineAddress address(kline.base_url());
  kline.answer("sh600000", testing::KlineReplayServer::day_reply(
                               "sh600000", {{"2024-04-29", "15.6", "15.7", "15.8", "15.5", "1000"},
                                            {"2024-04-30", "15.7", "15.75", "15.8", "15.6", "1000"},
                                            {"2024-05-01", "15.7", "15.8", "15.8", "15.6", "1000"},
                                            {"2024-05-02", "15.7", "15.8", "15.8", "15.6", "1000"},
                                            {"2024-05-03", "15.7", "15.9", "15.9", "15.6", "1000"}}));
  ASSERT_TRUE(trade(p1, sh, "2024-04-29 10:00:00", "BUY", "15.68", 1000).ok);
  ok("recalculate_pnl",
     fmt::format(R"({{"input":{{"mode":"overwrite","platformId":{},"endDate":"2024-05-10"}}}})", p1));
  const auto rows = query_rows(db(), fmt::format("SELECT date, total_asset FROM daily_pnl WHERE platform_id = {} AND "
                                                 "date BETWEEN '2024-04-29' AND '2024-05-03' ORDER BY date",
                                                 p1));
  // 100000 less the purchase's 15685.31, and 1000 shares at each day's close.
  EXPECT_EQ(rows, (std::vector<std::string>{"2024-04-29|100014.69", "2024-04-30|100064.69", "2024-05-01|100114.69",
                                            "2024-05-02|100114.69", "2024-05-03|100214.69"}));
}

// An account made after the series exists, or one whose rows went with its last
// activity, gets its rows from its first record, by the record itself or by the catch-up.
TEST_F(DailySeriesTest, AnAccountWithoutRowsGetsThemFromItsFirstRecord) {
  ASSERT_TRUE(flow(p1, "DEPOSIT", "100000", "2024-05-06 09:00:00").ok);
  recalculate();
  const std::int64_t p3 = platform("P3");
  ASSERT_TRUE(flow(p3, "DEPOSIT", "50000", "2024-05-08 09:00:00").ok);
  ASSERT_TRUE(trade(p3, sh, "2024-05-08 10:00:00", "BUY", "10", 1000).ok);
  const auto rows = daily_rows(p3);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().substr(0, 10), "2024-05-08");
  EXPECT_EQ(rows.back().substr(0, 10), "2024-06-07");

  // Rows lost some other way (a restore, an older version) come back with the catch-up,
  // although the series of the other accounts is up to date.
  ASSERT_TRUE(exec(db(), fmt::format("DELETE FROM daily_pnl WHERE platform_id = {}", p3)));
  startup_catch_up(app, *state);
  EXPECT_EQ(daily_rows(p3), rows);
}

// Monday 05-20 and 05-27 purchases at one rate; the rate goes up and the later row is
// edited: the replay re-prices both, and the series follows from the first.
TEST_F(DailySeriesTest, AnEditAfterARateChangeRecalculatesFromTheFirstRepricedRow) {
  ASSERT_TRUE(flow(p1, "DEPOSIT", "100000", "2024-05-06 09:00:00").ok);
  ASSERT_TRUE(trade(p1, sh, "2024-05-20 10:00:00", "BUY", "10", 1000).ok);
  Json later = Json::parse(trade(p1, sh, "2024-05-27 10:00:00", "BUY", "10", 1000).json);
  recalculate(p1);
  ok("update_platform", fmt::format(R"({{"input":{{"id":{},"commissionRateStock":"0.003"}}}})", p1));
  ASSERT_TRUE(edit(later["id"].get<std::int64_t>(), p1, sh, "2024-05-28 10:00:00", "BUY", "10", 1000).ok);
  const auto rows = daily_rows(p1);
  EXPECT_EQ(rows, replayed_rows());
  EXPECT_EQ(query_rows(db(), fmt::format("SELECT total_asset FROM daily_pnl WHERE platform_id = {} AND date = "
                                         "'2024-05-20'",
                                         p1)),
            (std::vector<std::string>{"99969.80"}));  // the purchase at the new rate: 10030.20, its
                                                       // 1000 shares at their price, no close stored
}

// BUY 05-06, SELL all 05-20, then a DIVIDEND dated 05-13: it joins the closed cycle, as
// the pair's replay would put it there; one dated after the cycle is still refused.
TEST_F(DailySeriesTest, ADividendDatedInsideAClosedCycleIsRecordedIntoIt) {
  ASSERT_TRUE(flow(p1, "DEPOSIT", "100000", "2024-05-06 09:00:00").ok);
  ASSERT_TRUE(trade(p1, sh, "2024-05-06 10:00:00", "BUY", "10", 1000).ok);
  ASSERT_TRUE(trade(p1, sh, "2024-05-20 10:00:00", "SELL", "11", 1000).ok);
  recalculate(p1);
  Reply r = trade(p1, sh, "2024-05-13 10:00:00", "DIVIDEND", "0.5", 100);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(query_rows(db(), "SELECT status, dividend_count FROM trade_cycles"), (std::vector<std::string>{"CLOSED|1"}));
  EXPECT_EQ(query_i64(db(), "SELECT COUNT(*) FROM transactions WHERE cycle_id IS NULL"), 0);
  EXPECT_EQ(all_daily_rows(), replayed_rows());
  // Bonus shares on that day outlive the sale: the cycle is open again with them.
  r = trade(p1, sh, "2024-05-13 10:00:00", "DIVIDEND_STOCK", "0", 100);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(query_rows(db(), "SELECT t.status, p.quantity FROM trade_cycles t JOIN positions p ON p.platform_id = "
                             "t.platform_id AND p.security_id = t.security_id"),
            (std::vector<std::string>{"OPEN|100"}));
  EXPECT_EQ(all_daily_rows(), replayed_rows());
  const Json refused = Json::parse(trade(p2, sh, "2024-05-13 10:00:00", "DIVIDEND", "0.5", 100).json);
  EXPECT_NE(refused.dump().find("当前证券无可用持仓周期"), std::string::npos) << refused.dump();
}

// A weekday holiday has a row however the series was made: a run of the next trading
// day alone (the settlement's) writes the holiday too.
TEST_F(DailySeriesTest, AWeekdayHolidayHasARowWhicheverRunWroteTheDaysAfterIt) {
  ASSERT_TRUE(flow(p1, "DEPOSIT", "100000", "2024-05-06 09:00:00").ok);
  ok("recalculate_pnl",
     fmt::format(R"({{"input":{{"mode":"overwrite","platformId":{},"endDate":"2024-06-05"}}}})", p1));
  ok("recalculate_pnl",
     fmt::format(R"({{"input":{{"mode":"overwrite","startDate":"2024-06-07","endDate":"2024-06-07"}}}})"));
  const auto rows = daily_rows(p1);
  EXPECT_EQ(rows, replayed_rows());
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[rows.size() - 2].substr(0, 10), "2024-06-06");
}

// With a start date the start asset is the asset at the end of the day before the
// range, and the first day's profit and return are measured from it.
TEST_F(DailySeriesTest, TheMetricsOfARangeStartFromTheDayBeforeIt) {
  ASSERT_TRUE(flow(p1, "DEPOSIT", "100000", "2024-05-06 09:00:00").ok);
  ASSERT_TRUE(trade(p1, sh, "2024-05-20 10:00:00", "BUY", "10", 1000).ok);
  for (const auto& [day, close] : {std::pair{"2024-05-31", "10"}, {"2024-06-03", "12"}, {"2024-06-04", "11"}}) {
    ASSERT_TRUE(exec(db(), fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '{}', '{}')",
                                       sh, day, close)));
  }
  recalculate(p1);
  for (const std::string& platform : {std::to_string(p1), std::string("null")}) {
    SCOPED_TRACE(platform);
    Json m = ok("get_performance_metrics",
                R"({"input":{"platformId":)" + platform + R"(,"startDate":"2024-06-03","endDate":"2024-06-04"}})");
    const auto number = [&](const char* key) { return std::stod(m[key].get<std::string>()); };
    // 05-31: 100000 - 10005.20 + 1000 x 10; then +2000 and -1000.
    EXPECT_DOUBLE_EQ(number("startAsset"), 99994.80);
    EXPECT_DOUBLE_EQ(number("endAsset"), 100994.80);
    EXPECT_DOUBLE_EQ(number("totalProfit"), 1000);
    EXPECT_EQ(m["sampleDays"], 2);
    EXPECT_NEAR(number("cumulativeReturn"), 1000 / 99994.80, 1e-9);
  }
}

// An account opened with a balance and no deposit is valued from that balance: its
// first trade does not make the asset negative, and the whole account recalculates.
TEST_F(DailySeriesTest, TheReplayStartsFromTheOpeningBalance) {
  const std::int64_t rich = platform("P3", R"(,"balance":"10000000")");
  ASSERT_TRUE(trade(rich, sh, "2024-06-03 10:00:00", "BUY", "10", 1000).ok);
  ASSERT_TRUE(exec(db(), fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({0}, '2024-06-03', "
                                     "'10'), ({0}, '2024-06-04', '11')",
                                     sh)));
  ok("recalculate_pnl", fmt::format(R"({{"input":{{"mode":"overwrite","platformId":{}}}}})", rich));
  // The purchase costs 10005.20; the rates stay near 0.
  EXPECT_EQ(query_rows(db(), fmt::format("SELECT date, total_asset, total_profit FROM daily_pnl WHERE platform_id = "
                                         "{} ORDER BY date",
                                         rich)),
            (std::vector<std::string>{"2024-06-03|9999994.80|-5.20", "2024-06-04|10000994.80|994.80",
                                      "2024-06-05|10000994.80|994.80", "2024-06-06|10000994.80|994.80",
                                      "2024-06-07|10000994.80|994.80"}));
  EXPECT_EQ(query_rows(db(), fmt::format("SELECT net_value FROM daily_pnl WHERE platform_id = {} AND date = "
                                         "'2024-06-07'",
                                         rich)),
            (std::vector<std::string>{"1.0000994800"}));
}

// Each day is written or refused on its own; a refused day says what the database said.
TEST_F(DailySeriesTest, AFailedDayCarriesTheDatabasesOwnWords) {
  ASSERT_TRUE(flow(p1, "DEPOSIT", "1000", "2024-06-03 09:00:00").ok);
  ASSERT_TRUE(exec(db(), "CREATE TRIGGER refuse_day BEFORE INSERT ON daily_pnl WHEN NEW.date = '2024-06-05' "
                         "BEGIN SELECT RAISE(ABORT, 'day 2024-06-05 is closed for writing'); END"));
  Json run = ok("recalculate_pnl", fmt::format(R"({{"input":{{"mode":"overwrite","platformId":{}}}}})", p1));
  EXPECT_EQ(run["failCount"], 1);
  bool seen = false;
  for (const auto& d : run["details"]) {
    if (d["date"] != "2024-06-05") continue;
    seen = true;
    EXPECT_EQ(d["status"], "failed");
    EXPECT_NE(d["message"].get<std::string>().find("day 2024-06-05 is closed for writing"), std::string::npos)
        << d["message"];
  }
  EXPECT_TRUE(seen);
}

// Share counts each inside 64 bits whose sums are not, as a ledger written before the
// write roads had their bounds may hold: the open cycle's detail still answers.
TEST_F(DailySeriesTest, TheLiveCycleDetailSumsSharesBeyondSixtyFourBits) {
  ASSERT_TRUE(trade(p1, sh, "2024-05-06", "BUY", "1", 5'000).ok);
  ASSERT_TRUE(trade(p1, sh, "2024-05-07", "SELL", "1", 4'900).ok);
  ASSERT_TRUE(trade(p1, sh, "2024-05-08", "BUY", "1", 4'900).ok);
  ASSERT_TRUE(exec(db(), "UPDATE transactions SET quantity = quantity * 1000000000000000"));
  Reply detail = call("get_open_position_trade_cycle_detail", fmt::format(R"({{"platformId":{},"securityId":{}}})", p1, sh));
  ASSERT_TRUE(detail.ok) << detail.json;
  Json d = Json::parse(detail.json);
  EXPECT_EQ(d["buyCount"], 2);
  EXPECT_EQ(d["avgBuyPrice"], "1");
}

// Monday settled, Tuesday's close missed (the machine asleep), Wednesday settled: the
// settlement first makes up Tuesday from the K-line history, so Wednesday's row carries
// Wednesday's move alone.
TEST_F(DailySeriesTest, TheSettlementMakesUpAMissedTradingDayFromTheHistory) {
  ASSERT_TRUE(trade(p1, sh, "2024-06-03 10:00:00", "BUY", "10", 100).ok);
  ASSERT_TRUE(exec(db(), fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({0}, '2024-06-03', "
                                     "'10'), ({0}, '2024-06-05', '12')",
                                     sh)));
  ok("recalculate_pnl",
     fmt::format(R"({{"input":{{"mode":"overwrite","platformId":{},"endDate":"2024-06-03"}}}})", p1));
  // The purchase wrote its days up to the test's first today, a Saturday; the clock goes
  // back to Wednesday below.
  ASSERT_TRUE(exec(db(), "DELETE FROM daily_pnl WHERE date > '2024-06-03'"));
  ASSERT_TRUE(exec(db(), "INSERT INTO market_settlement_log (trade_date, settled_at, reason) VALUES ('2024-06-03', "
                         "'2024-06-03 15:40:00', 'flushed')"));
  history_miss_times().clear();  // the refusing address of the recalculation above
  testing::KlineReplayServer kline;
  testing::KlineAddress address(kline.base_url());
  kline.answer("sh600000", testing::KlineReplayServer::day_reply(
                               "sh600000", {{"2024-06-04", "10", "11", "11", "10", "1000"}}));
  clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 5) + std::chrono::hours(8));  // 16:00 at UTC+8

  ASSERT_TRUE(app_refresh_and_settle(app, *state, db()));
  EXPECT_EQ(daily_rows(p1),
            (std::vector<std::string>{"2024-06-03|1000.00|1005.02|-5.02|-5.02|-0.0049949255|0.9950050745",
                                      "2024-06-04|1100.00|0.00|100.00|94.98|0.1|1.0945055820",
                                      "2024-06-05|1200.00|0.00|100.00|194.98|0.0909090909|1.1940060894"}));
  EXPECT_EQ(query_rows(db(), "SELECT trade_date, reason FROM market_settlement_log ORDER BY trade_date"),
            (std::vector<std::string>{"2024-06-03|flushed", "2024-06-04|kline_catch_up",
                                      "2024-06-05|held_quotes_guard"}));
}

// 200 random records, edits, deletions and flow changes over two accounts and two
// securities: the rows kept change by change equal a replay of each account from
// scratch.
TEST_F(DailySeriesTest, IncrementalRowsEqualAReplayFromScratch) {
  using std::chrono::days;
  using std::chrono::local_days;
  const local_days first{std::chrono::year{2024} / 4 / 1};
  const local_days last{std::chrono::year{2024} / 6 / 7};
  std::mt19937 random(36);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (local_days d = first; d <= last; d += days(1)) {
    const std::chrono::weekday wd(d);
    if (wd == std::chrono::Saturday || wd == std::chrono::Sunday) continue;
    const int offset = static_cast<int>((d - first).count());
    for (std::int64_t id : {sh, sz}) {
      ASSERT_TRUE(exec(db(), fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '{}', "
                                         "'{}.{:02}')",
                                         id, day_text(d), 9 + (offset + static_cast<int>(id)) % 4, offset % 97)));
    }
  }
  ASSERT_TRUE(flow(p1, "DEPOSIT", "100000", "2024-04-01 09:00:00").ok);
  ASSERT_TRUE(flow(p2, "DEPOSIT", "100000", "2024-04-01 09:00:00").ok);
  recalculate(p1);
  recalculate(p2);

  const auto random_day = [&] {
    const auto d = first + days(pick(1, static_cast<int>((last - first).count())));
    return fmt::format("{} {:02}:{:02}:00", day_text(d), pick(9, 14), pick(0, 59));
  };
  const std::int64_t platforms[] = {p1, p2};
  const std::int64_t securities[] = {sh, sz};
  int accepted = 0;
  for (int step = 0; step < 200; ++step) {
    const std::int64_t pid = platforms[pick(0, 1)];
    const std::int64_t sid = securities[pick(0, 1)];
    // Rows are picked by the test's own generator, so every run takes the same steps.
    const auto nth = [&](const std::string& from) -> Result<std::int64_t> {
      const auto count = query_i64(db(), "SELECT COUNT(*) " + from);
      if (!count || *count == 0) return fail(AppError::not_found(from));
      return query_i64(db(), fmt::format("SELECT id {} ORDER BY id LIMIT 1 OFFSET {}", from,
                                         pick(0, static_cast<int>(*count) - 1)));
    };
    const auto any_txn = nth("FROM transactions");
    const auto any_flow = nth("FROM platform_fund_flows WHERE id > 2");
    Reply r{false, ""};
    switch (pick(0, 7)) {
      case 0:
      case 1:
        r = trade(pid, sid, random_day(), "BUY", fmt::format("{}.{}", pick(9, 12), pick(0, 9)), 100 * pick(1, 5));
        break;
      case 2: {
        const auto held = query_i64(db(), fmt::format("SELECT quantity FROM positions WHERE platform_id = {} AND "
                                                      "security_id = {}",
                                                      pid, sid));
        if (held && *held > 0) {
          r = trade(pid, sid, random_day(), "SELL", fmt::format("{}.{}", pick(9, 12), pick(0, 9)),
                    std::min<std::int64_t>(*held, 100 * pick(1, 5)));
        }
        break;
      }
      case 3:
        if (any_txn) {
          const auto type = query_text(db(), fmt::format("SELECT txn_type FROM transactions WHERE id = {}", *any_txn));
          const auto qty = query_i64(db(), fmt::format("SELECT quantity FROM transactions WHERE id = {}", *any_txn));
          r = edit(*any_txn, pick(0, 2) == 0 ? pid : p1, pick(0, 3) == 0 ? sid : sh, random_day(),
                   type.value_or("BUY"), "10.5", qty ? *qty : 100);
        }
        break;
      case 4:
        if (any_txn) {
          const auto row = query_text(db(), fmt::format("SELECT platform_id || ',' || security_id || ',' || txn_date || "
                                                        "',' || txn_type || ',' || price || ',' || quantity FROM "
                                                        "transactions WHERE id = {}",
                                                        *any_txn));
          const auto parts = [&] {
            std::vector<std::string> out;
            std::string text = row.value_or("");
            for (std::size_t at = 0;;) {
              const auto comma = text.find(',', at);
              out.push_back(text.substr(at, comma == text.npos ? text.npos : comma - at));
              if (comma == text.npos) break;
              at = comma + 1;
            }
            return out;
          }();
          if (parts.size() == 6) {
            r = edit(*any_txn, std::stoll(parts[0]), std::stoll(parts[1]), parts[2],
                     parts[3] == "DIVIDENDSTOCK" ? "DIVIDEND_STOCK" : parts[3], parts[4], std::stoll(parts[5]),
                     "\"note " + std::to_string(step) + "\"");
          }
        }
        break;
      case 5:
        if (any_txn) r = call("delete_transaction", fmt::format(R"({{"id":{}}})", *any_txn));
        break;
      case 6:
        r = flow(pid, pick(0, 1) == 0 ? "DEPOSIT" : "WITHDRAW", std::to_string(pick(1, 50) * 100), random_day());
        break;
      case 7:
        if (any_flow) {
          r = pick(0, 1) == 0
                  ? call("update_platform_fund_flow", fmt::format(R"({{"input":{{"id":{},"occurredAt":"{}"}}}})",
                                                                  *any_flow, random_day()))
                  : call("delete_platform_fund_flow", fmt::format(R"({{"id":{}}})", *any_flow));
        }
        break;
    }
    if (r.ok) ++accepted;
    if (step % 50 == 49) {
      const auto kept = all_daily_rows();
      const auto replayed = replayed_rows();
      const auto [k, r] = std::mismatch(kept.begin(), kept.end(), replayed.begin(), replayed.end());
      ASSERT_TRUE(k == kept.end() && r == replayed.end())
          << "after step " << step << ": kept " << (k == kept.end() ? "(end)" : *k) << ", replayed "
          << (r == replayed.end() ? "(end)" : *r);
    }
  }
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace vorlane
