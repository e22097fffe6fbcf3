// The figures computed from the accounts' daily rows, through the dispatcher on a real
// database with the clock pinned: returns taken on the money an account held, opening
// balances counted as money paid in, periods that add up, and a drawdown chart that is
// the chain of the drawdown card.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "cmd/market/catch_up.hpp"
#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using testing::exec;
using testing::query_rows;

// Every rate and the minimum fee at 0: the figures below are the prices' alone.
constexpr const char* kZero =
    R"(,"commissionRateStock":"0","commissionRateFund":"0","taxRate":"0","transferFeeRateSh":"0",)"
    R"("transferFeeRateSz":"0","minFee":"0")";

class SeriesFiguresTest : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    LedgerAppTest::SetUp();
    sh = security("600000");
  }

  void closes(const std::vector<std::pair<const char*, const char*>>& by_day) {
    for (const auto& [day, close] : by_day) {
      ASSERT_TRUE(exec(db(), fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '{}', '{}')",
                                         sh, day, close)));
    }
  }
  Reply flow(std::int64_t platform_id, const std::string& type, const std::string& amount, const std::string& at) {
    return call("create_platform_fund_flow",
                fmt::format(R"({{"input":{{"platformId":{},"flowType":"{}","amount":"{}","occurredAt":"{}"}}}})",
                            platform_id, type, amount, at));
  }
  void recalculate() { ok("recalculate_pnl", R"({"input":{"mode":"overwrite"}})"); }
  static std::string platform_key(std::optional<std::int64_t> id) { return id ? std::to_string(*id) : "null"; }

  Json metrics(std::optional<std::int64_t> platform_id, const std::string& range = "") {
    return ok("get_performance_metrics", R"({"input":{"platformId":)" + platform_key(platform_id) + range + "}}");
  }
  // The deepest point of the drawdown chart, as a positive fraction.
  double deepest_drawdown(std::optional<std::int64_t> platform_id) {
    double deepest = 0;
    for (const auto& p : ok("get_drawdown", R"({"query":{"platformId":)" + platform_key(platform_id) + "}}")) {
      deepest = std::max(deepest, -std::stod(p["drawdown"].get<std::string>()));
    }
    return deepest;
  }
  static double number(const Json& j, const char* key) { return std::stod(j[key].get<std::string>()); }

  std::int64_t sh = 0;
};

// An account whose trades spent money it never recorded (no deposit, or one too small)
// is measured on what it held: the shortfall is an inflow and the asset counts it, the
// profit is the ledger's, and the net value follows the price.
TEST_F(SeriesFiguresTest, ReturnsAreTakenOnTheMoneyTheAccountHeld) {
  closes({{"2024-06-03", "10"}, {"2024-06-04", "11"}, {"2024-06-05", "9"}, {"2024-06-06", "9.9"}, {"2024-06-07", "9.9"}});
  for (const char* deposit : {"", "1000"}) {
    SCOPED_TRACE(deposit);
    ASSERT_TRUE(exec(db(), "DELETE FROM daily_pnl"));
    const std::int64_t account = platform(fmt::format("无入金{}", deposit), kZero);
    if (*deposit != '\0') {
      ASSERT_TRUE(flow(account, "DEPOSIT", deposit, "2024-06-03 09:00:00").ok);
    }
    ASSERT_TRUE(trade(account, sh, "2024-06-03 10:00:00", "BUY", "10", 1000).ok);
    recalculate();
    EXPECT_EQ(query_rows(db(), fmt::format("SELECT date, total_asset, net_inflow, daily_profit, daily_return_rate, "
                                           "net_value FROM daily_pnl WHERE platform_id = {} ORDER BY date",
                                           account)),
              (std::vector<std::string>{"2024-06-03|10000|10000|0|0|1",
                                        "2024-06-04|11000|0|1000|0.1|1.1",
                                        "2024-06-05|9000|0|-2000|-0.1818181818|0.9000000000",
                                        "2024-06-06|9900.0|0|900.0|0.1|0.9900000000",
                                        "2024-06-07|9900.0|0|0.0|0|0.9900000000"}));
    for (auto id : {std::optional<std::int64_t>(account), std::optional<std::int64_t>()}) {
      const Json m = metrics(id);
      EXPECT_EQ(m["maxDrawdown"], "0.1818181818");
      EXPECT_EQ(m["cumulativeReturn"], "-0.0100000000");
      EXPECT_EQ(m["totalProfit"], "-100.0");
      EXPECT_NEAR(deepest_drawdown(id), 0.1818, 1e-12);
    }
    const Json summary = ok("get_holdings_summary", "{}");
    EXPECT_EQ(summary["totalAsset"], "9900.0");
    EXPECT_EQ(summary["totalProfit"], "-100.0");
    EXPECT_EQ(summary["totalProfitRate"], "-0.01");
    ASSERT_TRUE(exec(db(), fmt::format("DELETE FROM transactions WHERE platform_id = {0}; DELETE FROM positions WHERE "
                                       "platform_id = {0}; DELETE FROM trade_cycles WHERE platform_id = {0}; DELETE "
                                       "FROM platform_fund_flows WHERE platform_id = {0}; UPDATE platforms SET "
                                       "balance = '0' WHERE id = {0}",
                                       account)));
  }
}

