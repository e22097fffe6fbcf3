// Trade cycles (one holding period of one security on one account) and the figures
// derived from them: the joined cycle row, the cycle detail and review replies, the
// entries of the T-trade detail, the per-security lifecycle summary, the T-statistics
// row, and two rows the engines read (a stored day of the daily P&L, the closed-cycle
// profit of a pair).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/record.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/analysis.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {

// Writes the members of T's table into the object being written, without its braces.
template <HasRecord T>
void write_record_members(JsonOut& out, const T& value) {
  for_each_field<T>([&](const auto& f) {
    out.key(f.key);
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    JsonCodec<M>::write(out, value.*(f.member));
  });
}

// The writer of a reply that begins with every key of another record (held in its
// member Head) and goes on with the keys of its own table, all in one flat object. A
// field table lists members one by one and cannot splice another record's keys in, so
// such replies get this codec; each key is still written in one table only.
template <class T, auto Head>
struct FlatReplyCodec {
  static void write(JsonOut& out, const T& value) {
    out.begin_object();
    write_record_members(out, value.*Head);
    write_record_members(out, value);
    out.end_object();
  }
};

// One cycle joined with its account and security: c.id AS cycle_id, c.platform_id,
// p.name AS platform_name, c.security_id, s.code, s.name, then the cycle's columns.
struct TradeCycleDetail {
  std::int64_t cycle_id = 0;
  std::int64_t platform_id = 0;
  std::string platform_name;
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  TradeCycleStatus status = TradeCycleStatus::Open;
  std::string open_date;                  // start_date, as stored
  std::optional<std::string> close_date;  // end_date; absent while open
  std::int64_t holding_days = 0;
  Decimal total_buy_amount;
  Decimal total_sell_amount;
  Decimal total_dividend_amount;
  Decimal total_cost;
  Decimal total_revenue;
  Decimal net_profit;
  Decimal return_rate;
  Decimal annualized_return_rate;
  std::int64_t buy_count = 0;
  std::int64_t sell_count = 0;
  std::int64_t dividend_count = 0;
  Decimal avg_buy_price;
  Decimal avg_sell_price;
};

template <>
inline constexpr auto kRecord<TradeCycleDetail> = record<TradeCycleDetail>(
    "TradeCycleDetail", field("cycleId", &TradeCycleDetail::cycle_id),
    field("platformId", &TradeCycleDetail::platform_id),
    field("platformName", &TradeCycleDetail::platform_name),
    field("securityId", &TradeCycleDetail::security_id), field("code", &TradeCycleDetail::code),
    field("name", &TradeCycleDetail::name), field("status", &TradeCycleDetail::status),
    field("openDate", &TradeCycleDetail::open_date).column("start_date"),
    field("closeDate", &TradeCycleDetail::close_date).column("end_date"),
    field("holdingDays", &TradeCycleDetail::holding_days),
    field("totalBuyAmount", &TradeCycleDetail::total_buy_amount),
    field("totalSellAmount", &TradeCycleDetail::total_sell_amount),
    field("totalDividendAmount", &TradeCycleDetail::total_dividend_amount),
    field("totalCost", &TradeCycleDetail::total_cost),
    field("totalRevenue", &TradeCycleDetail::total_revenue),
    field("netProfit", &TradeCycleDetail::net_profit), field("returnRate", &TradeCycleDetail::return_rate),
    field("annualizedReturnRate", &TradeCycleDetail::annualized_return_rate),
    field("buyCount", &TradeCycleDetail::buy_count), field("sellCount", &TradeCycleDetail::sell_count),
    field("dividendCount", &TradeCycleDetail::dividend_count),
    field("avgBuyPrice", &TradeCycleDetail::avg_buy_price),
    field("avgSellPrice", &TradeCycleDetail::avg_sell_price));

