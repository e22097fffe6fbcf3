/*
 * Settles which price a holding is valued at: price_candidates merges cached and stored prices
 * into a display price, and valuation_price takes that result and turns to the pair's last trade
 * price when it is empty.
 */
#include "services/holdings/holdings_view.hpp"

#include "services/ledger/reference_price.hpp"

namespace vorlane {

PriceCandidates price_candidates(std::int64_t security_id, const Decimal& stored_current, const Decimal& stored_prev,
                                 const PriceMap& prices, const std::unordered_map<std::int64_t, Decimal>& latest) {
  PriceCandidates out{stored_current, stored_prev, std::nullopt};
  // A cached current of 0 is not replaced by the stored current; the display price then moves on
  // to the latest close.
  if (const auto cached = prices.find(security_id); cached != prices.end()) {
    out.current = cached->second.current_price;
    out.previous = cached->second.prev_close;
  }
  const auto close = latest.find(security_id);
  out.display = first_positive_price(
      out.current, close == latest.end() ? std::nullopt : std::optional<Decimal>(close->second), out.previous);
  return out;
}

std::optional<Decimal> valuation_price(const PriceCandidates& candidates, const PairKey& pair,
                                       const std::map<PairKey, Decimal>& traded) {
  if (candidates.display) return candidates.display;
  if (const auto it = traded.find(pair); it != traded.end()) return it->second;
  return std::nullopt;
}

}  // namespace vorlane
