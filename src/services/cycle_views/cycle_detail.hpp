// The detail of one trade cycle: its figures, the split of its result between same-day
// round trips (T trades) and the base position, and its transactions.
//
// Two views of the same reply (TradeCycleDetailResponse):
//   - stored: the figures the ledger wrote when the cycle closed (an open cycle still
//     holds the column defaults, so it shows zero totals);
//   - live: an open cycle revalued today, the holding's market value counted as
//     revenue, plus the closed history of the same account and security.
// Nothing here writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/trade_cycle.hpp"

namespace vorlane {

// The same-day round trips of a cycle.
struct CycleTSummary {
  Decimal t_profit;                  // 2 places
  std::int64_t t_trade_count = 0;    // days with a matched buy and sell
  std::optional<Decimal> t_win_rate;  // 4 places; none without a T day
  Decimal base_position_profit;      // net profit - t_profit, 2 places
  Decimal t_contribution_rate;       // t_profit / net profit, 4 places; 0 for a net profit of 0
};

// Groups the transactions by calendar day; a day with both buys and sells is a T day
// over M = min(bought, sold) shares, earning (average sell - average buy) x M, where
// the averages are taken over the stored amounts. Those amounts already hold the fees
// of the trades, so no fee is taken off a second time. Dividends are ignored. Fails
// only when a figure leaves the decimal range.
Result<CycleTSummary> compute_cycle_t_summary(const Decimal& net_profit,
                                              std::span<const CycleDetailTransaction> transactions);

// The cache's current price of a security; none when the cache holds no entry for it.
using CachedPriceLookup = std::function<std::optional<Decimal>(std::int64_t security_id)>;

// The stored view of a cycle by id. NotFound "交易周期 {id}" when there is none.
Result<TradeCycleDetailResponse> get_trade_cycle_detail(const DbPool& pool, std::int64_t cycle_id);

// A closed cycle in the stored view, an open one in the live view. `today` is the
// calendar day at UTC+8; `cached_price` is asked only for an open cycle, after the
// position and the stored prices are read. The price of the holding is the stored
// current price, replaced by a cached price above 0, then (while not above 0) the
// stored previous close, then the position's average cost.
Result<TradeCycleDetailResponse> load_open_cycle_live_detail(const DbPool& pool, const CachedPriceLookup& cached_price,
                                                             LocalDate today, std::int64_t platform_id,
                                                             std::int64_t security_id, TradeCycleDetail cycle,
                                                             std::vector<CycleDetailTransaction> transactions);

// The cycle of a holding (the pair's open cycle, else its newest) through
// load_open_cycle_live_detail. NotFound "持仓标的 (平台:{}, 证券:{}) 无交易周期" when the
// pair never had a cycle.
Result<TradeCycleDetailResponse> get_open_position_trade_cycle_detail(const DbPool& pool,
                                                                      const CachedPriceLookup& cached_price,
                                                                      LocalDate today, std::int64_t platform_id,
                                                                      std::int64_t security_id);

}  // namespace vorlane
