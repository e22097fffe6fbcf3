#include "services/asset_series/drawdown.hpp"

#include <algorithm>


namespace vorlane {

namespace {

// A double that does not convert (not finite, out of range) is answered as 0.
Decimal from_double_or_zero(double value, unsigned places) {
  auto d = Decimal::from_double(value);
  return d ? d->round_dp(places) : Decimal();
}

}  // namespace

std::vector<DrawdownPoint> drawdown_series(std::span<const AssetPoint> series) {
  std::vector<DrawdownPoint> points;
  points.reserve(series.size());
  double peak = 0;
  for (std::size_t i = 0; i < series.size(); ++i) {
    const double asset = series[i].total_asset.to_double();
    peak = i == 0 ? asset : std::max(peak, asset);
    const double drawdown = peak == 0 ? 0.0 : (asset - peak) / peak;
    points.push_back(DrawdownPoint{series[i].date, from_double_or_zero(asset, 2), from_double_or_zero(peak, 2),
                                   from_double_or_zero(drawdown, 4)});
  }
  return points;
}

Result<std::vector<DrawdownPoint>> get_drawdown(const DbPool& pool, const std::optional<AnalysisQuery>& query) {
  auto series = load_asset_series(pool, query);
  if (!series) return fail(std::move(series.error()));
  return drawdown_series(*series);
}

}  // namespace vorlane