// Reply of get_trade_cycle_detail and get_open_position_trade_cycle_detail: the keys of
// the cycle, then the T-trade figures and the cycle's transactions (typed form).
struct TradeCycleDetailResponse {
  TradeCycleDetail cycle;
  Decimal t_profit;
  std::int64_t t_trade_count = 0;
  std::optional<Decimal> t_win_rate;  // absent without T trades
  Decimal base_position_profit;
  Decimal t_contribution_rate;
  Decimal historical_closed_profit;
  std::int64_t historical_closed_cycles_count = 0;
  Decimal historical_total_profit;
  std::vector<CycleDetailTransaction> transactions;
};

// The keys after the cycle's; FlatReplyCodec writes the cycle's first.
template <>
inline constexpr auto kRecord<TradeCycleDetailResponse> = record<TradeCycleDetailResponse>(
    "TradeCycleDetailResponse", field("tProfit", &TradeCycleDetailResponse::t_profit),
    field("tTradeCount", &TradeCycleDetailResponse::t_trade_count),
    field("tWinRate", &TradeCycleDetailResponse::t_win_rate),
    field("basePositionProfit", &TradeCycleDetailResponse::base_position_profit),
    field("tContributionRate", &TradeCycleDetailResponse::t_contribution_rate),
    field("historicalClosedProfit", &TradeCycleDetailResponse::historical_closed_profit),
    field("historicalClosedCyclesCount", &TradeCycleDetailResponse::historical_closed_cycles_count),
    field("historicalTotalProfit", &TradeCycleDetailResponse::historical_total_profit),
    field("transactions", &TradeCycleDetailResponse::transactions));

template <>
struct JsonCodec<TradeCycleDetailResponse>
    : FlatReplyCodec<TradeCycleDetailResponse, &TradeCycleDetailResponse::cycle> {};

// The tradeCycleDetail entry of the T-trade detail: the keys of the cycle, then its
// transactions with date and type as stored.
struct TradeCycleDetailEntry {
  TradeCycleDetail cycle;
  std::vector<CycleDetailTransactionText> transactions;
};

// The key after the cycle's; FlatReplyCodec writes the cycle's first.
template <>
inline constexpr auto kRecord<TradeCycleDetailEntry> = record<TradeCycleDetailEntry>(
    "TradeCycleDetailEntry", field("transactions", &TradeCycleDetailEntry::transactions));

template <>
struct JsonCodec<TradeCycleDetailEntry>
    : FlatReplyCodec<TradeCycleDetailEntry, &TradeCycleDetailEntry::cycle> {};

// Reply of get_trade_cycle_review and get_open_position_trade_cycle_review.
struct TradeCycleReviewResponse {
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  std::string open_date;
  std::optional<std::string> close_date;
  std::string holding_start_date;
  std::optional<std::string> holding_end_date;
  bool is_profitable = false;
  std::optional<Decimal> t_profit;
  std::optional<Decimal> base_position_profit;
  std::string review_start_date;
  std::string review_end_date;
  std::vector<Candle> candles;
  std::vector<TradeMarker> markers;
};

template <>
inline constexpr auto kRecord<TradeCycleReviewResponse> = record<TradeCycleReviewResponse>(
    "TradeCycleReviewResponse", field("securityId", &TradeCycleReviewResponse::security_id),
    field("code", &TradeCycleReviewResponse::code), field("name", &TradeCycleReviewResponse::name),
    field("openDate", &TradeCycleReviewResponse::open_date),
    field("closeDate", &TradeCycleReviewResponse::close_date),
    field("holdingStartDate", &TradeCycleReviewResponse::holding_start_date),
    field("holdingEndDate", &TradeCycleReviewResponse::holding_end_date),
    field("isProfitable", &TradeCycleReviewResponse::is_profitable),
    field("tProfit", &TradeCycleReviewResponse::t_profit),
    field("basePositionProfit", &TradeCycleReviewResponse::base_position_profit),
    field("reviewStartDate", &TradeCycleReviewResponse::review_start_date),
    field("reviewEndDate", &TradeCycleReviewResponse::review_end_date),
    field("candles", &TradeCycleReviewResponse::candles),
    field("markers", &TradeCycleReviewResponse::markers));

