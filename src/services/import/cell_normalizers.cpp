/*
 * Turns the text cells of a statement into dates, times, type codes, security codes and figures,
 * keeping no state between calls. A date runs through fixed formats, then a looser split on
 * separators, then a leading run of eight digits, and the first success wins. The date-time reader
 * asks for a time only once a date is found. Price and quantity are parsed first, a missing one is
 * then derived from the amount, and the checks run last, so they judge the derived figures too.
 */
#include "services/import/cell_normalizers.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "core/utf8.hpp"
#include "services/import/statement_text.hpp"

namespace vorlane {

using import_text::contains;
using import_text::replace_all;
using import_text::trim;

namespace {

struct Ymd {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  std::size_t year_digits = 4;  // as written; a signed year counts as four
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads up to `max` digits (at least one) at `pos`, greedily.
std::optional<long long> read_digits(std::string_view text, std::size_t& pos, std::size_t max) {
  std::size_t n = 0;
  long long value = 0;
  // Callers ask for nine digits at most, so the running value cannot overflow. On failure pos is
  // left where it was.
  while (n < max && pos + n < text.size() && is_digit(text[pos + n])) {
    value = value * 10 + (text[pos + n] - '0');
    ++n;
  }
  if (n == 0) return std::nullopt;
  pos += n;
  return value;
}

// The range test comes first because std::chrono::year holds nothing outside -32767 to 32767; ok()
// then refuses days such as February 30.
bool date_exists(int year, unsigned month, unsigned day) {
  if (year < -32767 || year > 32767) return false;
  return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)).ok();
}

// strftime-style reading of `text` by `format` (%Y %m %d %H %M %S and literal bytes):
// every field greedy, no blanks skipped, the whole text consumed.
std::optional<Ymd> read_by_format(std::string_view text, std::string_view format) {
  std::size_t pos = 0;
  Ymd out;
  long long hour = 0, minute = 0, second = 0;
  for (std::size_t f = 0; f < format.size(); ++f) {
    // A lone '%' at the end of the format counts as a literal byte, which also keeps the
    // conversion lookup below inside the text.
    if (format[f] != '%' || f + 1 == format.size()) {
      if (pos >= text.size() || text[pos] != format[f]) return std::nullopt;
      ++pos;
      continue;
    }
    const char conversion = format[++f];
    std::optional<long long> v;
    if (conversion == 'Y') {
      bool negative = false;
      std::size_t max = 4;
      // A written sign lifts the limit from four digits to nine, so the year must be tested
      // against 32767 before it is narrowed to int.
      if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
        max = 9;
      }
      const std::size_t from = pos;
      v = read_digits(text, pos, max);
      if (!v) return std::nullopt;
      if (*v > 32767) return std::nullopt;
      out.year = static_cast<int>(negative ? -*v : *v);
      out.year_digits = max == 4 ? pos - from : 4;
      continue;
    }
    v = read_digits(text, pos, 2);
    if (!v) return std::nullopt;
    switch (conversion) {
      case 'm': out.month = static_cast<unsigned>(*v); break;
      case 'd': out.day = static_cast<unsigned>(*v); break;
      case 'H': hour = *v; break;
      case 'M': minute = *v; break;
      case 'S': second = *v; break;
      default: return std::nullopt;
    }
  }
  // Leftover text refuses the format. With "%Y%m%d", "600519" gives year 6005 and month 19, and
  // then no digit is left for the day.
  if (pos != text.size()) return std::nullopt;
  // The time is checked but not returned: a date-time text with hour 25 is refused, while second
  // 60 passes as a leap second.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  if (!date_exists(out.year, out.month, out.day)) return std::nullopt;
  return out;
}