// An account opened with a balance and one deposited into sum as money paid in: the
// opening balance is its first row's inflow, an account with nothing but a balance has
// rows from the day it was opened, and the holdings summary's profit is the trend's.
// On every range the start asset, the range's inflow and its profit add up to the end
// asset, the first day's return included.
TEST_F(SeriesFiguresTest, AnOpeningBalanceIsMoneyPaidInAndEveryRangeAddsUp) {
  closes({{"2024-06-03", "10"}, {"2024-06-04", "11"}, {"2024-06-05", "9"}, {"2024-06-06", "9.9"}, {"2024-06-07", "9.9"}});
  clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 6) + std::chrono::hours(8));  // Thursday 16:00
  const std::int64_t idle = platform("只有余额", std::string(kZero) + R"(,"balance":"20000")");
  EXPECT_EQ(query_rows(db(), fmt::format("SELECT date, total_asset, net_inflow, daily_profit FROM daily_pnl WHERE "
                                         "platform_id = {}",
                                         idle)),
            std::vector<std::string>{"2024-06-06|20000|20000|0"});
  clock.set(testing::closed_market_instant());
  const std::int64_t opened = platform("开户余额", std::string(kZero) + R"(,"balance":"100000")");
  const std::int64_t deposited = platform("入金", kZero);
  ASSERT_TRUE(trade(opened, sh, "2024-06-03 10:00:00", "BUY", "10", 1000).ok);
  ASSERT_TRUE(flow(deposited, "DEPOSIT", "50000", "2024-06-05 09:00:00").ok);
  recalculate();
  EXPECT_EQ(query_rows(db(), "SELECT date, CAST(SUM(total_asset) AS TEXT), CAST(SUM(net_inflow) AS TEXT), "
                             "CAST(SUM(daily_profit) AS TEXT) FROM daily_pnl GROUP BY date ORDER BY date"),
            (std::vector<std::string>{"2024-06-03|100000|100000|0", "2024-06-04|101000|0|1000",
                                      "2024-06-05|149000|50000|-2000", "2024-06-06|169900.0|20000|900.0",
                                      "2024-06-07|169900.0|0|0.0"}));

  const Json all = metrics(std::nullopt);
  EXPECT_EQ(all["startAsset"], "0");
  EXPECT_EQ(all["totalProfit"], "-100.0");
  EXPECT_NEAR(number(all, "cumulativeReturn"), 1.01 * (1 - 2000.0 / 151000) * (1 + 900.0 / 169000) - 1, 1e-9);
  const Json trend = ok("get_asset_trend", "{}");
  EXPECT_EQ(trend.back()["totalAsset"], "169900.0");
  EXPECT_EQ(trend.back()["totalProfit"], "-100.0");
  EXPECT_EQ(trend[3]["dailyReturnRate"], "0.0053");  // 900 on the 149000 held and the 20000 opened with
  const Json summary = ok("get_holdings_summary", "{}");
  EXPECT_EQ(summary["totalAsset"], "169900.0");
  EXPECT_EQ(summary["totalProfit"], "-100.0");
  EXPECT_EQ(summary["totalProfitBase"], "170000");
  const Json day = ok("get_daily_pnl_multi_account_breakdown", R"({"query":{"startDate":"2024-06-06","endDate":"2024-06-06"}})");
  ASSERT_EQ(day.size(), 1u);
  EXPECT_EQ(day[0]["accounts"].size(), 3u);
  EXPECT_EQ(day[0]["totalProfit"], "900.0");

  // Every range of every view: 期初 + 净流入 + 区间净盈亏 = 期末.
  const std::vector<std::string> days = {"2024-05-31", "2024-06-03", "2024-06-04", "2024-06-05", "2024-06-06",
                                         "2024-06-07"};
  int ranges = 0;
  for (auto id : {std::optional<std::int64_t>(), std::optional<std::int64_t>(opened),
                  std::optional<std::int64_t>(deposited), std::optional<std::int64_t>(idle)}) {
    for (std::size_t a = 0; a < days.size(); ++a) {
      for (std::size_t b = std::max<std::size_t>(a, 1); b < days.size(); ++b) {
        SCOPED_TRACE(fmt::format("{} {}..{}", platform_key(id), days[a], days[b]));
        const Json m = metrics(id, fmt::format(R"(,"startDate":"{}","endDate":"{}")", days[a], days[b]));
        const auto inflow = query_rows(
            db(), fmt::format("SELECT COALESCE(SUM(net_inflow), 0) FROM daily_pnl WHERE date >= '{}' AND date <= '{}'{}",
                              days[a], days[b], id ? fmt::format(" AND platform_id = {}", *id) : ""));
        EXPECT_NEAR(number(m, "startAsset") + std::stod(inflow.front()) + number(m, "totalProfit"),
                    number(m, "endAsset"), 1e-6);
        ++ranges;
      }
    }
  }
  EXPECT_EQ(ranges, 4 * 20);
}

