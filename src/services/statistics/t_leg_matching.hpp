// The leg matching of one trade cycle's T trades: buys and sells paired inside each
// trade day up to its T quantity, then what is left paired across days, first only
// where the pair makes a profit, then oldest lot first. Pure: no database, no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "domain/models/analysis.hpp"
#include "services/statistics/t_statistics_rows.hpp"

namespace vorlane {

// One matched group: its closing leg alone on its own side, the lots it closed on the
// other, in the order they were taken.
struct TMatchGroup {
  std::string id;          // "2024-03-05-2" same day, "2024-03-08-cross-3" across days
  std::string match_type;  // INTRADAY_T or CROSS_DAY
  std::string trade_date;
  std::string sequence_type;  // BUY_THEN_SELL, SELL_THEN_BUY or MIXED
  std::int64_t matched_quantity = 0;
  Decimal realized_pnl;  // 6 places: the sells' net cash minus the buys'
  std::vector<MatchedLot> buy_legs;
  std::vector<MatchedLot> sell_legs;
};

template <>
inline constexpr auto kRecord<TMatchGroup> = record<TMatchGroup>(
    "TMatchGroup", field("id", &TMatchGroup::id), field("matchType", &TMatchGroup::match_type),
    field("tradeDate", &TMatchGroup::trade_date), field("sequenceType", &TMatchGroup::sequence_type),
    field("matchedQuantity", &TMatchGroup::matched_quantity), field("realizedPnL", &TMatchGroup::realized_pnl),
    field("buyLegs", &TMatchGroup::buy_legs), field("sellLegs", &TMatchGroup::sell_legs));

// What is left of an in-range leg; a MatchedLot with the unmatched quantity.
struct UnmatchedLeg {
  std::int64_t transaction_id = 0;
  std::string txn_date;
  std::string txn_type;
  Decimal price;
  std::int64_t original_quantity = 0;
  std::int64_t unmatched_quantity = 0;
  Decimal amount;     // pro-rated to 6 places, then 2
  Decimal fee_total;  // likewise
};

template <>
inline constexpr auto kRecord<UnmatchedLeg> = record<UnmatchedLeg>(
    "UnmatchedLeg", field("transactionId", &UnmatchedLeg::transaction_id),
    field("txnDate", &UnmatchedLeg::txn_date), field("txnType", &UnmatchedLeg::txn_type),
    field("price", &UnmatchedLeg::price), field("originalQuantity", &UnmatchedLeg::original_quantity),
    field("unmatchedQuantity", &UnmatchedLeg::unmatched_quantity), field("amount", &UnmatchedLeg::amount),
    field("feeTotal", &UnmatchedLeg::fee_total));

struct TMatchingSummary {
  std::int64_t group_count = 0;
  std::int64_t matched_quantity = 0;
  std::int64_t intraday_group_count = 0;
  std::int64_t intraday_matched_quantity = 0;
  Decimal intraday_realized_pnl;  // 2 places
  std::int64_t cross_day_group_count = 0;
  std::int64_t cross_day_matched_quantity = 0;
  Decimal cross_day_realized_pnl;  // 2 places
  std::int64_t unmatched_buy_count = 0;
  std::int64_t unmatched_buy_quantity = 0;
  std::int64_t unmatched_sell_count = 0;
  std::int64_t unmatched_sell_quantity = 0;
  Decimal realized_pnl;  // 2 places
};

template <>
inline constexpr auto kRecord<TMatchingSummary> = record<TMatchingSummary>(
    "TMatchingSummary", field("groupCount", &TMatchingSummary::group_count),
    field("matchedQuantity", &TMatchingSummary::matched_quantity),
    field("intradayGroupCount", &TMatchingSummary::intraday_group_count),
    field("intradayMatchedQuantity", &TMatchingSummary::intraday_matched_quantity),
    field("intradayRealizedPnL", &TMatchingSummary::intraday_realized_pnl),
    field("crossDayGroupCount", &TMatchingSummary::cross_day_group_count),
    field("crossDayMatchedQuantity", &TMatchingSummary::cross_day_matched_quantity),
    field("crossDayRealizedPnL", &TMatchingSummary::cross_day_realized_pnl),
    field("unmatchedBuyCount", &TMatchingSummary::unmatched_buy_count),
    field("unmatchedBuyQuantity", &TMatchingSummary::unmatched_buy_quantity),
    field("unmatchedSellCount", &TMatchingSummary::unmatched_sell_count),
    field("unmatchedSellQuantity", &TMatchingSummary::unmatched_sell_quantity),
    field("realizedPnL", &TMatchingSummary::realized_pnl));

struct TMatchingResult {
  TMatchingSummary summary;
  // Same-day groups by day, then the profit pass's, then the age pass's.
  std::vector<TMatchGroup> groups;
  std::vector<UnmatchedLeg> unmatched;  // txnDate, then transactionId
};

template <>
inline constexpr auto kRecord<TMatchingResult> = record<TMatchingResult>(
    "TMatchingResult", field("summary", &TMatchingResult::summary), field("groups", &TMatchingResult::groups),
    field("unmatched", &TMatchingResult::unmatched));

// The transactions of one cycle of every type, in load order (trade day, then id), the
// cycle's security type and the query's (zero-padded) day bounds. Transactions after the
// end day take no part; days before the start day are matched but report nothing.
// AnalysisError when a sum leaves the decimal range.
Result<TMatchingResult> match_t_legs(std::span<const CycleTransaction> transactions, std::string_view security_type,
                                     const std::optional<std::string>& start_date,
                                     const std::optional<std::string>& end_date);

}  // namespace vorlane