// Pads the year to four digits and marks one above 9999 with '+', so 2024, 1, 5 becomes
// "2024-01-05".
std::string write_date(const Ymd& d) {
  std::string out;
  int year = d.year;
  if (year < 0) {
    out.push_back('-');
    year = -year;
  } else if (year > 9999) {
    out.push_back('+');
  }
  std::string y = std::to_string(year);
  if (y.size() < 4) out.append(4 - y.size(), '0');
  out += y;
  out.push_back('-');
  if (d.month < 10) out.push_back('0');
  out += std::to_string(d.month);
  out.push_back('-');
  if (d.day < 10) out.push_back('0');
  out += std::to_string(d.day);
  return out;
}

// An integer text with an optional sign among `signs`, digits only.
template <class Int>
std::optional<Int> read_signed_integer(std::string_view text, std::string_view signs) {
  if (text.empty()) return std::nullopt;
  std::size_t start = 0;
  if (signs.find(text[0]) != std::string_view::npos) start = 1;
  if (start == text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (!is_digit(text[i])) return std::nullopt;
  }
  Int value{};
  // from_chars takes a leading '-' but not a '+', so only the plus is stepped over. A number too
  // large for Int gives none rather than a clipped value.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Brings mixed or Chinese separators down to '-', so "2024.1/5" is split as 2024, 1 and 5.
// Replacing 'T' with a blank makes the first word end before the time.
std::optional<Ymd> separator_fallback(std::string_view trimmed) {
  std::string t = replace_all(trimmed, ".", "-");
  t = replace_all(t, "/", "-");
  t = replace_all(t, "年", "-");
  t = replace_all(t, "月", "-");
  t = replace_all(t, "日", "");
  t = replace_all(t, "T", " ");
  // The first whitespace-separated word.
  std::string_view rest = trim(t);
  std::size_t end = 0;
  while (end < rest.size()) {
    const auto d = utf8::decode_next(rest, end);
    if (d.valid && utf8::is_white_space(d.code_point)) break;
    end += d.length;
  }
  const std::string_view word = rest.substr(0, end);
  std::array<std::string_view, 3> parts;
  std::size_t count = 0, start = 0;
  while (true) {
    const std::size_t dash = word.find('-', start);
    const std::string_view piece = word.substr(start, dash == std::string_view::npos ? word.size() - start : dash - start);
    // A fourth piece refuses the word, and the test has to come before the store because parts
    // holds three.
    if (count == 3) return std::nullopt;
    parts[count++] = piece;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 3) return std::nullopt;
  const auto year = read_signed_integer<int>(parts[0], "+-");
  const auto month = read_signed_integer<int>(parts[1], "+");
  const auto day = read_signed_integer<int>(parts[2], "+");
  if (!year || !month || !day) return std::nullopt;
  // The year window applies to this loose path and not to the fixed formats. Days up to 31 pass
  // here, and date_exists then rules on the month's real length.
  if (*year < 1990 || *year > 2100 || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  if (!date_exists(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day))) return std::nullopt;
  return Ymd{*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
}

bool any_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (contains(text, w)) return true;
  }
  return false;
}
bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text == w) return true;
  }
  return false;
}

}  // namespace