// A new account's first day: 期初 is 0, its deposit is inflow, and its loss is the
// range's return on the money paid in.
TEST_F(SeriesFiguresTest, TheFirstDayOfANewAccountCounts) {
  closes({{"2024-06-07", "10"}});
  const std::int64_t account = platform("新用户");
  ASSERT_TRUE(flow(account, "DEPOSIT", "100000", "2024-06-07 09:00:00").ok);
  ASSERT_TRUE(trade(account, sh, "2024-06-07 10:00:00", "BUY", "10", 1000).ok);
  recalculate();
  for (const std::string range : {"", R"(,"startDate":"2024-01-01")"}) {
    const Json m = metrics(account, range);
    EXPECT_EQ(m["startAsset"], "0.00");
    EXPECT_EQ(m["endAsset"], "99994.80");
    EXPECT_EQ(m["totalProfit"], "-5.20");  // the purchase's fees
    EXPECT_EQ(m["cumulativeReturn"], "-0.000052");
  }
}

// An account opened with money has today's row once the session has opened, and none
// before it; a new user who deposits and buys in the session sees the day's return on
// the deposit, measured from nothing.
TEST_F(SeriesFiguresTest, TodaysFirstDayAtEachHourOfAWeekday) {
  struct Case {
    int hour, minute;  // at UTC+8 on Friday 2024-06-07
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {8, 0, {}},
      {10, 30, {"2024-06-07|50000|50000|0", "2024-06-07|99994.80|100000|-5.20"}},
      {16, 0, {"2024-06-07|50000|50000|0", "2024-06-07|99994.80|100000|-5.20"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:02}:{:02}", c.hour, c.minute));
    ASSERT_TRUE(exec(db(), "DELETE FROM transactions; DELETE FROM trade_cycles; DELETE FROM positions; DELETE FROM "
                           "daily_pnl; DELETE FROM platform_fund_flows; DELETE FROM platform_balance_snapshots; DELETE "
                           "FROM platform_balance_edits; DELETE FROM platforms"));
    clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 7) + std::chrono::hours(c.hour - 8) +
              std::chrono::minutes(c.minute));
    platform("开户余额", std::string(kZero) + R"(,"balance":"50000")");
    const std::int64_t account = platform("新用户");
    ASSERT_TRUE(flow(account, "DEPOSIT", "100000", "2024-06-07 08:00:00").ok);
    ASSERT_TRUE(trade(account, sh, "2024-06-07 08:00:00", "BUY", "10", 1000).ok);
    EXPECT_EQ(query_rows(db(), "SELECT date, total_asset, net_inflow, daily_profit FROM daily_pnl ORDER BY platform_id"),
              c.rows);
    if (c.rows.empty()) continue;
    const Json m = metrics(account);
    EXPECT_EQ(m["startAsset"], "0.00");
    EXPECT_EQ(m["cumulativeReturn"], "-0.000052");
    EXPECT_EQ(metrics(std::nullopt)["cumulativeReturn"], "-0.0000346667");  // 5.20 on 150000
  }
}