// The tradeCycleReview entry of the T-trade detail.
struct TradeCycleReview {
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  std::string open_date;
  std::optional<std::string> close_date;
  std::string review_start_date;
  std::string review_end_date;
  std::vector<Candle> candles;
  std::vector<TradeMarker> markers;
};

template <>
inline constexpr auto kRecord<TradeCycleReview> = record<TradeCycleReview>(
    "TradeCycleReview", field("securityId", &TradeCycleReview::security_id),
    field("code", &TradeCycleReview::code), field("name", &TradeCycleReview::name),
    field("openDate", &TradeCycleReview::open_date), field("closeDate", &TradeCycleReview::close_date),
    field("reviewStartDate", &TradeCycleReview::review_start_date),
    field("reviewEndDate", &TradeCycleReview::review_end_date), field("candles", &TradeCycleReview::candles),
    field("markers", &TradeCycleReview::markers));

// The holdingView entry of the T-trade detail.
struct HoldingView {
  std::int64_t platform_id = 0;
  std::string platform_name;
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  std::int64_t quantity = 0;
  Decimal average_cost;
  Decimal latest_price;
  Decimal market_value;
  Decimal floating_profit;
};

template <>
inline constexpr auto kRecord<HoldingView> = record<HoldingView>(
    "HoldingView", field("platformId", &HoldingView::platform_id),
    field("platformName", &HoldingView::platform_name), field("securityId", &HoldingView::security_id),
    field("code", &HoldingView::code), field("name", &HoldingView::name),
    field("quantity", &HoldingView::quantity), field("averageCost", &HoldingView::average_cost),
    field("latestPrice", &HoldingView::latest_price), field("marketValue", &HoldingView::market_value),
    field("floatingProfit", &HoldingView::floating_profit));

// One security over all its cycles.
struct TickerLifecycleSummary {
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  std::string status;        // HOLDING or CLEARED
  std::string status_label;  // 持仓中 or 已清仓
  std::int64_t total_cycles = 0;
  std::int64_t closed_cycles = 0;
  std::int64_t win_cycles = 0;
  double win_rate = 0.0;  // percent, one place; a NaN is written as null
  Decimal closed_pnl;
  std::optional<Decimal> floating_pnl;
  Decimal all_time_pnl;
  Decimal total_dividend;
  double avg_holding_days = 0.0;
  std::vector<std::string> platform_names;
  std::optional<std::string> first_open_date;
  std::optional<std::string> last_close_date;
};

template <>
inline constexpr auto kRecord<TickerLifecycleSummary> = record<TickerLifecycleSummary>(
    "TickerLifecycleSummary", field("securityId", &TickerLifecycleSummary::security_id),
    field("code", &TickerLifecycleSummary::code), field("name", &TickerLifecycleSummary::name),
    field("status", &TickerLifecycleSummary::status),
    field("statusLabel", &TickerLifecycleSummary::status_label),
    field("totalCycles", &TickerLifecycleSummary::total_cycles),
    field("closedCycles", &TickerLifecycleSummary::closed_cycles),
    field("winCycles", &TickerLifecycleSummary::win_cycles),
    field("winRate", &TickerLifecycleSummary::win_rate),
    field("closedPnl", &TickerLifecycleSummary::closed_pnl),
    field("floatingPnl", &TickerLifecycleSummary::floating_pnl),
    field("allTimePnl", &TickerLifecycleSummary::all_time_pnl),
    field("totalDividend", &TickerLifecycleSummary::total_dividend),
    field("avgHoldingDays", &TickerLifecycleSummary::avg_holding_days),
    field("platformNames", &TickerLifecycleSummary::platform_names),
    field("firstOpenDate", &TickerLifecycleSummary::first_open_date),
    field("lastCloseDate", &TickerLifecycleSummary::last_close_date));