std::string normalize_trade_date(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  std::string_view date_part = trimmed;
  // A blank is looked for before 'T', so a text holding both is cut at the blank.
  if (const auto blank = trimmed.find(' '); blank != std::string_view::npos) {
    date_part = trimmed.substr(0, blank);
  } else if (const auto t = trimmed.find('T'); t != std::string_view::npos) {
    date_part = trimmed.substr(0, t);
  }
  static constexpr std::array<std::string_view, 10> kFormats = {
      "%Y-%m-%d",          "%Y/%m/%d",          "%Y.%m.%d",          "%Y%m%d",           "%Y年%m月%d日",
      "%Y年%m月%d",        "%Y-%m-%d %H:%M:%S", "%Y/%m/%d %H:%M:%S", "%Y.%m.%d %H:%M:%S", "%Y%m%d %H:%M:%S"};
  // A year of two digits is this century's in the forms that put the year first with
  // "-" or "/" (26-11-03, 26/11/03); a year of one or three digits, or of two in the
  // other forms, is no date: read as written it would be a year of the first millennium.
  auto century = [](Ymd d, std::string_view format) -> std::optional<Ymd> {
    if (d.year_digits == 4) return d;
    if (d.year_digits != 2 || !(format.starts_with("%Y-") || format.starts_with("%Y/"))) return std::nullopt;
    d.year += 2000;
    if (!date_exists(d.year, d.month, d.day)) return std::nullopt;
    return d;
  };
  for (auto format : kFormats) {
    // The cut text serves the plain date forms. The forms with a time contain a blank, which
    // date_part never does, so they can match only the whole text.
    for (std::string_view candidate : {date_part, trimmed}) {
      if (auto d = read_by_format(candidate, format)) {
        // A refused year does not end the search. "26.11.03" fits "%Y.%m.%d" but is turned down
        // for its two-digit year, and the later steps refuse it as well, giving "".
        if (auto dated = century(*d, format)) return write_date(*dated);
      }
    }
  }
  if (auto d = separator_fallback(trimmed)) return write_date(*d);
  // Catches a date with more text stuck to it: "20240115093000" fails every form above, but its
  // first eight digits give "2024-01-15". Four of them are the year, so no century has to be
  // added.
  if (trimmed.size() >= 8) {
    bool digits = true;
    for (std::size_t i = 0; i < 8; ++i) digits = digits && is_digit(trimmed[i]);
    if (digits) {
      if (auto d = read_by_format(trimmed.substr(0, 8), "%Y%m%d")) return write_date(*d);
    }
  }
  return {};
}

namespace {

// "H:MM", "HH:MM:SS" (a fraction of a second dropped), or five or six digits.
std::string clock_time(std::string_view t) {
  unsigned parts[3] = {0, 0, 0};
  std::size_t count = 0, pos = 0;
  if (t.find(':') == std::string_view::npos) {
    if (t.size() != 5 && t.size() != 6) return {};
    for (char c : t) {
      if (!is_digit(c)) return {};
    }
    // The last four digits are minutes and seconds and the hour is what precedes them: "93012"
    // splits into 9, 30 and 12.
    const std::size_t h = t.size() - 4;
    parts[0] = static_cast<unsigned>(std::stoi(std::string(t.substr(0, h))));
    parts[1] = static_cast<unsigned>(std::stoi(std::string(t.substr(h, 2))));
    parts[2] = static_cast<unsigned>(std::stoi(std::string(t.substr(h + 2, 2))));
    count = 3;
  } else {
    while (count < 3) {
      auto v = read_digits(t, pos, 2);
      if (!v) return {};
      parts[count++] = static_cast<unsigned>(*v);
      if (pos == t.size()) break;
      // A fraction is accepted only after the seconds and needs at least one digit, so
      // "09:30:12.5" reads as 09:30:12 and "09:30." is refused.
      if (t[pos] == '.' && count == 3) {
        ++pos;
        const std::size_t digits_from = pos;
        while (pos < t.size() && is_digit(t[pos])) ++pos;
        if (pos == digits_from) return {};
        break;
      }
      if (t[pos] != ':') return {};
      ++pos;
    }
    if (pos != t.size() || count < 2) return {};
  }
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return {};
  // Eight characters and the terminator fit because the range test above keeps each part to two
  // digits.
  char out[9];
  std::snprintf(out, sizeof out, "%02u:%02u:%02u", parts[0], parts[1], parts[2]);
  return std::string(out, 8);
}

}  // namespace

std::string normalize_trade_time(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  // The whole cell is tried first, so a bare time needs no blank or 'T' before it. A bare date
  // such as "20240115" fails here and, having neither, gives "".
  if (auto whole = clock_time(trimmed); !whole.empty()) return whole;
  std::size_t cut = trimmed.find(' ');
  if (cut == std::string_view::npos) cut = trimmed.find('T');
  if (cut == std::string_view::npos) return {};
  return clock_time(trim(trimmed.substr(cut + 1)));
}

