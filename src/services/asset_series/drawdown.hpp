// Each date's distance below the highest total asset reached so far in the asked range,
// over the asset series (one platform, or every platform summed per date).
//
// The peak and the drawdown are computed in doubles and converted back through the
// decimal type's own conversions, which keep no trailing zeros: a total asset of 659 is
// answered "659" (the asset trend answers "659.00").
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/queries.hpp"
#include "services/asset_series/asset_series.hpp"

namespace vorlane {

struct DrawdownPoint {
  std::string date;
  Decimal total_asset;  // at most 2 places
  Decimal peak;         // at most 2 places
  Decimal drawdown;     // (asset - peak) / peak, at most 4 places; 0 where the peak is 0

  bool operator==(const DrawdownPoint&) const = default;
};

template <>
inline constexpr auto kRecord<DrawdownPoint> = record<DrawdownPoint>(
    "DrawdownPoint", field("date", &DrawdownPoint::date), field("totalAsset", &DrawdownPoint::total_asset),
    field("peak", &DrawdownPoint::peak), field("drawdown", &DrawdownPoint::drawdown));

// The running peak starts at the first point: history before the range does not raise it.
std::vector<DrawdownPoint> drawdown_series(std::span<const AssetPoint> series);

// Dates checked (DateParse, startDate first), the series read, then the drawdowns.
Result<std::vector<DrawdownPoint>> get_drawdown(const DbPool& pool, const std::optional<AnalysisQuery>& query);

}  // namespace vorlane
