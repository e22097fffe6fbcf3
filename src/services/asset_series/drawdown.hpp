// Each date's distance below the highest net value reached so far in the asked range,
// one platform or every platform summed per date: the net value the performance figures
// chain (services/performance_metrics), so that deposits and withdrawals move no
// drawdown and the deepest point of the chart is the "历史最大回撤" of the figures.
// The peak starts at the net value of 1 the range starts from, as the figures' does.
//
// Money is answered to at most 2 places and the drawdown to 4, without trailing zeros:
// a total asset of 659 is answered "659" (the asset trend answers "659.00").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/queries.hpp"
#include "services/performance_metrics/performance_metrics.hpp"

namespace vorlane {

struct DrawdownPoint {
  std::string date;
  Decimal total_asset;  // at most 2 places
  Decimal peak;         // the asset the peak net value stands for: asset x peak / net value
  Decimal drawdown;     // net value / peak - 1, at most 4 places, never below -1

  bool operator==(const DrawdownPoint&) const = default;
};

template <>
inline constexpr auto kRecord<DrawdownPoint> = record<DrawdownPoint>(
    "DrawdownPoint", field("date", &DrawdownPoint::date), field("totalAsset", &DrawdownPoint::total_asset),
    field("peak", &DrawdownPoint::peak), field("drawdown", &DrawdownPoint::drawdown));

// History before the range does not raise the peak. AnalysisError
// when a figure leaves the decimal range.
Result<std::vector<DrawdownPoint>> drawdown_series(const MetricsSamples& read);

// Dates checked (DateParse, startDate first), the series read, then the drawdowns.
Result<std::vector<DrawdownPoint>> get_drawdown(const DbPool& pool, const std::optional<AnalysisQuery>& query);

}  // namespace vorlane
