#include "services/market_data/realtime_quotes.hpp"

#include "services/net/http_reply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "db/unicode_text.hpp"
#include "services/market_data/quote_text.hpp"

namespace vorlane {

namespace {

constexpr std::string_view kQuoteEnd = "\";";
constexpr std::string_view kValueStart = "=\"";
constexpr std::string_view kCodeMarker = "hq_str_";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A code goes into the request path as it is when it is made of unreserved URL
// characters (every real code is); anything else is percent-encoded, so one odd stored
// code cannot break the address of the other 119. Its line then simply never matches.
void append_path_code(std::string& out, std::string_view code) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : code) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0x0F]);
    }
  }
}

// A reply of the list is made of assignments `var hq_str_<code>="...";`, one per code
// asked (an unknown code's value empty). A body without a single one is no answer of the
// service: an error page, a proxy's notice, an empty body.
bool holds_quote_lines(std::string_view text) {
  for (std::size_t at = text.find(kCodeMarker); at != std::string_view::npos; at = text.find(kCodeMarker, at + 1)) {
    const auto line_end = text.find('\n', at);
    const auto value = text.find(kValueStart, at);
    if (value != std::string_view::npos && (line_end == std::string_view::npos || value < line_end)) return true;
  }
  return false;
}

Decimal price_or_zero(std::string_view field) {
  auto parsed = Decimal::parse(field);
  return parsed ? *parsed : Decimal();
}

std::optional<QuoteLine> parse_line(std::string_view line) {
  const auto sep = line.find(kValueStart);
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view left = line.substr(0, sep);
  const auto marker = left.find(kCodeMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view code = left.substr(marker + kCodeMarker.size());
  if (const auto again = code.find(kCodeMarker); again != std::string_view::npos) code = code.substr(0, again);

  const std::string_view value = rfind_quote_end(line.substr(sep + kValueStart.size()));
  std::string_view fields[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (count < 4) {
    const auto comma = value.find(',', start);
    fields[count++] = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count < 4) return std::nullopt;
  return QuoteLine{std::string(code), price_or_zero(fields[3]), price_or_zero(fields[2])};
}

}  // namespace

std::optional<std::string> quote_service_code(const QuoteTarget& target) {
  if (target.api_code) {
    const std::string_view trimmed = trim_unicode_white_space(*target.api_code);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string lower = ascii_lower(target.code);
  if (lower.starts_with("sh") || lower.starts_with("sz") || lower.starts_with("bj") || lower.starts_with("hk")) {
    return lower;
  }
  switch (target.market) {
    case Market::SH:
      return "sh" + target.code;
    case Market::SZ:
      return "sz" + target.code;
    case Market::BJ:
      return "bj" + target.code;
    case Market::HK:
      return "hk" + target.code;
    case Market::US:
    case Market::Other:
      break;
  }
  return std::nullopt;
}

std::string_view rfind_quote_end(std::string_view text) {
  while (text.ends_with(kQuoteEnd)) text.remove_suffix(kQuoteEnd.size());
  return text;
}

std::vector<QuoteLine> parse_quote_list_reply(std::string_view text) {
  std::vector<QuoteLine> lines;
  std::unordered_map<std::string, std::size_t> index;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto parsed = parse_line(line)) {
      auto [it, fresh] = index.try_emplace(parsed->code, lines.size());
      if (fresh) {
        lines.push_back(std::move(*parsed));
      } else {
        lines[it->second] = std::move(*parsed);
      }
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

RealtimeQuoteClient::RealtimeQuoteClient(QuoteListSettings settings)
    : settings_(std::move(settings)),
      http_(HttpClientOptions{.connect_timeout = settings_.connect_timeout,
                              .timeout = settings_.timeout,
                              .default_headers = {},
                              .http1_only = false,
                              .follow_redirects = true,
                              .max_idle_connections = 2,
                              .stall_limit = std::nullopt}) {}

namespace {

// One GET of the list for the codes; the status is the caller's to judge.
Result<HttpResponse> send_list(const QuoteListSettings& settings, const HttpClient& http,
                               std::span<const std::string> service_codes) {
  std::string url = settings.base_url + "/list=";
  for (std::size_t i = 0; i < service_codes.size(); ++i) {
    if (i > 0) url.push_back(',');
    append_path_code(url, service_codes[i]);
  }
  HttpRequest request;
  request.url = std::move(url);
  request.headers = {{"Referer", settings.referer}, {"User-Agent", "Mozilla/5.0"}};
  auto reply = send_with_body_cap(http, std::move(request), kQuoteListMaxBytes);
  if (!reply) return fail(AppError::invalid_argument(std::move(reply.error().message)));
  return std::move(*reply);
}

// The reply's text when it is a quote list. An error page is a failing service, not a
// list without prices: taken as "no quotes" it would leave the close unsettled without a
// word and be asked again at once, all evening, and show a broken index service as one
// with nothing to show.
Result<std::string> quote_list_text(const HttpResponse& reply) {
  if (reply.status < 200 || reply.status >= 300) {
    return fail(AppError::invalid_argument(fmt::format("行情接口返回 HTTP {}", reply.status)));
  }
  std::string text = decode_quote_text(reply.body);
  if (!holds_quote_lines(text)) return fail(AppError::invalid_argument("行情接口返回的不是行情列表"));
  return text;
}

}  // namespace

Result<std::string> RealtimeQuoteClient::request_list(std::span<const std::string> service_codes) const {
  auto reply = send_list(settings_, http_, service_codes);
  if (!reply) return fail(std::move(reply.error()));
  return quote_list_text(*reply);
}

Result<std::vector<RealtimeQuote>> RealtimeQuoteClient::fetch(std::span<const QuoteTarget> targets) const {
  // Codes in target order, duplicates kept; the map keeps the later target of a code.
  std::vector<std::string> codes;
  std::unordered_map<std::string, const QuoteTarget*> by_code;
  codes.reserve(targets.size());
  for (const auto& target : targets) {
    auto code = quote_service_code(target);
    if (!code) continue;
    by_code[*code] = &target;
    codes.push_back(std::move(*code));
  }

  std::vector<RealtimeQuote> quotes;
  for (std::size_t first = 0; first < codes.size(); first += kQuoteCodesPerRequest) {
    if (first > 0 && settings_.pause_between_requests.count() > 0) {
      std::this_thread::sleep_for(settings_.pause_between_requests);
    }
    const std::size_t count = std::min(kQuoteCodesPerRequest, codes.size() - first);
    auto reply = send_list(settings_, http_, std::span<const std::string>(codes).subspan(first, count));
    if (!reply) return fail(std::move(reply.error()));
    auto text = quote_list_text(*reply);
    if (!text) return fail(std::move(text.error()));
    for (auto& line : parse_quote_list_reply(*text)) {
      const auto hit = by_code.find(line.code);
      if (hit == by_code.end()) continue;
      quotes.push_back(RealtimeQuote{hit->second->id, hit->second->code, line.current_price, line.prev_close});
    }
  }
  return quotes;
}

QuoteListSettings quote_list_settings(const ServiceAddresses& addresses) {
  QuoteListSettings settings;
  settings.base_url = addresses.quote_list_base;
  settings.referer = std::string(kQuoteListReferer);
  return settings;
}

std::shared_ptr<const RealtimeQuoteClient> make_quote_list_client(const ServiceAddresses& addresses) {
  return std::make_shared<const RealtimeQuoteClient>(quote_list_settings(addresses));
}

}  // namespace vorlane
