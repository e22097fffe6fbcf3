/*
 * Turns net values into drawdown points in one forward pass over the dated samples. get_drawdown
 * checks the query's days, reads the samples and hands them to drawdown_series; the first failure
 * on the way ends the call.
 */
#include "services/asset_series/drawdown.hpp"

#include <utility>

#include "services/performance_metrics/performance_metrics.hpp"

namespace vorlane {

Result<std::vector<DrawdownPoint>> drawdown_series(const MetricsSamples& read) {
  auto path = net_value_path(read);
  if (!path) return fail(std::move(path.error()));
  std::vector<DrawdownPoint> points;
  points.reserve(read.samples.size());
  const Decimal one = Decimal::from_i64(1);
  Decimal peak = one;
  bool overflow = false;
  // Notes a failed operation and carries on with a zero, so the loop needs no exit of its own; the
  // flag discards all points after it.
  auto checked = [&](const DecimalResult& r) {
    if (!r) overflow = true;
    return r ? *r : Decimal();
  };
  for (std::size_t i = 0; i < read.samples.size(); ++i) {
    const Decimal& value = path->net_values[i];
    if (value > peak) peak = value;
    // At a net value of 0.9 under a peak of 1.2 the fall is 0.25, answered as -0.25, and an asset
    // of 900 gives a peak asset of 1200.
    const Decimal fall = checked(one - checked(value / peak)).round_dp(10);
    const Decimal& asset = read.samples[i].total_asset;
    // A net value is above 0, so the asset the peak's level stands for is defined.
    const Decimal peak_asset = checked(checked(asset * peak) / value);
    points.push_back(DrawdownPoint{read.samples[i].date, asset.round_dp(2).normalize(),
                                   peak_asset.round_dp(2).normalize(), fall.neg().round_dp(4).normalize()});
  }
  if (overflow) return fail(AppError::analysis("decimal overflow in the drawdown series"));
  return points;
}

Result<std::vector<DrawdownPoint>> get_drawdown(const DbPool& pool, const std::optional<AnalysisQuery>& query) {
  auto bounds = checked_query_days(query);
  if (!bounds) return fail(std::move(bounds.error()));
  auto read = read_metrics_samples(pool, *bounds);
  if (!read) return fail(std::move(read.error()));
  return drawdown_series(*read);
}

}  // namespace vorlane
