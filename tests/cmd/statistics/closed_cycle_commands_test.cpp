/*
 * Checks the ten statistics commands that report on closed trade cycles, by calling them by name
 * with JSON arguments against a test ledger. Cycles get into the database in two ways: through
 * recorded trades, when fees and profits must come from the ledger itself, or through rows
 * inserted directly, when only dates, ids and stored values matter. The tests then cover the
 * replies without data, the totals, the date and platform filters, refused queries and stored
 * values that cannot be decoded. Rules shared by the commands are checked either by looping over
 * all names or through one command that exposes the loaded cycles.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using testing::exec;
using testing::query_rows;

// The tests for bad dates and undecodable values loop over this list, so a name added here is
// covered by both. The empty-form test keeps its own table and needs a separate row.
constexpr const char* kCommands[] = {"get_trade_outcome_summary",  "get_trade_review_candidates",
                                     "get_platform_contribution",  "get_security_contribution",
                                     "get_industry_contribution",  "get_holding_days_analysis",
                                     "get_trade_weekday_analysis", "get_trade_frequency_analysis",
                                     "get_loss_streak_analysis",   "get_trade_return_distribution"};

// Cycles written by closed() have no transactions, so a test that depends on fees must insert
// those itself or record real trades.
class ClosedCycleCommandsTest : public testing::LedgerAppTest {
 protected:
  // A CLOSED cycle written directly; end "NULL" keeps end_date NULL. Returns its id.
  std::int64_t closed(std::int64_t platform_id, std::int64_t security_id, const std::string& start,
                      const std::string& end, const std::string& net, std::int64_t days = 1) {
    // The end date is quoted here and not in the format string, because a quoted 'NULL' would be
    // stored as text instead of a missing date.
    const std::string end_sql = end == "NULL" ? end : "'" + end + "'";
    EXPECT_TRUE(
        exec(db(), fmt::format("INSERT INTO trade_cycles (security_id, platform_id, status, start_date, "
                               "end_date, net_profit, return_rate, holding_days) VALUES ({}, {}, 'CLOSED', "
                               "'{}', {}, '{}', '0.01', {})",
                               security_id, platform_id, start, end_sql, net, days)));
    // The highest id belongs to the row just inserted, since ids grow with each insert. A failed
    // insert would return an older cycle's id, which is why the insert is expected to succeed
    // first.
    return *testing::query_i64(db(), "SELECT MAX(id) FROM trade_cycles");
  }
  // The loaded cycles in load order, read through the scatter points.
  std::vector<std::int64_t> loaded(const std::string& args) {
    // The holding-days reply has one scatter point per loaded cycle, so its ids show both which
    // cycles passed the filter and their order.
    Json reply = ok("get_holding_days_analysis", args);
    std::vector<std::int64_t> ids;
    for (const auto& p : reply["scatterPoints"]) ids.push_back(p["cycleId"].get<std::int64_t>());
    return ids;
  }
};

TEST_F(ClosedCycleCommandsTest, EveryCommandAnswersItsEmptyForm) {
  // Replies are compared as text, so key order and the difference between "0", 0 and null are part
  // of the check. The weekday command has nullptr because its reply is not empty without cycles;
  // it is checked in parts after the loop.
  const std::pair<const char*, const char*> cases[] = {
      {"get_trade_outcome_summary",
       R"({"totalCycles":0,"winCycles":0,"lossCycles":0,"flatCycles":0,"winRate":"0","totalNetProfit":"0",)"
       R"("averageProfit":"0","averageLoss":"0","profitLossRatio":"0","maxProfit":"0","maxLoss":"0",)"
       R"("averageHoldingDays":"0","topFiveContributionRate":"0","totalFees":"0","totalTaxes":"0",)"
       R"("feeToProfitRate":"0","reviewCandidateCount":0,"topPlatformName":null,"topPlatformProfit":"0",)"
       R"("worstSecurityName":null,"worstSecurityProfit":"0","topContributors":[]})"},
      {"get_trade_review_candidates", "[]"},
      {"get_platform_contribution", "[]"},
      {"get_security_contribution", "[]"},
      {"get_industry_contribution", "[]"},
      {"get_holding_days_analysis",
       R"({"averageHoldingDays":"0","bestBucketLabel":null,"worstBucketLabel":null,"buckets":[],"scatterPoints":[]})"},
      {"get_trade_weekday_analysis", nullptr},
      {"get_trade_frequency_analysis",
       R"({"averageTradesPerMonth":"0","busiestMonth":null,"quietestMonth":null,"months":[]})"},
      {"get_loss_streak_analysis", R"({"currentLossStreak":0,"longestLossStreak":0,"streaks":[]})"},
      {"get_trade_return_distribution", R"({"positiveCount":0,"negativeCount":0,"flatCount":0,"bins":[]})"},
  };
  for (const auto& [name, expected] : cases) {
    Reply r = call(name, "{}");
    ASSERT_TRUE(r.ok) << name << " " << r.json;
    if (expected != nullptr) {
      EXPECT_EQ(r.json, expected) << name;
    }
  }
  Reply weekdays = call("get_trade_weekday_analysis", R"({"query":null})");
  // 97 is the exact length of the expected prefix, so a renamed key needs a new length as well.
  EXPECT_EQ(
      weekdays.json.substr(0, 97),
      R"({"bestOpenWeekday":null,"worstOpenWeekday":null,"bestCloseWeekday":null,"worstCloseWeekday":null,)");
  // The closing brackets belong to the expected text: Sunday, index 7, must be the last entry of
  // the last array in the reply.
  const std::string sunday =
      R"({"weekdayIndex":7,"weekdayLabel":"周日","tradeCount":0,"winCount":0,"winRate":"0",)"
      R"("netProfit":"0","averageReturnRate":"0"}]})";
  EXPECT_TRUE(weekdays.json.ends_with(sunday)) << weekdays.json;
  EXPECT_EQ(Json::parse(weekdays.json)["openWeekdays"].size(), 7u);
}

// The expected fees are read back from the stored transactions instead of being written out, so
// the test holds whatever rates the default account applies. Only the zero-fee account has a fixed
// result: 100 bought at 10.00 and sold at 11.00 gives 100.00.
TEST_F(ClosedCycleCommandsTest, RecordedTradesCountTheFeesOfEveryTransactionOfTheirCycles) {
  const std::int64_t free_account =
      platform("零佣金",
               R"(,"commissionRateStock":"0","commissionRateFund":"0","taxRate":"0","transferFeeRateSh":"0",)"
               R"("transferFeeRateSz":"0","minFee":"0")");
  const std::int64_t broker = platform("券商B");  // minimum commission and stamp tax
  const std::int64_t sh = security("600000");
  const std::int64_t sz = security("000001");
  struct Trade {
    std::int64_t account;
    std::int64_t security;
    const char* date;
    const char* type;
    const char* price;
    std::int64_t quantity;
  };
  // The broker's closed cycle loses before any fee: 10000 paid, 9500 from the sale and 100 from
  // the dividend leave -400. That makes one win out of two cycles and makes 000001 the worst
  // security.
  const Trade trades[] = {{free_account, sh, "2024-01-02", "BUY", "10.00", 100},
                          {free_account, sh, "2024-01-05", "SELL", "11.00", 100},
                          {broker, sz, "2024-02-01 10:00:00", "BUY", "10.00", 1000},
                          {broker, sz, "2024-02-05", "DIVIDEND", "0.10", 1000},
                          {broker, sz, "2024-02-06 14:00:00", "SELL", "9.50", 1000},
                          {broker, sh, "2024-03-01", "BUY", "10.00", 100}};  // stays open: not counted
  for (const Trade& t : trades) {
    Reply r = trade(t.account, t.security, t.date, t.type, t.price, t.quantity);
    ASSERT_TRUE(r.ok) << t.date << " " << r.json;
  }
  // A dividend's fees count too, however they were booked.
  ASSERT_TRUE(
      exec(db(), "UPDATE transactions SET fee_total = '1.00', fee_tax = '0.25' WHERE txn_type = 'DIVIDEND'"));
  const auto fees = query_rows(db(),
                               "SELECT fee_total, fee_tax FROM transactions t JOIN trade_cycles c ON c.id = "
                               "t.cycle_id WHERE c.status = 'CLOSED' ORDER BY t.id");
  // Two transactions from the zero-fee cycle and three from the broker's closed one; the buy that
  // stays open is excluded by status.
  ASSERT_EQ(fees.size(), 5u);
  Decimal total_fees;
  Decimal total_taxes;
  for (const auto& row : fees) {
    // Each row comes back as one string with its columns joined by '|', here fee_total before
    // fee_tax.
    const auto bar = row.find('|');
    total_fees = *(total_fees + *Decimal::parse(row.substr(0, bar)));
    total_taxes = *(total_taxes + *Decimal::parse(row.substr(bar + 1)));
  }
  // The dividend was given a tax of 0.25, so only a larger total proves that a recorded trade
  // contributed too.
  ASSERT_GT(total_taxes, *Decimal::parse("0.25"));  // the sale paid stamp tax

  Json summary = ok("get_trade_outcome_summary", "{}");
  EXPECT_EQ(summary["totalCycles"], 2);
  EXPECT_EQ(summary["winCycles"], 1);
  // Amounts are summed exactly and rounded once at the end; rounding each transaction first could
  // give another total.
  EXPECT_EQ(summary["totalFees"], total_fees.round_dp(2).to_string());
  EXPECT_EQ(summary["totalTaxes"], total_taxes.round_dp(2).to_string());
  EXPECT_EQ(summary["topPlatformName"], "零佣金");
  EXPECT_EQ(summary["topPlatformProfit"], "100.00");
  EXPECT_EQ(summary["worstSecurityName"], "平安银行");

  Json platforms =
      ok("get_platform_contribution", R"({"query":{"platformId":)" + std::to_string(broker) + "}}");
  ASSERT_EQ(platforms.size(), 1u);
  // The security condition keeps out the broker's open buy of 600000, whose fee must not appear in
  // the platform's total.
  const auto broker_fees =
      query_rows(db(), "SELECT fee_total FROM transactions WHERE platform_id = " + std::to_string(broker) +
                           " AND security_id = " + std::to_string(sz));
  Decimal sum;
  for (const auto& f : broker_fees) sum = *(sum + *Decimal::parse(f));
  EXPECT_EQ(platforms[0]["totalFees"], sum.round_dp(2).to_string());
  // An unknown platform is a filter that matches nothing, not an error.
  EXPECT_EQ(ok("get_platform_contribution", R"({"query":{"platformId":999}})"), Json::array());
}

TEST_F(ClosedCycleCommandsTest, FiltersBoundTheCloseDayAndOrderNewestFirst) {
  const std::int64_t a = platform("A");
  const std::int64_t b = platform("B");
  const std::int64_t sh = security("600000");
  const auto c1 = closed(a, sh, "2024-03-01", "2024-03-06 15:00:00", "1");
  const auto c2 = closed(a, sh, "2024-03-06", "NULL", "1");
  const auto c3 = closed(b, sh, "2024-03-01", "2024-03-06", "1");
  const auto c4 = closed(a, sh, "2024-02-01", "2024-03-07", "1");
  const auto c5 = closed(a, sh, "2024-01-01", "2024-02-29", "1");
  // This open cycle starts inside several of the ranges below, yet must not appear in any result.
  ASSERT_TRUE(
      exec(db(), fmt::format("INSERT INTO trade_cycles (security_id, platform_id, status, start_date) VALUES "
                             "({}, {}, 'OPEN', '2024-03-05')",
                             sh, a)));
  using Ids = std::vector<std::int64_t>;
  // c3 and c2 share the day 2024-03-06, c2 through its start date, and the higher id comes first.
  const Ids all{c4, c1, c3, c2, c5};  // the timed close sorts after its bare day
  // Both bounds are inclusive and compare days, so an end of 2024-03-06 keeps c1, closed at 15:00
  // that day. A start after the end gives an empty list, not an error. The array form supplies
  // platform, start and end by position.
  const std::pair<std::string, Ids> cases[] = {
      {"{}", all},
      {R"({"query":null})", all},
      {R"({"query":{}})", all},
      {R"({"query":{"platformId":)" + std::to_string(b) + "}}", {c3}},
      {R"({"query":{"startDate":"2024-3-6","endDate":"2024-03-06"}})",
       {c1, c3, c2}},  // unpadded bound, timed end
      {R"({"query":{"startDate":"2024-03-07","endDate":"2024-03-06"}})", {}},
      {R"({"query":{"endDate":"2024-02-29"}})", {c5}},
      {R"({"query":[null,"2024-03-07",null]})", {c4}},
      {R"({"query":{"platformId":)" + std::to_string(a) +
           R"(,"startDate":"2024-02-29","endDate":"2024-3-6"}})",
       {c1, c2, c5}},
  };
  for (const auto& [args, ids] : cases) EXPECT_EQ(loaded(args), ids) << args;

  // Indexes follow the order of all: 1 is c1, whose time is kept in the reply, and 3 is c2.
  Json points = ok("get_holding_days_analysis", "{}")["scatterPoints"];
  EXPECT_EQ(points[1]["closeDate"], "2024-03-06 15:00:00");
  EXPECT_EQ(points[3]["closeDate"], "2024-03-06");  // end_date NULL: the start date
}

TEST_F(ClosedCycleCommandsTest, BadQueryDatesAreRejectedBeforeAnyRead) {
  auto bad_date = [](const std::string& text) {
    return fmt::format(
        R"({{"code":"DATE_PARSE_ERROR","detail":"时间解析失败: {}","message":"时间解析失败"}})", text);
  };
  // The error repeats the refused text unchanged, including a leading space or an empty string.
  // When both dates are bad, the start date is the one named. A time part is refused, although a
  // day without zero padding is accepted as a bound.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"startDate":"2024-13-01"})", "2024-13-01"},
      {R"({"startDate":"2024-01-01","endDate":"abc"})", "abc"},
      {R"({"startDate":"2024-01-01 09:30:00"})", "2024-01-01 09:30:00"},
      {R"({"startDate":"x","endDate":"y"})", "x"},
      {R"({"endDate":"2024-02-30"})", "2024-02-30"},
      {R"({"startDate":" 2024-01-01"})", " 2024-01-01"},
      {R"({"startDate":""})", ""},
  };
  for (const auto& [query, named] : cases) {
    for (const char* name : kCommands) {
      EXPECT_EQ(call(name, std::string(R"({"query":)") + query + "}"), (Reply{false, bad_date(named)}))
          << name << " " << query;
    }
  }
  Reply not_a_query = call("get_trade_outcome_summary", R"({"query":5})");
  EXPECT_FALSE(not_a_query.ok);
  EXPECT_NE(not_a_query.json.find("query"), std::string::npos);
}

TEST_F(ClosedCycleCommandsTest, AStoredValueThatDoesNotDecodeFailsEveryCommand) {
  const std::int64_t a = platform("A");
  const std::int64_t sh = security("600000");
  const auto in_range = closed(a, sh, "2024-03-01", "2024-03-05", "1");
  const auto earlier = closed(a, sh, "2024-01-01", "2024-01-05", "1");
  // Both transactions carry the same date, 2024-03-01, and only the earlier cycle's fee is NULL.
  // What keeps that row out of a filtered read is therefore its cycle's close date, not its own
  // date.
  for (auto id : {in_range, earlier}) {
    ASSERT_TRUE(
        exec(db(), fmt::format("INSERT INTO transactions (platform_id, security_id, cycle_id, txn_date, "
                               "txn_type, price, quantity, amount, fee_total) VALUES ({}, {}, {}, "
                               "'2024-03-01 10:00:00', 'BUY', '1', 100, '100', {})",
                               a, sh, id, id == earlier ? "NULL" : "'0'")));
  }
  const std::string db_error = R"({"code":"DB_ERROR","detail":"数据库错误","message":"数据库错误"})";
  // Without a filter the NULL fee fails every command, even those whose replies show no fees.
  for (const char* name : kCommands) {
    EXPECT_EQ(call(name, "{}"), (Reply{false, db_error})) << name;
    // The fee read takes the same filter: the bad row outside the range is never read.
    EXPECT_TRUE(call(name, R"({"query":{"startDate":"2024-02-01"}})").ok) << name;
  }
  // Now the bad value sits in the cycle inside the range, so the filter that succeeded above must
  // fail.
  ASSERT_TRUE(exec(db(), fmt::format("UPDATE trade_cycles SET net_profit = 'abc' WHERE id = {}", in_range)));
  EXPECT_EQ(call("get_loss_streak_analysis", R"({"query":{"startDate":"2024-02-01"}})"),
            (Reply{false, db_error}));
}

}  // namespace
}  // namespace vorlane
