/*
 * Pins the exact JSON text written for trade cycle, statistics and import records, and the reading
 * back of import rows. Most tests fill a record by hand, pass it to to_json_text and compare the
 * whole string, so key order, decimal scale, nulls and escaping all count. Figures such as win
 * rates are set directly and expected unchanged, not worked out from other fields. open_cycle and
 * kOpenCycleKeys describe the same record and must change together. The reading tests start from
 * the text of parsed_row, so that row has to stay valid for the reader.
 */
#include <gtest/gtest.h>

#include <limits>

#include "domain/models/analysis.hpp"
#include "domain/models/trade_cycle.hpp"

namespace vorlane {
namespace {

// The parse result is dereferenced unchecked, so pass only well-formed decimal text. The number of
// decimals given is kept: "1000.00" is written as "1000.00" and "0" as "0".
Decimal dec(const char* text) {
  return *Decimal::parse(text);
}

// Fields not set here keep their defaults, and the expected text relies on them: the unset
// decimals come out as "0", the unset counts as 0 and the close date as null.
TradeCycleDetail open_cycle() {
  TradeCycleDetail c;
  c.cycle_id = 11;
  c.platform_id = 1;
  c.platform_name = "主账户";
  c.security_id = 2;
  c.code = "000001";
  c.name = "平安银行";
  c.status = TradeCycleStatus::Open;
  c.open_date = "2024-03-01";
  c.holding_days = 5;
  c.total_buy_amount = dec("1000.00");
  c.net_profit = dec("0");
  c.buy_count = 1;
  c.avg_buy_price = dec("10.00");
  return c;
}

// A fragment, not a whole object: it has neither braces nor a trailing comma, so each test puts
// "{" before it and goes on with a literal that starts with a comma. Keys stand in the order they
// are written, since the comparison is on text.
constexpr const char* kOpenCycleKeys =
    R"("cycleId":11,"platformId":1,"platformName":"主账户","securityId":2,"code":"000001","name":"平安银行",)"
    R"("status":"OPEN","openDate":"2024-03-01","closeDate":null,"holdingDays":5,"totalBuyAmount":"1000.00",)"
    R"("totalSellAmount":"0","totalDividendAmount":"0","totalCost":"0","totalRevenue":"0","netProfit":"0",)"
    R"("returnRate":"0","annualizedReturnRate":"0","buyCount":1,"sellCount":0,"dividendCount":0,)"
    R"("avgBuyPrice":"10.00","avgSellPrice":"0")";

// The cycle is a member of the response, yet its keys stand at the top level beside tProfit, with
// no "cycle" object around them.
TEST(TradeCycleJson, DetailResponseIsOneFlatObjectCycleKeysFirst) {
  TradeCycleDetailResponse r;
  r.cycle = open_cycle();
  r.t_profit = dec("0.00");
  r.historical_total_profit = dec("0");
  CycleDetailTransaction t;
  t.id = 30;
  // Read from the form with a blank but expected with a T, because this transaction holds a parsed
  // time and not the text it came from.
  t.txn_date = *parse_date_time_text("2024-03-01 09:30:00");
  t.txn_type = TransactionType::DividendStock;
  t.price = dec("10.00");
  t.quantity = 100;
  t.amount = dec("-1000.00");
  t.fee_total = dec("5.00");
  r.transactions = {t};
  EXPECT_EQ(to_json_text(r),
            std::string("{") + kOpenCycleKeys +
                R"(,"tProfit":"0.00","tTradeCount":0,"tWinRate":null,"basePositionProfit":"0",)"
                R"("tContributionRate":"0","historicalClosedProfit":"0","historicalClosedCyclesCount":0,)"
                R"("historicalTotalProfit":"0","transactions":[{"id":30,"txnDate":"2024-03-01T09:30:00",)"
                R"("txnType":"DIVIDEND_STOCK","price":"10.00","quantity":100,"amount":"-1000.00",)"
                R"("feeTotal":"5.00","note":null}]})");
}

// Here date and type are plain strings and pass through untouched: the blank stays in the date,
// and "DIVIDENDSTOCK" gets no underscore, unlike the enum in the test above, which is written
// "DIVIDEND_STOCK".
TEST(TradeCycleJson, DetailEntryOfTheTTradeDetailKeepsStoredTexts) {
  TradeCycleDetailEntry entry;
  entry.cycle = open_cycle();
  CycleDetailTransactionText t;
  t.id = 30;
  t.txn_date = "2024-03-01 09:30:00";
  t.txn_type = "DIVIDENDSTOCK";
  entry.transactions = {t};
  EXPECT_EQ(to_json_text(entry),
            std::string("{") + kOpenCycleKeys +
                R"(,"transactions":[{"id":30,"txnDate":"2024-03-01 09:30:00","txnType":"DIVIDENDSTOCK",)"
                R"("price":"0","quantity":0,"amount":"0","feeTotal":"0","note":null}]})");

  // Absent entries of the T-trade detail are written under their key as null.
  JsonOut out;
  // The caller writes each key and write_json only the value, so an empty optional still has to
  // produce null; writing nothing would leave a key without a value.
  out.begin_object();
  out.key("holdingView");
  write_json(out, std::optional<HoldingView>());
  out.key("tradeCycleDetail");
  write_json(out, std::optional<TradeCycleDetailEntry>());
  out.key("tradeCycleReview");
  write_json(out, std::optional<TradeCycleReview>());
  out.end_object();
  EXPECT_EQ(out.text(), R"({"holdingView":null,"tradeCycleDetail":null,"tradeCycleReview":null})");
}

// Lists left empty are written as [], not null, while the closing dates that were never set become
// null.
TEST(TradeCycleJson, ReviewWithoutQuotesWritesEmptyLists) {
  TradeCycleReviewResponse r;
  r.security_id = 2;
  r.code = "000001";
  r.name = "平安银行";
  r.open_date = r.holding_start_date = "2024-03-01";
  r.is_profitable = true;
  r.t_profit = dec("0.00");
  r.base_position_profit = dec("0.00");
  r.review_start_date = "2024-02-01";
  r.review_end_date = "2024-03-08";
  EXPECT_EQ(to_json_text(r),
            R"({"securityId":2,"code":"000001","name":"平安银行","openDate":"2024-03-01","closeDate":null,)"
            R"("holdingStartDate":"2024-03-01","holdingEndDate":null,"isProfitable":true,"tProfit":"0.00",)"
            R"("basePositionProfit":"0.00","reviewStartDate":"2024-02-01","reviewEndDate":"2024-03-08",)"
            R"("candles":[],"markers":[]})");
}

TEST(TradeCycleJson, LifecycleSummaryWritesDoublesShortestAndNonFiniteAsNull) {
  TickerLifecycleSummary s;
  s.security_id = 2;
  s.code = "000001";
  s.name = "平安银行";
  s.status = "CLEARED";
  s.status_label = "已清仓";
  s.total_cycles = s.closed_cycles = 3;
  s.win_cycles = 2;
  s.win_rate = 66.7;
  // JSON has no number for NaN, so null is expected in its place.
  s.avg_holding_days = std::numeric_limits<double>::quiet_NaN();
  s.closed_pnl = s.all_time_pnl = dec("3.10");
  s.total_dividend = dec("0.00");
  s.platform_names = {"主账户", "副账户"};
  s.first_open_date = "2024-01-02";
  EXPECT_EQ(
      to_json_text(s),
      R"({"securityId":2,"code":"000001","name":"平安银行","status":"CLEARED","statusLabel":"已清仓",)"
      R"("totalCycles":3,"closedCycles":3,"winCycles":2,"winRate":66.7,"closedPnl":"3.10","floatingPnl":null,)"
      R"("allTimePnl":"3.10","totalDividend":"0.00","avgHoldingDays":null,"platformNames":["主账户","副账户"],)"
      R"("firstOpenDate":"2024-01-02","lastCloseDate":null})");
  // Whole doubles keep one decimal, 0.0 and 12.0 rather than 0 and 12. The comma at the end of
  // each searched text makes sure that the number stops there, so 12.00 would not match.
  s.win_rate = 0.0;
  s.avg_holding_days = 12.0;
  const std::string text = to_json_text(s);
  EXPECT_NE(text.find(R"("winRate":0.0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("avgHoldingDays":12.0,)"), std::string::npos);
}

// These keys end in "PnL" with a capital L, while the lifecycle summary writes "closedPnl" and
// "allTimePnl". One spelling rule for both records would break one of them.
TEST(TradeCycleJson, TStatisticsRowKeysKeepTheirOwnCapitals) {
  TStatisticsRow row;
  row.cycle_status = "OPEN";
  row.sequence_type = "BUY_THEN_SELL";
  row.can_drill_down = true;
  EXPECT_EQ(
      to_json_text(row),
      R"({"cycleId":0,"platformId":0,"platformName":"","securityId":0,"code":"","name":"","industry":null,)"
      R"("cycleStatus":"OPEN","sequenceType":"BUY_THEN_SELL","openDate":"","closeDate":null,)"
      R"("tradeActionCount":0,"tDayCount":0,"basePositionQuantity":0,"buyQuantity":0,"sellQuantity":0,)"
      R"("realizedPnL":"0","unrealizedPnL":"0","dailyPnL":"0","fees":"0","taxes":"0","returnRate":"0",)"
      R"("latestPrice":null,"canDrillDown":true})");
}

TEST(AnalysisJson, CandleMarkerAndTypedTransactionForms) {
  // Filled by position, as are the records below, so the order of the fields matters. The four
  // prices all differ, so swapping any two would show in the text.
  Candle candle{"2024-03-01", dec("10.00"), dec("10.50"), dec("9.80"), dec("10.20"), std::nullopt};
  EXPECT_EQ(
      to_json_text(candle),
      R"({"tradeDate":"2024-03-01","open":"10.00","high":"10.50","low":"9.80","close":"10.20","volume":null})");

  // One transaction time: blank in a marker of the review commands, T in the typed detail form.
  const DateTime when = *parse_date_time_text("2024-03-01T09:30:00");
  TradeMarker marker{30,  when.to_stored_text(), "SELL",      dec("10.00"),
                     100, dec("995.00"),         dec("5.00"), "He said \"hold\"\\ then\nsold"};
  EXPECT_EQ(to_json_text(marker),
            R"({"txnId":30,"txnDate":"2024-03-01 09:30:00","txnType":"SELL","price":"10.00","quantity":100,)"
            R"("amount":"995.00","feeTotal":"5.00","note":"He said \"hold\"\\ then\nsold"})");
  CycleDetailTransaction typed{30,  when,          TransactionType::Sell, dec("10.00"),
                               100, dec("995.00"), dec("5.00"),           {}};
  EXPECT_EQ(to_json_text(typed),
            R"({"id":30,"txnDate":"2024-03-01T09:30:00","txnType":"SELL","price":"10.00","quantity":100,)"
            R"("amount":"995.00","feeTotal":"5.00","note":null})");
}

TEST(AnalysisJson, StatisticsListEntries) {
  CycleTransaction ct{1, "2024-03-01 09:30:00", "BUY", dec("1"), 2, dec("-2"), dec("0.10"), dec("0.00"), {}};
  EXPECT_EQ(
      to_json_text(ct),
      R"({"id":1,"txnDate":"2024-03-01 09:30:00","txnType":"BUY","price":"1","quantity":2,"amount":"-2",)"
      R"("feeTotal":"0.10","feeTax":"0.00","note":null})");
  // The amount goes with the matched quantity: 100 at 1.00 gives 100.00, not the 300 of the
  // original quantity.
  MatchedLot lot{1, "2024-03-01 09:30:00", "BUY", dec("1.00"), 300, 100, dec("-100.00"), dec("1.67")};
  EXPECT_EQ(to_json_text(lot),
            R"({"transactionId":1,"txnDate":"2024-03-01 09:30:00","txnType":"BUY","price":"1.00",)"
            R"("originalQuantity":300,"matchedQuantity":100,"amount":"-100.00","feeTotal":"1.67"})");
  TopContributor top{3, 1, "主账户", 2, "000001", "平安银行", "2024-03-08", dec("120.50"), dec("0.6025")};
  EXPECT_EQ(
      to_json_text(top),
      R"({"cycleId":3,"platformId":1,"platformName":"主账户","securityId":2,"code":"000001",)"
      R"("name":"平安银行","closeDate":"2024-03-08","netProfit":"120.50","cumulativeContributionRate":"0.6025"})");
  // This win rate is a decimal fraction written as a string, 3 of 4 as "0.75"; the lifecycle
  // summary has a percentage written as a number, 2 of 3 as 66.7.
  WeekdayStats monday{1, "周一", 4, 3, dec("0.75"), dec("10.00"), dec("0.0125")};
  EXPECT_EQ(to_json_text(monday),  // raw UTF-8, never \u escapes
            R"({"weekdayIndex":1,"weekdayLabel":"周一","tradeCount":4,"winCount":3,"winRate":"0.75",)"
            R"("netProfit":"10.00","averageReturnRate":"0.0125"})");
  RecalcStatus status{"2024-03-01", 1, "skipped", "已有快照，按仅补缺失模式跳过"};
  EXPECT_EQ(
      to_json_text(status),
      R"({"date":"2024-03-01","platformId":1,"status":"skipped","message":"已有快照，按仅补缺失模式跳过"})");
}

ImportParsedRow parsed_row() {
  ImportParsedRow r;
  // The largest unsigned 64-bit value, 2^64 - 1. Passing it through a signed integer or a double
  // on the way out or back would change it.
  r.row_index = 18446744073709551615u;
  r.txn_date = "2024-03-01 09:30:00";
  r.platform_name = "主账户";
  r.security_code = "600519";
  r.security_name = "贵州茅台";
  r.txn_type = "BUY";
  r.txn_type_label = "买入";
  r.price = dec("1688.000");
  r.quantity = 100;
  r.fee_commission = dec("5.00");
  r.fee_tax = dec("0");
  r.fee_transfer = dec("0.01");
  r.fee_other = dec("0.00");
  // Quote, backslash, line break and tab each need an escape, so the round trip also checks that
  // reading undoes them.
  r.note = "quote \" backslash \\ line\nbreak\ttab";
  r.is_valid = false;
  r.error_msg = "价格无效";
  r.is_duplicate = true;
  return r;
}

TEST(AnalysisJson, ImportRowsSurviveWritingAndReadingBack) {
  const ImportParsedRow row = parsed_row();
  const std::string text = to_json_text(row);
  EXPECT_EQ(text,
            R"({"rowIndex":18446744073709551615,"txnDate":"2024-03-01 09:30:00","platformName":"主账户",)"
            R"("securityCode":"600519","securityName":"贵州茅台","txnType":"BUY","txnTypeLabel":"买入",)"
            R"("price":"1688.000","quantity":100,"feeCommission":"5.00","feeTax":"0","feeTransfer":"0.01",)"
            R"("feeOther":"0.00","note":"quote \" backslash \\ line\nbreak\ttab","isValid":false,)"
            R"("errorMsg":"价格无效","isDuplicate":true})");
  auto back = read_json_text<ImportParsedRow>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, row);
  EXPECT_EQ(back->price.to_string(), "1688.000");  // the scale survives, not only the value

  // A preview with nothing set still writes its four counts as 0 and its rows as [].
  ImportPreview empty;
  EXPECT_EQ(to_json_text(empty),
            R"({"totalRows":0,"validCount":0,"invalidCount":0,"duplicateCount":0,"rows":[]})");
}