// Before any close settlement has run no day is final: a back-dated deposit in one
// account writes the other's rows of those days too, so every day sums both.
TEST_F(SeriesFiguresTest, WithoutAnySettlementABackDatedFlowWritesEveryAccountsDays) {
  clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 3));  // Monday 08:00
  const std::int64_t opened = platform("A", R"(,"balance":"100000")");
  clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 15));  // Saturday 08:00
  const std::int64_t later = platform("B");
  ASSERT_TRUE(flow(later, "DEPOSIT", "100000", "2024-03-29 09:00:00").ok);
  EXPECT_EQ(query_rows(db(), fmt::format("SELECT COUNT(*), MIN(date), MAX(date) FROM daily_pnl WHERE platform_id = {}",
                                         opened)),
            std::vector<std::string>{"10|2024-06-03|2024-06-14"});
  const Json days = ok("get_daily_pnl_multi_account_breakdown", R"({"query":{"startDate":"2024-06-03"}})");
  ASSERT_EQ(days.size(), 10u);
  for (const auto& day : days) EXPECT_EQ(day["accounts"].size(), 2u) << day["date"];
  EXPECT_EQ(ok("get_asset_trend", "{}").back()["totalAsset"], "200000");
  EXPECT_EQ(ok("get_holdings_summary", "{}")["totalAsset"], "200000");
}

// An account opened with money and nothing else, by a program that was then not run
// for two weeks: the next start makes up its days as any missed evenings, up to the
// last one whose close it could not settle.
TEST_F(SeriesFiguresTest, TheStartAfterMissedEveningsWritesTheDaysOfAnAccountWithOnlyABalance) {
  clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 3));  // Monday 08:00
  const std::int64_t opened = platform("A", R"(,"balance":"100000")");
  clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 15) + std::chrono::hours(1));  // Saturday 09:00
  startup_catch_up(app, *state);
  EXPECT_EQ(query_rows(db(), fmt::format("SELECT COUNT(*), MIN(date), MAX(date), MIN(total_asset), MAX(total_asset) "
                                         "FROM daily_pnl WHERE platform_id = {}",
                                         opened)),
            std::vector<std::string>{"9|2024-06-03|2024-06-13|100000|100000"});
}

// A balance set by editing the account is money put in on the day it was set: the
// holdings summary's profit and day profit are the trend's, on that day and the next.
TEST_F(SeriesFiguresTest, ABalanceSetByAnEditIsMoneyPutInForTheSummaryAsForTheRows) {
  closes({{"2024-06-03", "10"}, {"2024-06-04", "11"}, {"2024-06-05", "9"}, {"2024-06-06", "9.9"}, {"2024-06-07", "10"}});
  const std::int64_t account = platform("改余额", kZero);
  ASSERT_TRUE(flow(account, "DEPOSIT", "100000", "2024-06-03 09:00:00").ok);
  ASSERT_TRUE(trade(account, sh, "2024-06-03 10:00:00", "BUY", "10", 1000).ok);
  ASSERT_TRUE(exec(db(), fmt::format("UPDATE securities SET current_price = '10', prev_close = '9.9' WHERE id = {}", sh)));
  for (const char* balance : {"140000", "50000"}) {
    SCOPED_TRACE(balance);
    clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 7) + std::chrono::hours(2) +
              std::chrono::minutes(30));  // Friday 10:30
    ok("update_platform", fmt::format(R"({{"input":{{"id":{},"balance":"{}"}}}})", account, balance));
    clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 7) + std::chrono::hours(8));  // 16:00
    recalculate();
    const Json last = ok("get_asset_trend", "{}").back();
    ASSERT_EQ(last["date"], "2024-06-07");
    for (const int day : {7, 8}) {
      clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / day) + std::chrono::hours(8));
      const Json summary = ok("get_holdings_summary", "{}");
      EXPECT_EQ(summary["totalAsset"], last["totalAsset"]);
      EXPECT_EQ(number(summary, "totalProfit"), std::stod(last["totalProfit"].get<std::string>()));
      EXPECT_EQ(number(summary, "dailyProfit"), std::stod(last["dailyProfit"].get<std::string>()));
    }
  }
}

