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
}

PriceUpdate make_price_update(std::span<const RealtimeQuote> quotes) {
  PriceUpdate update;
  update.items.reserve(quotes.size());
  for (const auto& q : quotes) update.items.push_back(PriceUpdateItem{q.security_id, q.code, q.current_price, q.prev_close});
  return update;
}

Status store_and_announce_quotes(LivePriceCache& cache, EventSink& events, std::span<const RealtimeQuote> quotes) {
  if (quotes.empty()) return {};
  cache.update(quotes);
  auto sent = emit_price_update(events, make_price_update(quotes));
  if (!sent) return fail(AppError::invalid_argument(std::move(sent.error())));
  return {};
}

}  // namespace vorlane
