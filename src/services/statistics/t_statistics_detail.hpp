// get_t_statistics_detail: one cycle's T-trade row with its transactions, the leg
// matching, the cycle's totals over the query's days, a review chart and the current
// holding of its security on its account.
//
// Every read of the reply but the candles runs in one read transaction; then the stored
// daily quotes of the review window are completed (a failure only writes one line to
// standard error) and the candles are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "domain/models/analysis.hpp"
#include "domain/models/queries.hpp"
#include "domain/models/trade_cycle.hpp"
#include "services/statistics/t_leg_matching.hpp"

namespace vorlane {

struct TStatisticsDetail {
  TStatisticsRow summary;
  std::vector<CycleTransaction> transactions;                   // the query's days
  std::vector<CycleTransaction> matching_context_transactions;  // up to its end day
  TMatchingResult matching;
  std::optional<TradeCycleDetailEntry> trade_cycle_detail;
  std::optional<TradeCycleReview> trade_cycle_review;
  std::optional<HoldingView> holding_view;
};

template <>
inline constexpr auto kRecord<TStatisticsDetail> = record<TStatisticsDetail>(
    "TStatisticsDetail", field("summary", &TStatisticsDetail::summary),
    field("transactions", &TStatisticsDetail::transactions),
    field("matchingContextTransactions", &TStatisticsDetail::matching_context_transactions),
    field("matching", &TStatisticsDetail::matching),
    field("tradeCycleDetail", &TStatisticsDetail::trade_cycle_detail),
    field("tradeCycleReview", &TStatisticsDetail::trade_cycle_review),
    field("holdingView", &TStatisticsDetail::holding_view));

// What the detail needs from outside the database: today at UTC+8 (the reference day of
// dailyPnL without an endDate, and the last day of an open cycle's chart) and the K-line
// service's base address.
struct TDetailEnvironment {
  std::string today;
  std::string kline_base;
  std::string last_closed_day;  // bars after it are not fetched (last_closed_day_text)
};

// NotFound "做T周期 {id}" when the cycle has no T-trade row under the query (also for an
// unknown cycle); the errors of the query check; DbError for a failed read, DateParse
// for a stored open or close day that cannot be shifted into a review window.
Result<TStatisticsDetail> build_t_statistics_detail(const DbPool& pool, std::int64_t cycle_id,
                                                    const std::optional<TStatisticsQuery>& query,
                                                    const TDetailEnvironment& env);

}  // namespace vorlane
