// Nine market indices (four mainland, two Hong Kong, three United States) from one
// request to the real-time quote-list service, reused for 5 seconds and kept as the
// fallback when a later request fails.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/types/db_decimal.hpp"
#include "services/market_data/realtime_quotes.hpp"
#include "services/net/service_addresses.hpp"

namespace vorlane {

struct MarketIndexQuote {
  std::string code;
  std::string name;
  Decimal current;
  Decimal change;
  Decimal change_percent;
  std::string market;      // "CN", "HK" or "US"
  std::string updated_at;  // "%Y-%m-%d %H:%M:%S" at UTC+8, of the refresh that produced it

  bool operator==(const MarketIndexQuote&) const = default;
};
template <>
inline constexpr auto kRecord<MarketIndexQuote> = record<MarketIndexQuote>(
    "MarketIndexQuote", field("code", &MarketIndexQuote::code), field("name", &MarketIndexQuote::name),
    field("current", &MarketIndexQuote::current), field("change", &MarketIndexQuote::change),
    field("changePercent", &MarketIndexQuote::change_percent), field("market", &MarketIndexQuote::market),
    field("updatedAt", &MarketIndexQuote::updated_at));

// The nine service symbols in reply order.
std::vector<std::string> market_index_symbols();

// The indices a reply text holds, in table order; a symbol missing from the reply, or
// whose line has too few fields, is left out. A later line of a symbol replaces an
// earlier one; a field that is empty or not a number is 0.
std::vector<MarketIndexQuote> parse_market_index_reply(std::string_view text, const std::string& updated_at);

// The quote-list settings of the index request: the service's address, its Referer and
// a 6 s whole-request limit.
QuoteListSettings market_index_quote_settings(const ServiceAddresses& addresses);

// The process-wide cache of the latest list. The lock is held only to read or store,
// never during a request, so concurrent callers that find no fresh list each request.
class MarketIndexCache {
 public:
  using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;
  explicit MarketIndexCache(MonotonicNow now = [] { return std::chrono::steady_clock::now(); })
      : now_(std::move(now)) {}

  // A non-empty list younger than 5 s as it is; otherwise a new request through
  // `fetch_text`. A failed request gives the last non-empty list whatever its age, or the
  // error when there is none. An empty result is stored but never served from the cache.
  Result<std::vector<MarketIndexQuote>> get(const std::function<Result<std::string>()>& fetch_text,
                                            const Clock& clock);

 private:
  MonotonicNow now_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> refreshed_at_;
  std::vector<MarketIndexQuote> list_;
  // What a failed request falls back on: an empty refresh does not wipe it.
  std::vector<MarketIndexQuote> last_non_empty_;
};

MarketIndexCache& process_market_index_cache();

}  // namespace vorlane