std::string normalize_trade_date_time(std::string_view date_text, std::string_view time_text) {
  std::string date = normalize_trade_date(date_text);
  if (date.empty()) return date;
  // The date text is consulted only when the time cell is blank; a filled but unreadable time cell
  // leaves the date without a time.
  const std::string time = normalize_trade_time(import_text::is_blank(time_text) ? date_text : time_text);
  if (!time.empty()) {
    date.push_back(' ');
    date += time;
  }
  return date;
}

// The order of the tests decides texts that match several groups: "红利送股" contains the cash word
// "红利" but must come out as a stock dividend, so that group is first. Latin codes are compared
// whole, since a search for "B" or "S" would hit unrelated words.
std::pair<std::string, std::string> classify_trade_type(std::string_view text) {
  const std::string t = import_text::to_upper(trim(text));
  if (t.empty()) return {};
  if (any_of(t, {"送股", "红股", "转增", "送转", "送红股", "派送红股", "派红股"}) ||
      is_one_of(t, {"BONUS", "DIVIDEND_STOCK"})) {
    return {"DIVIDEND_STOCK", "送红股"};
  }
  if (any_of(t, {"分红", "红利", "股息", "派息", "现金红利", "红利入账", "利息入账", "派发现金"}) ||
      is_one_of(t, {"DIV", "CASH_DIVIDEND", "DIVIDEND"})) {
    return {"DIVIDEND", "现金分红"};
  }
  if (any_of(t, {"买", "申购", "配售", "正回购"}) || is_one_of(t, {"BUY", "B"})) return {"BUY", "买入"};
  if (any_of(t, {"卖", "赎回", "逆回购"}) || is_one_of(t, {"SELL", "S"})) return {"SELL", "卖出"};
  return {};
}

std::string normalize_security_code(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  std::string t = import_text::to_upper(trimmed);
  // Longer markers must go before the shorter ones inside them: taking "SH" out of "600519.XSHG"
  // first would leave "XG" behind.
  for (std::string_view marker : {".XSHG", ".XSHE", ".SS", "SH", "SZ", "BJ", "."}) t = replace_all(t, marker, "");
  const std::string rest(trim(t));
  // Reading as an integer drops leading zeros and the padding restores the width: "sz000001"
  // becomes 1, then "000001". Letters, or digits beyond 64 bits, are returned as they stand.
  if (auto value = read_signed_integer<std::int64_t>(rest, "+-")) {
    // Zero-padded to six characters, a minus sign counted among them.
    const bool negative = *value < 0;
    // The sign is cut from the text instead of negating the value, which would overflow for the
    // smallest 64-bit integer.
    std::string digits = negative ? std::to_string(*value).substr(1) : std::to_string(*value);
    const std::size_t width = negative ? 5 : 6;
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (negative) digits.insert(0, 1, '-');
    return digits;
  }
  return rest;
}

// "¥1,234.50" is parsed as 1234.50. Zero stands for both an empty and an unreadable cell, so
// callers cannot tell them apart.
Decimal parse_amount_cell(std::string_view text) {
  std::string t(trim(text));
  for (std::string_view mark : {",", "$", "¥", "￥"}) t = replace_all(t, mark, "");
  if (t.empty()) return Decimal();
  auto value = Decimal::parse(t);
  return value ? *value : Decimal();
}