TEST(AnalysisJson, ImportRowReaderNamesWhatIsWrong) {
  struct Case {
    const char* mutate_key;
    const char* value;
    const char* message;
  };
  // Each value is JSON text that is parsed before use, so "null" is a real null and "\"true\"" a
  // string. 1.0 is refused for an integer although it is whole. These messages give the offending
  // value and the expected type, but not the key.
  const Case cases[] = {
      {"rowIndex", "-1", "invalid value: integer `-1`, expected u64"},
      {"quantity", "1.0", "invalid type: floating point `1.0`, expected i64"},
      {"price", "null", "invalid type: null, expected a Decimal type representing a fixed-point number"},
      {"isValid", "\"true\"", "invalid type: string \"true\", expected a boolean"},
  };
  for (const auto& c : cases) {
    // A fresh valid row for each case, so the one replaced value is the only thing that can cause
    // the error.
    Json value = *parse_json(to_json_text(parsed_row()));
    value[c.mutate_key] = *parse_json(c.value);
    auto r = read_json<ImportParsedRow>(JsonIn(value));
    ASSERT_FALSE(r) << c.mutate_key;
    EXPECT_EQ(r.error().text(), c.message);
  }
  // A missing flag is an error that names its key; it is not read as false.
  Json missing = *parse_json(to_json_text(parsed_row()));
  missing.erase("isDuplicate");
  EXPECT_EQ(read_json<ImportParsedRow>(JsonIn(missing)).error().text(), "missing field `isDuplicate`");
  // Optional keys may be left out or null.
  missing = *parse_json(to_json_text(parsed_row()));
  // parsed_row sets both fields, so the checks below show that a removed key and an explicit null
  // each read as an empty optional.
  missing.erase("note");
  missing["errorMsg"] = nullptr;
  auto r = read_json<ImportParsedRow>(JsonIn(missing));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->note);
  EXPECT_FALSE(r->error_msg);
}

}  // namespace
}  // namespace vorlane
