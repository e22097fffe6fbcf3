// A day's return against the money the account traded with that day, shared by the
// stored rows, the summed series and the performance figures so that every net value
// of the same days is the same chain.
//
// The base is the asset the day started from plus the day's net inflow: money paid in
// during a day is in the account for the day's trading, and money taken out is not. A
// day whose base is at or below zero has no return (0), nor has a day that ends with
// nothing (an asset at or below zero): the net value carries over. Since the profit is
// the end asset less that base, 1 + rate is the end asset over the base, so a net value
// chained from these rates stays above zero and a drawdown below 100 %.
#pragma once

#include "core/decimal.hpp"

namespace vorlane {

// `profit` is the day's profit (end asset - previous asset - net inflow); the base is
// rounded to `money_places`, the rate to `rate_places`. An error only when a figure
// leaves the decimal range.
inline DecimalResult day_return(const Decimal& previous_asset, const Decimal& net_inflow, const Decimal& end_asset,
                                const Decimal& profit, unsigned money_places, unsigned rate_places) {
  auto base = previous_asset + net_inflow;
  if (!base) return base;
  const Decimal rounded_base = base->round_dp(money_places);
  if (rounded_base.signum() <= 0 || end_asset.signum() <= 0) return Decimal();
  auto rate = profit / rounded_base;
  if (!rate) return rate;
  const Decimal rounded = rate->round_dp(rate_places);
  // A day that keeps a sliver of its money may round to a loss of all of it.
  if (rounded <= Decimal::from_i64(-1)) return Decimal();
  return rounded;
}

}  // namespace vorlane
