// The outcome summary of the closed cycles: counts, win rate, averages and extremes,
// fees, the share of the largest winners, the review candidates' count, the best
// platform and the worst security.
#pragma once

#include "core/error.hpp"
#include "domain/models/statistics_replies.hpp"
#include "services/statistics/closed_cycles.hpp"

namespace vorlane {

Result<TradeOutcomeSummary> summarize_trade_outcomes(const ClosedCycleSet& set);

}  // namespace vorlane
