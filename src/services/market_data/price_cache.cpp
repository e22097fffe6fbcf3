/*
 * Keeps the latest quotes by security id, with a shared lock for readers and an exclusive one for
 * writers. Fetched quotes go into the map and are then announced as an event. On a database switch
 * they are re-keyed through the quote service's code.
 */
#include "services/market_data/price_cache.hpp"

#include <mutex>

namespace vorlane {

std::optional<CachedQuote> LivePriceCache::get(std::int64_t security_id) const {
  std::shared_lock lock(mutex_);
  const auto it = map_.find(security_id);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

PriceMap LivePriceCache::snapshot() const {
  std::shared_lock lock(mutex_);
  return map_;
}

void LivePriceCache::update(std::span<const RealtimeQuote> quotes) {
  if (quotes.empty()) return;
  std::unique_lock lock(mutex_);
  for (const auto& q : quotes) map_[q.security_id] = CachedQuote{q.code, q.current_price, q.prev_close};
}

void LivePriceCache::clear() {
  std::unique_lock lock(mutex_);
  map_.clear();
  aside_.clear();
}

void LivePriceCache::rebind(std::span<const QuoteTarget> from, std::span<const QuoteTarget> to) {
  std::unique_lock lock(mutex_);
  // The quotes must be kept by code before the map is cleared. If sh600000 is id 7 in `from` and
  // id 3 in `to`, its price leaves key 7 and returns under key 3.
  for (const auto& target : from) {
    const auto it = map_.find(target.id);
    if (it == map_.end()) continue;
    if (auto code = quote_service_code(target)) aside_.insert_or_assign(std::move(*code), it->second);
  }
  map_.clear();
  for (const auto& target : to) {
    const auto code = quote_service_code(target);
    if (!code) continue;
    const auto it = aside_.find(*code);
    if (it == aside_.end()) continue;
    // The entry is copied and stays in aside_; the code text comes from the new database's
    // security.
    map_[target.id] = CachedQuote{target.code, it->second.current_price, it->second.prev_close};
  }
}

PriceUpdate make_price_update(std::span<const RealtimeQuote> quotes) {
  PriceUpdate update;
  update.items.reserve(quotes.size());
  for (const auto& q : quotes) update.items.push_back(PriceUpdateItem{q.security_id, q.code, q.current_price, q.prev_close});
  return update;
}

Status store_and_announce_quotes(LivePriceCache& cache, EventSink& events, std::span<const RealtimeQuote> quotes) {
  if (quotes.empty()) return {};
  // Storing comes before emitting, so the event never runs ahead of the cache.
  cache.update(quotes);
  auto sent = emit_price_update(events, make_price_update(quotes));
  if (!sent) return fail(AppError::invalid_argument(std::move(sent.error())));
  return {};
}

}  // namespace vorlane