// Without a live price the summary values a position as its rows do: at the last
// stored close, or at its trade price before any close, never at 0.
TEST_F(SeriesFiguresTest, WithoutALivePriceTheSummaryValuesAPositionAsItsRowsDo) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> closes;
    const char *asset, *profit, *market_value;
  };
  const Case cases[] = {
      {{}, "99994.80", "-5.20", "10000"},                         // the trade price
      {{{"2024-06-05", "9.5"}}, "99494.80", "-505.20", "9500.0"},  // the last close before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asset);
    ASSERT_TRUE(exec(db(), "DELETE FROM transactions; DELETE FROM trade_cycles; DELETE FROM positions; DELETE FROM "
                           "daily_pnl; DELETE FROM platform_fund_flows; DELETE FROM platform_balance_snapshots; DELETE "
                           "FROM platform_balance_edits; DELETE FROM quotes; DELETE FROM daily_pnl_unpriced; DELETE "
                           "FROM platforms"));
    closes(c.closes);
    const std::int64_t account = platform("无行情");
    ASSERT_TRUE(flow(account, "DEPOSIT", "100000", "2024-06-07 09:00:00").ok);
    ASSERT_TRUE(trade(account, sh, "2024-06-07 10:00:00", "BUY", "10", 1000).ok);
    recalculate();
    const Json last = ok("get_asset_trend", "{}").back();
    EXPECT_EQ(last["totalAsset"], c.asset);
    EXPECT_EQ(last["totalProfit"], c.profit);
    const Json summary = ok("get_holdings_summary", "{}");
    EXPECT_EQ(summary["totalAsset"], c.asset);
    EXPECT_EQ(summary["totalProfit"], c.profit);
    EXPECT_EQ(summary["dailyProfit"], c.profit);
    const Json holdings = ok("get_holdings", "{}");
    ASSERT_EQ(holdings.size(), 1u);
    EXPECT_EQ(holdings[0]["marketValue"], c.market_value);
  }
}

// A withdrawal moves the account's asset, not its net value: the chart's deepest point is
// the card's largest drawdown.
TEST_F(SeriesFiguresTest, TheDrawdownChartIsTheChainOfTheDrawdownCard) {
  closes({{"2024-06-03", "10"}, {"2024-06-04", "11"}, {"2024-06-05", "10.5"}, {"2024-06-06", "10.5"}});
  const std::int64_t account = platform("取款", kZero);
  ASSERT_TRUE(flow(account, "DEPOSIT", "200000", "2024-06-03 09:00:00").ok);
  ASSERT_TRUE(trade(account, sh, "2024-06-03 10:00:00", "BUY", "10", 1000).ok);
  ASSERT_TRUE(flow(account, "WITHDRAW", "150000", "2024-06-05 09:00:00").ok);
  recalculate();
  for (auto id : {std::optional<std::int64_t>(account), std::optional<std::int64_t>()}) {
    // 06-05: 500 lost on the 51000 left after the withdrawal.
    EXPECT_EQ(metrics(id)["maxDrawdown"], "0.0098039216");
    EXPECT_NEAR(deepest_drawdown(id), 0.0098, 1e-12);
  }
  const Json chart = ok("get_drawdown", "{}");
  ASSERT_EQ(chart.size(), 5u);
  EXPECT_EQ(chart[2]["totalAsset"], "50500");
  EXPECT_EQ(chart[2]["peak"], "51000");  // the asset had it kept the peak's net value
}

}  // namespace
}  // namespace vorlane
