// Bringing the stored quotes and the daily P&L up to the present after days without the
// program (or after a restore): how far the stored data reaches, and the quote repair
// that refreshes the held prices, fills the gap of recent trading days, archives the
// previous trading day's closes and tops up thin held histories.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/ledger/reference_price.hpp"
#include "services/market_data/price_cache.hpp"
#include "services/market_data/trading_clock.hpp"

namespace vorlane {

// The one value of `sql` as a "%Y-%m-%d" date; none when it is NULL or no such date.
Result<std::optional<LocalDate>> query_max_date(const DbPool& pool, std::string_view sql);

// The latest of the stored quote, settlement, transaction, fund-flow, balance-edit and
// price-update dates; the first failing query's error.
Result<std::optional<LocalDate>> load_data_freshness(const DbPool& pool);

struct QuoteRepairEnv {
  std::function<DbPool()> securities_pool;  // a fresh copy for every step
  std::function<Result<std::uint64_t>()> refresh_held_prices;
  LivePriceCacheHandle cache;
  const Clock* clock = nullptr;
  std::vector<std::string> holiday_pause_dates;
  std::string kline_base;
  // The latest day whose bars may be stored (last_closed_day of the user's trading
  // clock); none: the clock's with the default sessions and the holidays above.
  std::optional<std::string> last_closed_day;
  // Where the top-up announces the securities it priced; none: nothing is announced.
  EventSink* events = nullptr;
  ErrorLine log = write_error_line;
};

// Never fails: each failing step writes one line beginning with `label`, and the next
// step runs. The gap and the archive need the last quote date read before the repair.
void repair_quote_history(const QuoteRepairEnv& env, std::string_view label,
                          std::optional<LocalDate> last_quote_date);

// The day the P&L recalculation of a repair starts: the first trading day after `after`
// when present, else the latest data date minus 7 days.
std::optional<LocalDate> recalculation_start(std::optional<LocalDate> after, LocalDate latest,
                                             std::span<const std::string> holidays);

}  // namespace vorlane
