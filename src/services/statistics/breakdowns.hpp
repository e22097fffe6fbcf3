// Breakdowns of the closed cycles: by holding period, by weekday of opening and of
// closing, by month of closing, by losing streak and by net-profit bin. Each works on
// the loaded set alone; overflow of the decimal range is an AnalysisError.
#pragma once

#include "core/error.hpp"
#include "domain/models/statistics_replies.hpp"
#include "services/statistics/closed_cycles.hpp"

namespace vorlane {

// Seven fixed buckets from "1天" to "60天以上"; a cycle held 0 days or less is in no
// bucket but in the average and the scatter points.
Result<HoldingDaysAnalysis> analyse_holding_days(const ClosedCycleSet& set);

// Every open date is parsed before any close date; the first that is not a
// "%Y-%m-%d" day fails the analysis as DateParse with its text.
Result<WeekdayAnalysis> analyse_weekdays(const ClosedCycleSet& set);

// The month is the close date's first seven characters, never parsed.
Result<TradeFrequencyAnalysis> analyse_trade_frequency(const ClosedCycleSet& set);

// Runs of losing cycles in closing order (close date text, then id, ascending); a
// flat cycle ends a run. The longest is taken before the list is cut to six.
Result<LossStreakAnalysis> analyse_loss_streaks(const ClosedCycleSet& set);

// 6 to 10 equal bins between the smallest and the largest net profit.
Result<ReturnDistribution> distribute_returns(const ClosedCycleSet& set);

}  // namespace vorlane
