/*
 * Checks the detail view of a trade cycle: how its profit splits into same-day round trips (T
 * trades) and the base position, and what the two commands that serve the view return. The first
 * test calls the calculation directly with rows built in memory. The others store cycles,
 * transactions, positions and prices through the fixture and read the JSON reply. A cycle asked
 * for by id is shown with its stored figures, while an open holding is valued live, so its results
 * depend on which price is found first and on the fixture's clock.
 */
#include <gtest/gtest.h>

#include "services/cycle_views/cycle_detail.hpp"
#include "services/cycle_views/cycle_views_fixture.hpp"

namespace vorlane {
namespace {

// Both the time and the amounts are dereferenced without a check, so callers must pass text that
// parses. The unit price stays unset: the summary is worked out from amounts and quantities.
CycleDetailTransaction t(const char* when, TransactionType type, std::int64_t quantity, const char* amount,
                         const char* fee = "0") {
  CycleDetailTransaction row;
  row.txn_date = *parse_date_time_text(when);
  row.txn_type = type;
  row.quantity = quantity;
  row.amount = *Decimal::parse(amount);
  row.fee_total = *Decimal::parse(fee);
  return row;
}

constexpr auto B = TransactionType::Buy;
constexpr auto S = TransactionType::Sell;

// On a day with both buys and sells, the matched quantity earns the difference between the day's
// average sell and buy amounts; what is left of the net profit belongs to the base position.
TEST(CycleTSummary, SplitsSameDayRoundTripsFromTheBasePosition) {
  struct Case {
    const char* label;
    const char* net_profit;
    std::vector<CycleDetailTransaction> rows;
    const char* t_profit;
    std::int64_t t_days;
    // The share of T days that ended in profit, without a value when there was no T day.
    std::optional<const char*> win_rate;
    const char* base;
    // T profit over net profit, and 0 when the net profit is 0 and there is nothing to divide by.
    const char* contribution;
  };
  // In the first row 10005 / 1000 = 10.005 and 6294 / 600 = 10.49, so 600 matched shares earn
  // 0.485 x 600 = 291.00; the base keeps 500 - 291 = 209.00 and the share is 291 / 500 = 0.582. In
  // the fourth row the days earn 10.50 and -10, so the total is 0.50 with one win in two days, and
  // the base is 0 - 0.50.
  const Case cases[] = {
      // The fees sit inside the stored amounts already: (10.49 - 10.005) x 600, not 9 less.
      {"one T day",
       "500",
       {t("2024-03-05 09:31:00", B, 1000, "10005", "5"), t("2024-03-05 14:56:00", S, 600, "6294", "6")},
       "291.00",
       1,
       "1",
       "209.00",
       "0.582"},
      {"buys and sells on different days", "100",
       {t("2024-03-05 10:00:00", B, 100, "1000"), t("2024-03-06 10:00:00", S, 100, "1100")}, "0", 0, std::nullopt,
       "100", "0"},
      {"23:59:59 and the next midnight are two days", "0",
       {t("2024-03-05 23:59:59", B, 100, "1000"), t("2024-03-06 00:00:00", S, 100, "900")}, "0", 0, std::nullopt,
       "0", "0"},
      {"net profit 0 with a T profit", "0",
       {t("2024-03-05 10:00:00", B, 100, "1000"), t("2024-03-05 11:00:00", S, 100, "1010.5"),
        t("2024-03-06 10:00:00", B, 100, "1000"), t("2024-03-06 11:00:00", S, 100, "990")},
       "0.50", 2, "0.5", "-0.50", "0"},
      {"dividends are no trades", "10",
       {t("2024-03-05 10:00:00", TransactionType::Dividend, 100, "10"),
        t("2024-03-05 10:00:00", TransactionType::DividendStock, 10, "0")},
       "0", 0, std::nullopt, "10", "0"},
  };
  for (const auto& c : cases) {
    auto s = compute_cycle_t_summary(*Decimal::parse(c.net_profit), c.rows);
    ASSERT_TRUE(s) << c.label;
    // Compared as text, so the number of decimals counts too: "291.00" from real trades, a plain
    // "0" when nothing matched.
    EXPECT_EQ(s->t_profit.to_string(), c.t_profit) << c.label;
    EXPECT_EQ(s->t_trade_count, c.t_days) << c.label;
    // Presence is compared first, so the values below are read only when both sides have one.
    EXPECT_EQ(s->t_win_rate.has_value(), c.win_rate.has_value()) << c.label;
    if (s->t_win_rate && c.win_rate) {
      EXPECT_EQ(s->t_win_rate->to_string(), *c.win_rate) << c.label;
    }
    EXPECT_EQ(s->base_position_profit.to_string(), c.base) << c.label;
    EXPECT_EQ(s->t_contribution_rate.to_string(), c.contribution) << c.label;
  }
}

class CycleDetailTest : public testing::CycleViewsTest {};

TEST_F(CycleDetailTest, StoredViewByIdWithItsKeysAndTransactions) {
  Reply missing = call("get_trade_cycle_detail", R"({"cycleId":999})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(Json::parse(missing.json)["detail"], "记录不存在: 交易周期 999");
  // The id must be a number; the same digits as text are refused.
  EXPECT_FALSE(call("get_trade_cycle_detail", R"({"cycleId":"1"})").ok);

  const auto p = platform();
  const auto s = security("600000");
  const auto id = cycle({p, s, "CLOSED", "2024-03-01", "2024-03-20", "500"});
  // The sale is stored before the earlier purchase, so the order of the reply has to come from the
  // transaction times and not from the ids.
  txn(id, "2024-03-05 14:56:00", "SELL", "10.49", 600, "6294", "6");
  txn(id, "2024-03-05 09:31:00", "BUY", "10.00", 1000, "10005", "5");
  txn(id, "2024-03-08 10:00:00.250", "DIVIDENDSTOCK", "0", 100, "0");
  Reply reply = call("get_trade_cycle_detail", fmt::format(R"({{"cycleId":{}}})", id));
  ASSERT_TRUE(reply.ok) << reply.json;
  // The cycle's keys first, then the T figures, the history and the transactions last.
  EXPECT_TRUE(reply.json.starts_with(fmt::format(R"({{"cycleId":{},"platformId":{})", id, p))) << reply.json;
  // Key order is checked by position in the raw text, as the lookups by key further down would
  // pass in any order.
  EXPECT_LT(reply.json.find("\"avgSellPrice\""), reply.json.find("\"tProfit\""));
  EXPECT_LT(reply.json.find("\"historicalTotalProfit\""), reply.json.find("\"transactions\""));
  Json detail = Json::parse(reply.json);
  // Pins the number of keys in the reply, so adding or dropping a field has to be matched here.
  ASSERT_EQ(detail.size(), 32u);
  EXPECT_EQ(detail["status"], "CLOSED");
  EXPECT_EQ(detail["tProfit"], "291.00");
  EXPECT_EQ(detail["basePositionProfit"], "209.00");
  // The cycle's own 500 is not part of the closed history, only of the total.
  EXPECT_EQ(detail["historicalClosedProfit"], "0");
  EXPECT_EQ(detail["historicalTotalProfit"], "500");
  const Json& txns = detail["transactions"];
  ASSERT_EQ(txns.size(), 3u);
  EXPECT_EQ(txns[0]["txnDate"], "2024-03-05T09:31:00");
  EXPECT_EQ(txns[1]["txnType"], "SELL");
  EXPECT_EQ(txns[2]["txnDate"], "2024-03-08T10:00:00.250");
  // Stored without the underscore, returned with it.
  EXPECT_EQ(txns[2]["txnType"], "DIVIDEND_STOCK");
}

TEST_F(CycleDetailTest, OpenPositionPrefersTheOpenCycleThenTheNewest) {
  const auto p = platform();
  const auto s = security("600000");
  const auto other = security("000001");
  // The open cycle is neither the first nor the last one inserted, so picking by insertion order
  // would not find it.
  const auto newer_closed = cycle({p, s, "CLOSED", "2024-01-01", "2024-01-10", "100"});
  const auto open = cycle({p, s, "OPEN", "2024-05-09", nullptr});
  const auto old_closed = cycle({p, s, "CLOSED", "2023-01-01", "2023-01-10", "-40.5"});
  (void)newer_closed;
  (void)old_closed;
  Json live = ok("get_open_position_trade_cycle_detail",
                 fmt::format(R"({{"platformId":{},"securityId":{}}})", p, s));
  EXPECT_EQ(live["cycleId"], open);
  EXPECT_EQ(live["historicalClosedCyclesCount"], 2);
  // 100 - 40.5 = 59.5, summed over the two closed cycles around the open one.
  EXPECT_EQ(live["historicalClosedProfit"], "59.5");

  const auto c7 = cycle({p, other, "CLOSED", "2024-01-01", "2024-01-10", "12.5"});
  const auto c9 = cycle({p, other, "CLOSED", "2024-02-01", "2024-02-10", "7.25"});
  (void)c7;
  Json stored = ok("get_open_position_trade_cycle_detail",
                   fmt::format(R"({{"platformId":{},"securityId":{}}})", p, other));
  // With no open cycle the newest closed one is shown from its stored figures.
  EXPECT_EQ(stored["cycleId"], c9);
  // The other closed cycle's 12.5 is not added in this case: the history stays 0 and the total is
  // the shown cycle's own 7.25.
  EXPECT_EQ(stored["historicalClosedProfit"], "0");
  EXPECT_EQ(stored["historicalTotalProfit"], "7.25");

  Reply none = call("get_open_position_trade_cycle_detail", fmt::format(R"({{"platformId":{},"securityId":999}})", p));
  EXPECT_EQ(Json::parse(none.json)["detail"], fmt::format("记录不存在: 持仓标的 (平台:{}, 证券:999) 无交易周期", p));
}

// Shares are valued at the first price that is above 0: cached, then current, then the latest
// stored close, then the previous close, and with none of them at cost.
TEST_F(CycleDetailTest, LiveViewValuesTheHoldingAtTheFirstUsablePrice) {
  // The fixture's today at UTC+8 is 2024-06-08.
  const auto p = platform();
  const auto s = security("600000");
  const auto id = cycle({p, s, "OPEN", "2024-05-09", nullptr});
  txn(id, "2024-05-09 10:00:00", "BUY", "10.00", 1000, "10005", "5");
  position(p, s, 1000, "10.0005");
  const std::string args = fmt::format(R"({{"platformId":{},"securityId":{}}})", p, s);

  cache_price(s, "10.50");
  Json live = ok("get_open_position_trade_cycle_detail", args);
  EXPECT_EQ(live["totalCost"], "10005");
  // 1000 x 10.50 = 10500.00, less the cost of 10005 leaves 495.00, and 495 / 10005 rounds to
  // 0.0495.
  EXPECT_EQ(live["totalRevenue"], "10500.00");
  EXPECT_EQ(live["netProfit"], "495.00");
  EXPECT_EQ(live["returnRate"], "0.0495");
  EXPECT_EQ(live["holdingDays"], 30);
  // Built on the rounded rate: 0.0495 x 365 / 30 = 0.60225, shown as 0.6022. The unrounded rate
  // would give 0.6019.
  EXPECT_EQ(live["annualizedReturnRate"], "0.6022");
  // The fee is left out of the average: 10005 / 1000 would be 10.005.
  EXPECT_EQ(live["avgBuyPrice"], "10.00");
  EXPECT_EQ(live["avgSellPrice"], "0");
  EXPECT_EQ(live["buyCount"], 1);
  EXPECT_EQ(live["historicalTotalProfit"], "495.00");

  struct Case {
    const char* cached;  // nullptr: no cache entry
    const char* current;
    const char* prev;
    const char* revenue;
  };
  const Case cases[] = {
      {"0", "9.90", "9.80", "9900.00"},    // a cached 0 does not replace the stored price
      {nullptr, "0", "9.80", "9800.00"},   // the previous close
      // Never priced: worth what its shares cost (the running cost of its trades, not the
      // stored unit cost 10.0005 times the shares), so it shows neither gain nor loss.
      {nullptr, "0", "0", "10005.00"},
      {nullptr, "NULL", "NULL", "10005.00"},
  };
  for (const auto& c : cases) {
    {
      // A price cached earlier in this test would win over the stored ones that the row wants to
      // try.
      state->market_data.lock()->price_cache->clear();
    }
    if (c.cached != nullptr) cache_price(s, c.cached);
    prices(s, c.current, c.prev);
    EXPECT_EQ(ok("get_open_position_trade_cycle_detail", args)["totalRevenue"], c.revenue) << c.current;
  }

  // With a stored close and no price this session (at night, offline) the holding is worth
  // that close, as its holdings row is, and not its cost; a price of the session still wins.
  quote(s, "2024-06-07", "9.70");
  // In the second row both closes are present, and the stored 9.70 beats the previous close of
  // 9.80.
  const Case stored_close[] = {
      {nullptr, "NULL", "NULL", "9700.00"},
      {nullptr, "0", "9.80", "9700.00"},
      {nullptr, "9.90", "9.80", "9900.00"},
  };
  for (const auto& c : stored_close) {
    prices(s, c.current, c.prev);
    EXPECT_EQ(ok("get_open_position_trade_cycle_detail", args)["totalRevenue"], c.revenue) << c.current;
  }
  // Takes away the remaining sources of a price before the position itself goes.
  run("DELETE FROM quotes");
  prices(s, "NULL", "NULL");

  // Without the position row only the sales and dividends count as revenue.
  run("DELETE FROM positions");
  Json gone = ok("get_open_position_trade_cycle_detail", args);
  EXPECT_EQ(gone["totalRevenue"], "0");
  // There were no sales or dividends, so the net profit is the whole cost as a loss, while the buy
  // figures still come from the transactions.
  EXPECT_EQ(gone["netProfit"], "-10005");
  EXPECT_EQ(gone["avgBuyPrice"], "10.00");
}

// Today and a future start would count 0 or fewer days and are raised to 1. Spaces around a date
// are ignored, so 2024-06-01 gives 7, and a date that cannot be read gives 1 instead of an error.
TEST_F(CycleDetailTest, LiveHoldingDaysCountAtLeastOne) {
  const auto p = platform();
  const std::pair<const char*, std::int64_t> cases[] = {
      {"2024-06-08", 1}, {"2099-01-01", 1}, {" 2024-06-01 ", 7}, {"06/01/2024", 1}};
  for (const auto& [start, days] : cases) {
    // An open cycle left from the round before could be picked in place of this round's.
    run("DELETE FROM trade_cycles");
    const auto s = security("000001");
    cycle({p, s, "OPEN", start, nullptr});
    EXPECT_EQ(ok("get_open_position_trade_cycle_detail", fmt::format(R"({{"platformId":{},"securityId":{}}})", p, s))
                  ["holdingDays"],
              days)
        << start;
  }
}

}  // namespace
}  // namespace vorlane
