// The account's day-by-day history as the daily P&L replay stored it in daily_pnl: for
// one platform, or for every platform summed per date, one point per stored date with
// the total asset, the profit made since the start of the asked range, the day's profit
// and the day's return rate. The asset trend, the drawdown and the benchmark comparison
// all start from this series. Nothing here writes.
//
// Read-only and outside any transaction or lock: while a recalculation rewrites rows a
// read may see some dates or platforms already rewritten and others not.
#pragma once

#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/queries.hpp"

namespace vorlane {

struct AssetPoint {
  std::string date;
  // One platform: the stored figures, total_profit less the profit carried into the
  // range. All platforms: the date's sums at 6 places, and a return rate recomputed from
  // them at 6 places (the stored per-platform rates cannot be added).
  Decimal total_asset;
  Decimal total_profit;
  Decimal daily_profit;
  Decimal daily_return_rate;

  bool operator==(const AssetPoint&) const = default;
};

// The series in ascending date order, one point per date with rows. A present
// platformId selects that platform's rows; otherwise every row is summed per date
// (whatever its platform_id, a null one included). The bounds are inclusive; with a
// startDate the total_profit counts from the start: the profit stored on the latest
// date before it is carried in and subtracted.
//
// The dates are checked here too (DateParse for a bad one) and compared in their
// zero-padded form, so "2024-3-6" bounds the series like "2024-03-06". DbError (nothing
// else answered) for a failed statement or a stored figure that is no decimal.
Result<std::vector<AssetPoint>> load_asset_series(const DbPool& pool, const std::optional<AnalysisQuery>& query);

// The profit carried into a range that starts at `start`: the platform's total_profit
// on its latest row before the start, or without a platform the sum over every row of
// the latest date before it that has any row (SQLite's floating-point sum, which may
// come in exponent form). 0 when there is none; not rounded.
Result<Decimal> profit_before(sqlite::Connection& conn, std::optional<std::int64_t> platform_id,
                              std::string_view start);

// The asset at the end of the day before a range that starts at `start`, read as
// profit_before reads the profit; none when no row lies before the start.
Result<std::optional<Decimal>> asset_before(sqlite::Connection& conn, std::optional<std::int64_t> platform_id,
                                            std::string_view start);

// One element of the asset trend: money to 2 places, rates to 4.
struct AssetTrendPoint {
  std::string date;
  Decimal total_asset;
  Decimal total_profit;
  Decimal daily_profit;
  Decimal profit_rate;  // total_profit / total_asset (unrounded), 0 when the asset is 0
  Decimal daily_return_rate;

  bool operator==(const AssetTrendPoint&) const = default;
};

template <>
inline constexpr auto kRecord<AssetTrendPoint> = record<AssetTrendPoint>(
    "AssetTrendPoint", field("date", &AssetTrendPoint::date), field("totalAsset", &AssetTrendPoint::total_asset),
    field("totalProfit", &AssetTrendPoint::total_profit), field("dailyProfit", &AssetTrendPoint::daily_profit),
    field("profitRate", &AssetTrendPoint::profit_rate),
    field("dailyReturnRate", &AssetTrendPoint::daily_return_rate));

AssetTrendPoint to_asset_trend_point(const AssetPoint& point);

// The query's dates checked (DateParse, startDate first), then the series mapped point
// by point.
Result<std::vector<AssetTrendPoint>> get_asset_trend(const DbPool& pool, const std::optional<AnalysisQuery>& query);

}  // namespace vorlane
