#include <algorithm>
#include <string>
#include <vector>

#include "services/statistics/breakdowns.hpp"
#include "services/statistics/decimal_steps.hpp"

namespace vorlane {

namespace {

std::size_t bin_count(std::size_t n) {
  return std::clamp<std::size_t>(n, 6, 10);
}

}  // namespace

Result<ReturnDistribution> distribute_returns(const ClosedCycleSet& set) {
  ReturnDistribution out;
  std::vector<Decimal> values;
  values.reserve(set.cycles.size());
  for (const ClosedCycleRow& c : set.cycles) {
    values.push_back(c.net_profit);
    if (c.net_profit.signum() > 0)
      ++out.positive_count;
    else if (c.net_profit.signum() < 0)
      ++out.negative_count;
  }
  out.flat_count = static_cast<std::int64_t>(values.size()) - out.positive_count - out.negative_count;
  if (values.empty()) return out;

  DecimalSteps steps;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const Decimal min = *lo;
  const Decimal max = *hi;
  if (min == max) {
    Decimal total;
    for (const Decimal& v : values) steps.add(total, v);
    if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
    out.bins.push_back(DistributionBin{min.round_dp(2).to_string(), min.round_dp(2), max.round_dp(2),
                                       values.size(), total.round_dp(2)});
    return out;
  }

  const std::size_t k = bin_count(values.size());
  const Decimal span = (max - min).value_or(Decimal());
  Decimal width = steps.quotient(span, Decimal::from_u64(k), 6);
  if (width.signum() <= 0) width = Decimal::from_i64(1);
  // Bound i is min + width * i at 6 places, so bin i's upper bound is computed exactly
  // as bin i + 1's lower bound; the last upper bound is max itself.
  std::vector<Decimal> bounds(k + 1);
  for (std::size_t i = 0; i < k; ++i) {
    bounds[i] = min;
    steps.add(bounds[i], steps.product(width, Decimal::from_u64(i), 6));
  }
  bounds[k] = max;
  std::vector<std::uint64_t> counts(k, 0);
  std::vector<Decimal> totals(k);
  for (const Decimal& v : values) {
    // The last bound at or below v; the maximum (and anything at the last lower bound
    // or above) in the last bin.
    const auto above = std::upper_bound(bounds.begin(), bounds.begin() + static_cast<std::ptrdiff_t>(k), v);
    const std::size_t i = static_cast<std::size_t>(above - bounds.begin()) - 1;
    ++counts[i];
    steps.add(totals[i], v);
  }
  for (std::size_t i = 0; i < k; ++i) {
    const Decimal lower = bounds[i].round_dp(2);
    const Decimal upper = bounds[i + 1].round_dp(2);
    out.bins.push_back(DistributionBin{lower.to_string() + " ~ " + upper.to_string(), lower, upper, counts[i],
                                       totals[i].round_dp(2)});
  }
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace vorlane
