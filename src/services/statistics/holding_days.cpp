/*
 * Sorts the closed cycles into fixed holding-period buckets and works out the figures of each. One
 * pass over the cycles feeds the overall average, the bucket counts and sums, and the scatter
 * points. The filled buckets then get their rates and means, the best and worst are named, and
 * only then are the buckets moved into the reply. Bounds, buckets and sums are parallel arrays
 * joined by the same index.
 */
#include <array>
#include <optional>
#include <vector>

#include "services/statistics/breakdowns.hpp"
#include "services/statistics/decimal_steps.hpp"
#include "services/statistics/extremes.hpp"

namespace vorlane {

namespace {

struct BucketBounds {
  const char* label;
  std::int64_t min_days;
  std::optional<std::int64_t> max_days;
};

// The ranges must stay ascending and without gaps: 60 days falls into the sixth bucket, 61 into
// the last, which has no upper bound. A gap would silently drop cycles from the buckets.
constexpr std::array<BucketBounds, 7> kBuckets{{{"1天", 1, 1},
                                                {"2-3天", 2, 3},
                                                {"4-7天", 4, 7},
                                                {"8-15天", 8, 15},
                                                {"16-30天", 16, 30},
                                                {"31-60天", 31, 60},
                                                {"60天以上", 61, std::nullopt}}};

// The bucket of a holding period; none for 0 days and less.
std::optional<std::size_t> bucket_of(std::int64_t days) {
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    const auto& b = kBuckets[i];
    if (days >= b.min_days && (!b.max_days || days <= *b.max_days)) return i;
  }
  return std::nullopt;
}

}  // namespace

Result<HoldingDaysAnalysis> analyse_holding_days(const ClosedCycleSet& set) {
  DecimalSteps steps;
  HoldingDaysAnalysis out;
  struct Sums {
    Decimal net;
    Decimal rate;
  };
  std::array<HoldingDaysBucket, kBuckets.size()> buckets;
  std::array<Sums, kBuckets.size()> sums;
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    buckets[i].label = kBuckets[i].label;
    buckets[i].min_days = kBuckets[i].min_days;
    buckets[i].max_days = kBuckets[i].max_days;
  }
  Decimal days_sum;
  out.scatter_points.reserve(set.cycles.size());
  for (const ClosedCycleRow& c : set.cycles) {
    // Added before the bucket test, so a cycle of 0 days still counts: holdings of 0, 3 and 6 days
    // average 3.00, while only two of them reach a bucket.
    steps.add(days_sum, Decimal::from_i64(c.holding_days));
    if (const auto i = bucket_of(c.holding_days)) {
      ++buckets[*i].trade_count;
      if (c.net_profit.signum() > 0) ++buckets[*i].win_count;
      steps.add(sums[*i].net, c.net_profit);
      steps.add(sums[*i].rate, c.return_rate);
    }
    out.scatter_points.push_back(
        HoldingDaysScatterPoint{c.cycle_id, c.platform_id, c.platform_name, c.security_id, c.code, c.name,
                                c.holding_days, c.return_rate, c.net_profit, c.open_date, c.close_date});
  }
  out.average_holding_days = steps.mean(days_sum, static_cast<std::int64_t>(set.cycles.size()), 2);
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    HoldingDaysBucket& b = buckets[i];
    // An empty bucket has no figures to work out; it is also passed over in the ranking and left
    // out of the reply.
    if (b.trade_count == 0) continue;
    b.win_rate = count_ratio(b.win_count, b.trade_count);
    b.net_profit = sums[i].net.round_dp(2);
    b.average_net_profit = steps.mean(sums[i].net, b.trade_count, 2);
    b.average_return_rate = steps.mean(sums[i].rate, b.trade_count, 4);
  }
  // Ranked by the rounded net profit, not by win rate. On equal profits the longer holding period
  // is best and the shorter is worst; a single filled bucket is both.
  const auto [best, worst] = best_and_worst(
      buckets, [](const HoldingDaysBucket& b) { return b.trade_count > 0; },
      [](const HoldingDaysBucket& b) { return b.net_profit; });
  // The labels are copied here because both pointers lead into the local buckets, which the loop
  // below moves from.
  if (best != nullptr) out.best_bucket_label = best->label;
  if (worst != nullptr) out.worst_bucket_label = worst->label;
  for (HoldingDaysBucket& b : buckets) {
    if (b.trade_count > 0) out.buckets.push_back(std::move(b));
  }
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace vorlane