// One cycle in the T-trade statistics.
struct TStatisticsRow {
  std::int64_t cycle_id = 0;
  std::int64_t platform_id = 0;
  std::string platform_name;
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> industry;
  std::string cycle_status;   // OPEN or CLOSED
  std::string sequence_type;  // BUY_THEN_SELL, SELL_THEN_BUY or MIXED
  std::string open_date;
  std::optional<std::string> close_date;
  std::int64_t trade_action_count = 0;
  std::int64_t t_day_count = 0;
  std::int64_t base_position_quantity = 0;
  std::int64_t buy_quantity = 0;
  std::int64_t sell_quantity = 0;
  Decimal realized_pnl;
  Decimal unrealized_pnl;
  Decimal daily_pnl;
  Decimal fees;
  Decimal taxes;
  Decimal return_rate;
  std::optional<Decimal> latest_price;
  bool can_drill_down = false;
};

template <>
inline constexpr auto kRecord<TStatisticsRow> = record<TStatisticsRow>(
    "TStatisticsRow", field("cycleId", &TStatisticsRow::cycle_id),
    field("platformId", &TStatisticsRow::platform_id), field("platformName", &TStatisticsRow::platform_name),
    field("securityId", &TStatisticsRow::security_id), field("code", &TStatisticsRow::code),
    field("name", &TStatisticsRow::name), field("industry", &TStatisticsRow::industry),
    field("cycleStatus", &TStatisticsRow::cycle_status),
    field("sequenceType", &TStatisticsRow::sequence_type), field("openDate", &TStatisticsRow::open_date),
    field("closeDate", &TStatisticsRow::close_date),
    field("tradeActionCount", &TStatisticsRow::trade_action_count),
    field("tDayCount", &TStatisticsRow::t_day_count),
    field("basePositionQuantity", &TStatisticsRow::base_position_quantity),
    field("buyQuantity", &TStatisticsRow::buy_quantity),
    field("sellQuantity", &TStatisticsRow::sell_quantity),
    field("realizedPnL", &TStatisticsRow::realized_pnl),
    field("unrealizedPnL", &TStatisticsRow::unrealized_pnl), field("dailyPnL", &TStatisticsRow::daily_pnl),
    field("fees", &TStatisticsRow::fees), field("taxes", &TStatisticsRow::taxes),
    field("returnRate", &TStatisticsRow::return_rate), field("latestPrice", &TStatisticsRow::latest_price),
    field("canDrillDown", &TStatisticsRow::can_drill_down));

// A stored day of an account's daily P&L series, read by the replay.
struct PnlBaselineRow {
  std::string date;
  Decimal total_asset;
  Decimal total_profit;
  Decimal net_value;
};

template <>
inline constexpr auto kRecord<PnlBaselineRow> = record<PnlBaselineRow>(
    "PnlBaselineRow", field("date", &PnlBaselineRow::date),
    field("total_asset", &PnlBaselineRow::total_asset), field("total_profit", &PnlBaselineRow::total_profit),
    field("net_value", &PnlBaselineRow::net_value));

// The closed cycles of an account and security. closed_profit is SQLite's sum of the
// net_profit texts cast to text ("0.0" for none), so at most 15 significant digits; the
// aggregate over no rows still gives one row, with NULL ids that read as 0.
struct ClosedProfitRow {
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  Decimal closed_profit;
  std::int64_t closed_count = 0;
};

template <>
inline constexpr auto kRecord<ClosedProfitRow> =
    record<ClosedProfitRow>("ClosedProfitRow", field("platform_id", &ClosedProfitRow::platform_id),
                            field("security_id", &ClosedProfitRow::security_id),
                            field("closed_profit", &ClosedProfitRow::closed_profit),
                            field("closed_count", &ClosedProfitRow::closed_count));

}  // namespace vorlane
