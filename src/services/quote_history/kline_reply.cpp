/*
 * Turns a security's code into the symbol the quote service expects, and reads that service's
 * daily reply into bars. A reply is stripped of its script wrapping, parsed as JSON, followed down
 * to the row list of the wanted symbol, and converted row by row. Missing structure yields an
 * empty list, whereas a reported error or one bad price fails the whole reply. No state is kept
 * between calls.
 */
#include "services/quote_history/kline_reply.hpp"

#include <limits>

#include <fmt/format.h>

#include "db/unicode_text.hpp"

namespace vorlane {

namespace {

// Folds only A to Z, byte by byte and without a locale, so the bytes of multi-byte UTF-8
// characters pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> json_i64(const Json& v) {
  // The JSON library reports an unsigned number as an integer too, so unsigned values are kept out
  // here and range-checked below before the cast.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// An optional sign and decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range is one larger.
  std::int64_t value = 0;
  // The limit is tested before multiplying, because signed overflow is undefined. With value
  // -922337203685477580, a digit 8 passes and gives exactly the minimum, while a digit 9 is
  // refused: the division truncates to -922337203685477579, and value lies below that.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
    // refused instead of being negated.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

// A volume that cannot be read gives no value rather than an error, so "123456.5" leaves the
// volume absent and the bar's prices are still used.
std::optional<std::int64_t> volume_of(const Json& v) {
  if (v.is_string()) return parse_i64_text(trim_unicode_white_space(v.get_ref<const std::string&>()));
  return json_i64(v);
}

}  // namespace

std::optional<std::string> kline_symbol(std::string_view code, std::optional<std::string_view> api_code, Market market) {
  if (api_code) {
    std::string symbol = ascii_lower(trim_unicode_white_space(*api_code));
    if (!symbol.empty()) return symbol;
  }
  // The rules run from most to least specific, and the market counts only when the leading digits
  // decide nothing: "600000" becomes "sh600000" by its digits, while "900901" matches no list and
  // takes its prefix from the market.
  const std::string c = ascii_lower(trim_unicode_white_space(code));
  if (starts_with_any(c, {"sh", "sz", "bj", "hk"})) return c;
  if (starts_with_any(c, {"60", "688", "51", "56", "58", "11"})) return "sh" + c;
  if (starts_with_any(c, {"00", "30", "15", "16", "12"})) return "sz" + c;
  if (starts_with_any(c, {"4", "8", "92"})) return "bj" + c;
  switch (market) {
    case Market::SH:
      return "sh" + c;
    case Market::SZ:
      return "sz" + c;
    case Market::BJ:
      return "bj" + c;
    case Market::HK:
      return "hk" + c;
    case Market::US:
    case Market::Other:
      break;
  }
  return std::nullopt;
}

Result<Decimal> parse_kline_number(const Json& value) {
  const std::string_view text =
      value.is_string() ? trim_unicode_white_space(value.get_ref<const std::string&>()) : std::string_view();
  auto parsed = Decimal::parse(text);
  if (!parsed) return fail(AppError::invalid_argument(fmt::format("解析历史价格失败: {}: {}", text, parsed.error().message)));
  return *parsed;
}

Result<std::vector<KlineBar>> parse_kline_reply(std::string_view body, std::string_view symbol) {
  // Drops the assignment up to the first equals sign; a body without one is parsed as it stands.
  // Blanks go before the semicolons because the loop looks only at the very last character.
  if (const auto eq = body.find('='); eq != std::string_view::npos) body.remove_prefix(eq + 1);
  body = trim_unicode_white_space(body);
  while (body.ends_with(';')) body.remove_suffix(1);

  auto parsed = parse_json(body);
  if (!parsed) return fail(AppError::invalid_argument(fmt::format("解析历史行情 JSON 失败: {}", parsed.error().text())));
  const Json& root = *parsed;

  std::vector<KlineBar> bars;
  if (!root.is_object() || root.empty()) return bars;

  if (const auto code = root.find("code"); code != root.end()) {
    // Only a non-zero integer counts as a failure; a code that is absent or written as text lets
    // the reading go on.
    if (const auto value = json_i64(*code); value && *value != 0) {
      const auto msg = root.find("msg");
      const std::string text = (msg != root.end() && msg->is_string()) ? msg->get<std::string>() : "未知错误";
      return fail(AppError::invalid_argument(fmt::format("历史行情接口返回失败: {}", text)));
    }
  }

  const auto data = root.find("data");
  if (data == root.end() || !data->is_object() || data->empty()) return bars;
  const auto entry = data->find(std::string(symbol));
  if (entry == data->end() || !entry->is_object()) return bars;

  const Json* rows = nullptr;
  // The first key present wins even when its value is no array; the later keys are then not tried
  // and the list stays empty.
  for (const char* key : {"day", "qfqday", "zhday", "data"}) {
    if (const auto it = entry->find(key); it != entry->end()) {
      rows = &*it;
      break;
    }
  }
  if (!rows || !rows->is_array()) return bars;

  for (const Json& row : *rows) {
    if (!row.is_array() || row.size() < 6) continue;
    const std::string_view date =
        row[0].is_string() ? trim_unicode_white_space(row[0].get_ref<const std::string&>()) : std::string_view();
    if (date.empty()) continue;
    auto open = parse_kline_number(row[1]);
    // One unreadable price discards the bars already collected, so a caller never stores part of a
    // reply.
    if (!open) return fail(std::move(open.error()));
    auto close = parse_kline_number(row[2]);
    if (!close) return fail(std::move(close.error()));
    auto high = parse_kline_number(row[3]);
    if (!high) return fail(std::move(high.error()));
    auto low = parse_kline_number(row[4]);
    if (!low) return fail(std::move(low.error()));
    // The reply puts the close second, but KlineBar takes open, high, low, close, so the order
    // changes here. A row of 10.00, 10.50, 10.80, 9.90 gives high 10.80, low 9.90 and close 10.50.
    bars.push_back(KlineBar{std::string(date), open->round_dp(4), high->round_dp(4), low->round_dp(4),
                            close->round_dp(4), volume_of(row[5])});
  }
  return bars;
}

}  // namespace vorlane
