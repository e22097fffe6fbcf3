/*
 * Checks how buys and sells are paired into groups, first within one day and then across days, and
 * what stays unmatched. A short trade table is turned into transactions numbered from 1, matched,
 * and flattened into text lines, so an expected result can be read next to its input. Two tests
 * compare JSON or single figures instead, because the flattened lines leave out fees, prices and
 * the summary. The security type matters: a stock's matching within a day is limited by what was
 * held before that day, a fund's is not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_codec.hpp"
#include "services/statistics/t_leg_matching.hpp"

namespace vorlane {
namespace {

Decimal dec(const char* text) {
  return *Decimal::parse(text);
}

// The fee comes last with a default, so most rows can leave it out.
struct Trade {
  const char* date;
  const char* type;
  std::int64_t quantity;
  const char* amount;
  const char* fee = "0";
};

// Ids follow the position in the table from 1, so "2:300" in an expected line means 300 units of
// the second trade.
std::vector<CycleTransaction> ledger(const std::vector<Trade>& trades) {
  std::vector<CycleTransaction> out;
  std::int64_t id = 0;
  for (const Trade& t : trades) {
    CycleTransaction c;
    c.id = ++id;
    c.txn_date = t.date;
    c.txn_type = t.type;
    c.quantity = t.quantity;
    c.amount = dec(t.amount);
    // The price is amount over quantity at four places, such as 500.05 / 100 = 5.0005. A quantity
    // of zero, as in a dividend, gets a zero price because the quotient would have no value to
    // dereference.
    c.price = t.quantity > 0 ? (*(c.amount / Decimal::from_i64(t.quantity))).round_dp(4) : Decimal();
    c.fee_total = dec(t.fee);
    out.push_back(std::move(c));
  }
  return out;
}

// A failed match is recorded as a test failure and an empty result is returned, so a table of
// cases runs on to its end. The error text is read only when the check fails.
TMatchingResult matched(const std::vector<CycleTransaction>& txns, const char* type = "FUND",
                        std::optional<std::string> start = std::nullopt,
                        std::optional<std::string> end = std::nullopt) {
  auto r = match_t_legs(txns, type, start, end);
  EXPECT_TRUE(r) << r.error().debug_text();
  return r ? *r : TMatchingResult{};
}

// One line per group: id, sequence type, quantity, profit, then the legs as id:units.
std::vector<std::string> groups_of(const TMatchingResult& r) {
  std::vector<std::string> out;
  auto leg = [](std::string& line, const MatchedLot& l) {
    line += ' ';
    line += std::to_string(l.transaction_id);
    line += ':';
    line += std::to_string(l.matched_quantity);
  };
  for (const auto& g : r.groups) {
    std::string line = g.id;
    // The letter B goes in as the last part so that the buy legs follow it, as in `2024-03-05-1
    // INTRADAY_T BUY_THEN_SELL 300 300 B 2:300 S 3:300`. The profit is written as decimal text, so
    // 300 and 300.00 would differ.
    for (const std::string& part : {g.match_type, g.sequence_type, std::to_string(g.matched_quantity),
                                    g.realized_pnl.to_string(), std::string("B")}) {
      line += ' ';
      line += part;
    }
    for (const auto& l : g.buy_legs) leg(line, l);
    line += " S";
    for (const auto& l : g.sell_legs) leg(line, l);
    out.push_back(line);
  }
  return out;
}

// Leftovers as id:units, in the order reported.
std::vector<std::string> unmatched_of(const TMatchingResult& r) {
  std::vector<std::string> out;
  for (const auto& u : r.unmatched) {
    std::string item = std::to_string(u.transaction_id);
    item += ':';
    item += std::to_string(u.unmatched_quantity);
    out.push_back(item);
  }
  return out;
}

// The profit is 519.95 - 500.05 = 19.90: the fees are carried on the legs but not taken off it.
// The trade date is the day part of the timestamp.
TEST(TLegMatching, AFundRoundTripOnOneDayIsWrittenWholeAndAStockFirstDayIsNoT) {
  const auto txns = ledger({{"2024-03-05 09:31:00", "BUY", 100, "500.05", "5.00"},
                            {"2024-03-05 14:00:00", "SELL", 100, "519.95", "5.05"}});
  EXPECT_EQ(
      to_json_text(matched(txns)),
      R"({"summary":{"groupCount":1,"matchedQuantity":100,"intradayGroupCount":1,"intradayMatchedQuantity":100,)"
      R"("intradayRealizedPnL":"19.90","crossDayGroupCount":0,"crossDayMatchedQuantity":0,"crossDayRealizedPnL":"0",)"
      R"("unmatchedBuyCount":0,"unmatchedBuyQuantity":0,"unmatchedSellCount":0,"unmatchedSellQuantity":0,)"
      R"("realizedPnL":"19.90"},"groups":[{"id":"2024-03-05-1","matchType":"INTRADAY_T","tradeDate":"2024-03-05",)"
      R"("sequenceType":"BUY_THEN_SELL","matchedQuantity":100,"realizedPnL":"19.90","buyLegs":[{"transactionId":1,)"
      R"("txnDate":"2024-03-05 09:31:00","txnType":"BUY","price":"5.0005","originalQuantity":100,"matchedQuantity":100,)"
      R"("amount":"500.05","feeTotal":"5.00"}],"sellLegs":[{"transactionId":2,"txnDate":"2024-03-05 14:00:00",)"
      R"("txnType":"SELL","price":"5.1995","originalQuantity":100,"matchedQuantity":100,"amount":"519.95",)"
      R"("feeTotal":"5.05"}]}],"unmatched":[]})");

  // A stock begins its first day with nothing held: no T, and no earlier lot either.
  const TMatchingResult stock = matched(txns, "stock");
  EXPECT_TRUE(stock.groups.empty());
  EXPECT_EQ(unmatched_of(stock), (std::vector<std::string>{"1:100", "2:100"}));
  EXPECT_EQ(stock.summary.unmatched_buy_count, 1);
  EXPECT_EQ(stock.summary.unmatched_sell_quantity, 100);
  EXPECT_EQ(to_json_text(stock.unmatched[0]),
            R"({"transactionId":1,"txnDate":"2024-03-05 09:31:00","txnType":"BUY","price":"5.0005",)"
            R"("originalQuantity":100,"unmatchedQuantity":100,"amount":"500.05","feeTotal":"5.00"})");
}

// In the first case 300 units are held before the day, so only 300 of the 500 sold match the same
// day's buy, for 6000 x 3/5 - 5500 x 3/5 = 300. The other 200 sold close the older buy at 10 for
// 2400 - 2000 = 400. That leaves 100 of the first buy and 200 of the second.
TEST(TLegMatching, GroupsAndLeftoversOfTheCases) {
  struct Case {
    const char* what;
    std::vector<Trade> trades;
    const char* type;
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::vector<std::string> groups;
    std::vector<std::string> unmatched;
  };
  // In the two-pass case the sell at 10.2 skips the older buy at 10.5 and takes the one at 9.8 for
  // a profit of 4. The sell at 10 then finds only the 10.5 lot, in the age pass, and loses 5.
  // Taking the oldest lot first would pair them differently. Equal unit values do not count as a
  // profit, so such a sell goes to the oldest lot even at a loss.
  const Case cases[] = {
      {"a stock's base of 300 limits the day's T; the rest closes the older buy",
       {{"2024-03-04", "BUY", 300, "3000"}, {"2024-03-05 10:00", "BUY", 500, "5500"}, {"2024-03-05 11:00", "SELL", 500, "6000"}},
       "STOCK", std::nullopt, std::nullopt,
       {"2024-03-05-1 INTRADAY_T BUY_THEN_SELL 300 300 B 2:300 S 3:300",
        "2024-03-05-cross-1 CROSS_DAY BUY_THEN_SELL 200 400 B 1:200 S 3:200"},
       {"1:100", "2:200"}},
      {"sell first, then buy back: the buy closes",
       {{"2024-03-05 10:00", "SELL", 100, "1050"}, {"2024-03-05 11:00", "BUY", 100, "1000"}},
       "FUND", std::nullopt, std::nullopt,
       {"2024-03-05-1 INTRADAY_T SELL_THEN_BUY 100 50 B 2:100 S 1:100"},
       {}},
      {"buy, sell, buy, sell: two MIXED groups numbered in turn",
       {{"2024-03-05 09:40", "BUY", 100, "1000"}, {"2024-03-05 10:00", "SELL", 100, "1010"},
        {"2024-03-05 13:00", "BUY", 100, "1005"}, {"2024-03-05 14:00", "SELL", 100, "1001"}},
       "FUND", std::nullopt, std::nullopt,
       {"2024-03-05-1 INTRADAY_T MIXED 100 10 B 1:100 S 2:100", "2024-03-05-2 INTRADAY_T MIXED 100 -4 B 3:100 S 4:100"},
       {}},
      {"the profit pass before the age pass, with one counter",
       {{"2024-03-01", "BUY", 10, "105"}, {"2024-03-02", "BUY", 10, "98"}, {"2024-03-03", "SELL", 10, "102"},
        {"2024-03-04", "SELL", 10, "100"}},
       "FUND", std::nullopt, std::nullopt,
       {"2024-03-03-cross-1 CROSS_DAY BUY_THEN_SELL 10 4 B 2:10 S 3:10",
        "2024-03-04-cross-2 CROSS_DAY BUY_THEN_SELL 10 -5 B 1:10 S 4:10"},
       {}},
      {"an equal unit value waits for the age pass, which takes the oldest",
       {{"2024-03-01", "BUY", 10, "110"}, {"2024-03-02", "BUY", 10, "100"}, {"2024-03-03", "SELL", 10, "100"}},
       "FUND", std::nullopt, std::nullopt,
       {"2024-03-03-cross-1 CROSS_DAY BUY_THEN_SELL 10 -10 B 1:10 S 3:10"},
       {"2:10"}},
      {"a buy back below an earlier sell closes the dearest",
       {{"2024-03-01", "SELL", 10, "100"}, {"2024-03-02", "SELL", 10, "120"}, {"2024-03-03", "BUY", 10, "110"}},
       "FUND", std::nullopt, std::nullopt,
       {"2024-03-03-cross-1 CROSS_DAY SELL_THEN_BUY 10 10 B 3:10 S 2:10"},
       {"1:10"}},
      {"a part-used lot keeps its place and serves the next sell",
       {{"2024-03-01", "BUY", 1000, "10003.33"}, {"2024-03-02", "SELL", 400, "4400"}, {"2024-03-03", "SELL", 100, "1200"}},
       "FUND", std::nullopt, std::nullopt,
       {"2024-03-02-cross-1 CROSS_DAY BUY_THEN_SELL 400 398.668 B 1:400 S 2:400",
        "2024-03-03-cross-2 CROSS_DAY BUY_THEN_SELL 100 199.667 B 1:100 S 3:100"},
       {"1:500"}},
      {"days before the start match but report nothing; after the end nothing takes part",
       {{"2024-03-01", "BUY", 100, "1000"}, {"2024-03-01", "SELL", 50, "520"}, {"2024-03-02", "SELL", 30, "330"},
        {"2024-03-04", "SELL", 20, "300"}},
       "FUND", std::string("2024-03-02"), std::string("2024-03-03"),
       {"2024-03-02-cross-1 CROSS_DAY BUY_THEN_SELL 30 30 B 1:30 S 3:30"},
       {}},
      {"dividends take no part; a zero-quantity leg only counts in the day's classification",
       {{"2024-03-01", "BUY", 100, "1000"}, {"2024-03-02 09:00", "SELL", 0, "0"},
        {"2024-03-02 09:10", "DIVIDEND", 0, "30"}, {"2024-03-02 10:00", "BUY", 100, "990"},
        {"2024-03-02 11:00", "SELL", 100, "1010"}},
       "STOCK", std::nullopt, std::nullopt,
       {"2024-03-02-1 INTRADAY_T MIXED 100 20 B 4:100 S 5:100"},
       {"1:100"}},
      {"sells beyond the holding stay unmatched",
       {{"2024-03-01", "SELL", 100, "1000"}, {"2024-03-02", "SELL", 100, "1000"}},
       "STOCK", std::nullopt, std::nullopt, {}, {"1:100", "2:100"}},
  };
  // With a start date, earlier days must still be matched: 50 units are used up on the first day
  // and 30 on the second, and the 20 left of that buy go unreported because it predates the start.
  // The zero-quantity sell turns the day into sell, buy, sell, so its group is MIXED although only
  // the last two trades have units to match.
  for (const Case& c : cases) {
    const TMatchingResult r = matched(ledger(c.trades), c.type, c.start, c.end);
    EXPECT_EQ(groups_of(r), c.groups) << c.what;
    EXPECT_EQ(unmatched_of(r), c.unmatched) << c.what;
  }
}

// The cross-day groups earn 4 and -5, so their sum is -1; the pair on the last day earns 10.0049 -
// 10.001 = 0.0039.
TEST(TLegMatching, SummaryRoundsEachSideOnceAndProRatesAtSixPlaces) {
  const auto txns = ledger({{"2024-03-01", "BUY", 10, "105"}, {"2024-03-02", "BUY", 10, "98"},
                            {"2024-03-03", "SELL", 10, "102"}, {"2024-03-04", "SELL", 10, "100"},
                            {"2024-03-05", "BUY", 3, "10.001"}, {"2024-03-05", "SELL", 3, "10.0049"}});
  const TMatchingResult r = matched(txns);
  EXPECT_EQ(r.summary.cross_day_group_count, 2);
  EXPECT_EQ(r.summary.cross_day_matched_quantity, 20);
  EXPECT_EQ(r.summary.cross_day_realized_pnl.to_string(), "-1");
  EXPECT_EQ(r.summary.intraday_realized_pnl.to_string(), "0.00");  // 0.0039 rounds down
  // Groups within a day are listed before cross-day ones, so the latest trade date comes first
  // here. The group keeps its full profit; only the summary is rounded to two places.
  EXPECT_EQ(r.groups[0].realized_pnl.to_string(), "0.0039");
  EXPECT_EQ(r.summary.realized_pnl.to_string(), "-1.00");

  // 1000 units for 10003.33, 400 of them: 4001.332 at 6 places, 4001.33 shown.
  const auto part = ledger({{"2024-03-01", "BUY", 1000, "10003.33", "3.33"}, {"2024-03-02", "SELL", 400, "4400"}});
  const TMatchingResult p = matched(part);
  EXPECT_EQ(p.groups[0].buy_legs[0].amount.to_string(), "4001.33");
  EXPECT_EQ(p.groups[0].buy_legs[0].fee_total.to_string(), "1.33");
  // A leg shows the size of the whole trade next to its matched part, while its amount and fee
  // cover the matched part only: 3.33 x 400 / 1000 = 1.332, shown as 1.33.
  EXPECT_EQ(p.groups[0].buy_legs[0].original_quantity, 1000);
  EXPECT_EQ(p.groups[0].realized_pnl.to_string(), "398.668");
  // The 600 units left are worth 6001.998, shown as 6002.00.
  EXPECT_EQ(p.unmatched[0].amount.to_string(), "6002.00");
  EXPECT_EQ(prorate_amount(dec("1"), 1, 3)->to_string(), "0.333333");
  // The whole quantity gives the amount back as it was, without padding to six places.
  EXPECT_EQ(prorate_amount(dec("1.5"), 3, 3)->to_string(), "1.5");
  // A part of zero or a negative whole gives zero instead of a division or an error.
  EXPECT_TRUE(prorate_amount(dec("1"), 0, 3)->is_zero());
  EXPECT_TRUE(prorate_amount(dec("1"), 2, -3)->is_zero());

  const TMatchingResult none = matched(ledger({{"2024-03-01", "DIVIDEND", 0, "5"}}));
  EXPECT_TRUE(none.groups.empty() && none.unmatched.empty());
  EXPECT_EQ(none.summary.realized_pnl.to_string(), "0");
}

// A third of the largest value taken from the smallest one lies below the decimal range. The call
// must return an error for that, not a wrapped figure. The extremes are set on the finished rows
// because the helper accepts amounts only as text.
TEST(TLegMatching, ADecimalOverflowIsAnError) {
  auto txns = ledger({{"2024-03-01", "BUY", 3, "1"}, {"2024-03-02", "SELL", 1, "1"}});
  txns[0].amount = Decimal::max_value();
  txns[1].amount = Decimal::min_value();
  auto r = match_t_legs(txns, "FUND", std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "数据分析错误");
}

}  // namespace
}  // namespace vorlane
