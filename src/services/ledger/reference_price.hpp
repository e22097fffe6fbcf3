// The price a trade entered without one takes: the live price while the exchanges are
// in session, otherwise the security's stored price.
//
// The live side (trading clock, price cache, quote service, price_update) is reached
// through LivePrices, so the rule is the same for the application and for a test that
// pins the clock and replays the quote service.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/market_data/realtime_quotes.hpp"
#include "services/market_data/trading_clock.hpp"

namespace vorlane {

// The first candidate above 0, rounded to 4 places (which may round it to 0.0000);
// none when no candidate is above 0.
std::optional<Decimal> first_positive_price(const Decimal& first, const std::optional<Decimal>& second,
                                            const Decimal& third);

class LivePrices {
 public:
  virtual ~LivePrices() = default;
  // Asked afresh at every call: the sessions and holidays are the user's settings.
  virtual SessionState session_state() const = 0;
  // The cached current price of the security; none when the cache has no entry.
  virtual std::optional<Decimal> cached_price(std::int64_t security_id) const = 0;
  // One request to the quote service, no retry.
  virtual Result<std::vector<RealtimeQuote>> fetch_quotes(std::span<const QuoteTarget> targets) const = 0;
  // Stores the quotes in the cache, then emits price_update; a failed emission is
  // InvalidArgument with the emitter's text, and the cache keeps the prices.
  virtual Status store_and_announce(std::span<const RealtimeQuote> quotes) = 0;
};

// One line on standard error.
using ErrorLine = std::function<void(std::string_view line)>;
void write_error_line(std::string_view line);

// The stored price is the first positive of securities.current_price and the latest
// stored close, to 4 places. In session, a cached price above 0 wins unrounded; only
// when the cache has no entry at all is the quote service asked, and a quote above 0
// wins unrounded (a cached 0, as for a suspended security, falls back without a
// fetch). A failed live lookup is one line through `log` and falls back; it never fails
// the call.
// Errors: NotFound "证券 {id}" for an unknown security, NotFound "证券 {id} 暂无可用参考价"
// without any positive price, DbError when a stored price does not decode.
Result<Decimal> trade_reference_price(const DbPool& pool, LivePrices& live, std::int64_t security_id,
                                      const ErrorLine& log = write_error_line);

}  // namespace vorlane