namespace {

// The quantity cell: an integer's absolute value, else a floating-point text's absolute
// value rounded half away from zero; both capped at the largest 64-bit integer.
std::int64_t parse_quantity(std::string_view text) {
  std::string t(trim(text));
  t = replace_all(t, ",", "");
  t = replace_all(t, " ", "");
  if (t.empty()) return 0;
  constexpr std::int64_t kCap = std::numeric_limits<std::int64_t>::max();
  if (auto value = read_signed_integer<std::int64_t>(t, "+-")) {
    // The smallest 64-bit integer has no positive counterpart, so it is capped before the negation
    // below.
    if (*value == std::numeric_limits<std::int64_t>::min()) return kCap;
    return *value < 0 ? -*value : *value;
  }
  std::string_view body = t;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (body.empty() || body[0] == '+') return 0;
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // The number must fill the whole cell: "100股" gives 0, not 100.
  if (ptr != body.data() + body.size()) return 0;
  // from_chars leaves value unset here, so the exponent's sign tells the two cases apart: "1e999"
  // gives the cap and "1e-999" gives 0.
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity (the cap), underflow as zero.
    const auto e = body.find_first_of("eE");
    return (e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-') ? 0 : kCap;
  }
  if (ec != std::errc()) return 0;
  if (std::isnan(value)) return 0;
  value = std::fabs(value);
  // As a double this limit is 2^63, one above the largest integer, so the cast below is reached
  // only by values that fit.
  if (std::isinf(value) || value >= 9223372036854775807.0) return kCap;
  return static_cast<std::int64_t>(std::round(value));
}

// amount / quantity to four places; none when the quotient is not representable.
std::optional<Decimal> unit_price(const Decimal& amount, std::int64_t quantity) {
  auto q = amount / Decimal::from_i64(quantity);
  if (!q) return std::nullopt;
  return q->round_dp(4);
}

// The fraction is cut off, so an amount of 1000 at a price of 300 gives 3. An amount below the
// price gives 0, which the caller then reports.
std::optional<std::int64_t> whole_quantity(const Decimal& amount, const Decimal& price) {
  auto q = amount / price;
  if (!q) return std::nullopt;
  auto whole = q->to_i64_trunc();
  if (!whole) return std::nullopt;
  return *whole;
}

}  // namespace

PriceQuantity resolve_price_quantity(std::string_view type_code, std::string_view price_text,
                                     std::string_view quantity_text, std::string_view amount_text) {
  PriceQuantity r;
  r.price = parse_amount_cell(price_text);
  const Decimal amount = parse_amount_cell(amount_text);
  r.quantity = parse_quantity(quantity_text);
  const bool amount_positive = amount.signum() > 0;

  // Returns before any derivation, so an amount in the row cannot give bonus shares a price.
  if (type_code == "DIVIDEND_STOCK") {
    r.price = Decimal();
    if (r.quantity <= 0) r.messages.emplace_back("成交数量必须大于 0");
    return r;
  }
  const bool dividend = type_code == "DIVIDEND";
  // At most one figure is derived: an amount of 1500 for 100 shares gives a price of 15. When
  // price and quantity are both present they stand, without a comparison with the amount. A failed
  // division leaves the zero for the checks below.
  if (r.price.signum() <= 0 && r.quantity > 0 && amount_positive) {
    if (auto p = unit_price(amount, r.quantity)) r.price = *p;
  } else if (r.quantity <= 0 && r.price.signum() > 0 && amount_positive) {
    if (auto q = whole_quantity(amount, r.price)) r.quantity = *q;
  } else if (dividend && r.quantity <= 0 && r.price.signum() <= 0 && amount_positive) {
    // A dividend with nothing but an amount is held as one unit at that amount, so price times
    // quantity still equals the cash.
    r.price = amount;
    r.quantity = 1;
  }
  if (dividend) {
    // A positive amount is enough for a dividend even if its price rounds to zero: 0.01 over 1000
    // shares is 0.00001, or 0.0000 at four places. The same figures in a trade would get the price
    // message.
    if (!amount_positive && r.price.signum() <= 0) r.messages.emplace_back("分红金额必须大于 0");
    if (r.quantity <= 0) r.messages.emplace_back("分红数量必须大于 0");
  } else {
    if (r.price.signum() <= 0) r.messages.emplace_back("成交单价必须大于 0");
    if (r.quantity <= 0) r.messages.emplace_back("成交数量必须大于 0");
  }
  return r;
}

}  // namespace vorlane
