// Real-time quotes from the public quote-list service.
//
// One GET of "<host>/list=<code>,<code>,..." answers one line per code, GBK text:
//
//   var hq_str_sh600000="<name>,<open>,<previous close>,<current price>,<high>,...";
//
// A code the service does not know answers an empty value. The client asks for at most
// 120 codes per request and takes the previous close and the current price of every
// line that belongs to a requested security. It touches neither the price cache nor
// the database: callers store and announce the result (price_cache.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/enums.hpp"
#include "services/net/http_client.hpp"
#include "services/net/service_addresses.hpp"

namespace vorlane {

// One security to quote: the columns id, code, api_code and market of `securities`.
struct QuoteTarget {
  std::int64_t id = 0;
  std::string code;                     // as stored, e.g. 600000
  std::optional<std::string> api_code;  // the service's code where it differs from the derived one
  Market market = Market::Other;

  bool operator==(const QuoteTarget&) const = default;
};
template <>
inline constexpr auto kRecord<QuoteTarget> =
    record<QuoteTarget>("QuoteTarget", field("id", &QuoteTarget::id), field("code", &QuoteTarget::code),
                        field("apiCode", &QuoteTarget::api_code), field("market", &QuoteTarget::market));

struct RealtimeQuote {
  std::int64_t security_id = 0;
  std::string code;  // the target's stored code, not the service's
  Decimal current_price;
  Decimal prev_close;

  bool operator==(const RealtimeQuote&) const = default;
};

// The code under which the service knows a security: the trimmed api_code when it is
// not blank; else the code itself when, lower-cased, it starts with sh, sz, bj or hk
// (then in lower case); else the market's prefix and the code as stored. US and OTHER
// securities have none and are not asked for.
std::optional<std::string> quote_service_code(const QuoteTarget& target);

// The text without every trailing `";` (the end of a reply line's value).
std::string_view rfind_quote_end(std::string_view text);

// One line of a reply: the service code after "hq_str_" and fields 3 and 2 of its value.
struct QuoteLine {
  std::string code;
  Decimal current_price;  // 0 when the field is not a number
  Decimal prev_close;     // 0 when the field is not a number
};

// Every usable line of a reply text, in the order the codes first appear; a later line
// of the same code replaces the earlier prices. Lines without `="`, without "hq_str_"
// before it, or with fewer than 4 fields are skipped.
std::vector<QuoteLine> parse_quote_list_reply(std::string_view text);

// Where the service is and how it is asked. Hosts are settings so that tests point
// them at a loopback server.
struct QuoteListSettings {
  // Scheme and host (and port), no trailing slash; "/list=..." is appended. The
  // placeholder never resolves: the deployment sets the real address.
  std::string base_url = "https://quote-list.invalid";
  // The quote portal's home page (an https address without a path), sent as Referer.
  std::string referer = "https://quote-portal.invalid";
  std::chrono::milliseconds timeout{8'000};
  std::chrono::milliseconds connect_timeout{5'000};
  // Rest between consecutive requests of one fetch, so a full-list fetch of several
  // thousand codes does not hammer the service.
  std::chrono::milliseconds pause_between_requests{120};
};

inline constexpr std::size_t kQuoteCodesPerRequest = 120;
// The most one reply of the list may hold: a line is a few hundred bytes, so a reply
// of this size is no quote list; it is refused before it can fill the memory.
inline constexpr std::size_t kQuoteListMaxBytes = 2 * 1024 * 1024;

// Thread-safe; keeps its connection to the service between calls.
class RealtimeQuoteClient {
 public:
  explicit RealtimeQuoteClient(QuoteListSettings settings = {});

  // The quotes of the targets that have a service code and appear in the replies:
  // requests in target order, 120 codes each; within one request the reply's order.
  // Two targets with the same service code yield one quote, for the later target.
  // No target with a service code: an empty list and no request. Any request that
  // fails in transport (including the time-out) fails the whole call with
  // InvalidArgument carrying the HTTP client's text; nothing is retried and the quotes
  // of earlier requests are dropped. So does a reply with a status outside 2xx
  // ("行情接口返回 HTTP {status}") or a body without a quote line
  // ("行情接口返回的不是行情列表").
  Result<std::vector<RealtimeQuote>> fetch(std::span<const QuoteTarget> targets) const;

  // One request for the given service codes, the body decoded to text (the market
  // indices read the same format); failing as fetch fails for a status or a body that
  // is no quote list.
  Result<std::string> request_list(std::span<const std::string> service_codes) const;

  const QuoteListSettings& settings() const { return settings_; }

 private:
  QuoteListSettings settings_;
  HttpClient http_;
};

}  // namespace vorlane

namespace vorlane {

// One request to the quote service for the targets (a client's fetch, or a test's).
using QuoteFetch = std::function<Result<std::vector<RealtimeQuote>>(std::span<const QuoteTarget>)>;

// The quote-list service at its configured address, with its Referer and the 8 s
// whole-request limit.
QuoteListSettings quote_list_settings(const ServiceAddresses& addresses);
std::shared_ptr<const RealtimeQuoteClient> make_quote_list_client(const ServiceAddresses& addresses);

}  // namespace vorlane
