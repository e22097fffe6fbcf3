// The live prices every view reads: security id -> the last quote stored, in memory
// only. It starts empty at every start; when the user switches databases the quotes
// follow their securities into the new ones (rebind), and prices reach the database only
// through the close settlement.
//
// The cache has a read/write lock of its own, held only for the map access itself, so
// readers are never blocked by a running fetch, the polling loop or an emission.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "services/market_data/realtime_quotes.hpp"
#include "services/mod/events.hpp"

namespace vorlane {

struct CachedQuote {
  std::string code;  // the security's stored code
  Decimal current_price;
  Decimal prev_close;

  bool operator==(const CachedQuote&) const = default;
};

using PriceMap = std::unordered_map<std::int64_t, CachedQuote>;

class LivePriceCache {
 public:
  // A copy of one entry; none for a security not quoted since start-up (whatever
  // `securities` holds for it).
  std::optional<CachedQuote> get(std::int64_t security_id) const;
  // A copy of the whole map.
  PriceMap snapshot() const;
  // Stores each quote whole under its security id, later items winning; one write lock
  // for the whole list, none for an empty list. Entries are never removed one by one.
  void update(std::span<const RealtimeQuote> quotes);
  // Empties the cache, the quotes kept aside included.
  void clear();
  // Moves the quotes to another database's securities (the switch to another user's
  // databases, where ids name other securities): the quote of a security of `from` goes
  // to the security of `to` that the quote service knows under the same code. A quote
  // whose security `to` does not list is kept aside for a later switch, so passing
  // through a database without it loses nothing. Securities the service does not quote
  // carry nothing.
  void rebind(std::span<const QuoteTarget> from, std::span<const QuoteTarget> to);

 private:
  mutable std::shared_mutex mutex_;
  PriceMap map_;
  std::unordered_map<std::string, CachedQuote> aside_;  // by the quote service's code
};

// The handle that the market state shares with every reader; created once.
using LivePriceCacheHandle = std::shared_ptr<LivePriceCache>;

inline std::optional<CachedQuote> get_cached_quote(const LivePriceCache& cache, std::int64_t security_id) {
  return cache.get(security_id);
}
inline PriceMap snapshot_price_cache(const LivePriceCache& cache) { return cache.snapshot(); }
inline void update_price_cache(LivePriceCache& cache, std::span<const RealtimeQuote> quotes) { cache.update(quotes); }

// The payload of price_update for the quotes, in their order.
PriceUpdate make_price_update(std::span<const RealtimeQuote> quotes);

// What every caller does with a fetch's result: nothing for an empty list; otherwise
// store it in the cache, then emit price_update with one item per quote. A failed
// emission is InvalidArgument with the emitter's text, and the cache keeps the prices.
Status store_and_announce_quotes(LivePriceCache& cache, EventSink& events, std::span<const RealtimeQuote> quotes);

}  // namespace vorlane
