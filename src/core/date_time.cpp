/*
 * Reads date-time text in a fixed set of forms and converts DateTime to and from calendar fields,
 * Unix seconds, Julian days and LocalDateTime. Parsing runs a Scanner over the text once per form
 * until one fits, then hands the fields to from_fields, which checks them and goes on to
 * from_epoch_parts for the range of days. A value is held as a day count from 1970-01-01 plus
 * nanoseconds into that day, and the text writers start from those two.
 */
#include "core/date_time.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/clock.hpp"

namespace vorlane {

namespace {

using namespace std::chrono;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of the first and the last supported day.
const std::int64_t kFirstDay = local_days(year(0) / January / 1).time_since_epoch().count();
const std::int64_t kLastDay = local_days(year(9999) / December / 31).time_since_epoch().count();

// Rounds down where C++ division rounds toward zero, so times before 1970 fall on the earlier day:
// -1 / 86400 gives 0, corrected here to -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A cursor over the text; every reader consumes on success only.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool done() const { return i_ == text_.size(); }

  bool literal(char c) {
    if (i_ < text_.size() && text_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool peek_is(char c) const { return i_ < text_.size() && text_[i_] == c; }

  // Exactly `width` digits.
  std::optional<unsigned> digits(std::size_t width) {
    // i_ never passes the end, so this subtraction cannot wrap around.
    if (text_.size() - i_ < width) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const char c = text_[i_ + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    i_ += width;
    return v;
  }

  // A point and at least one digit, as nanoseconds; digits after the ninth are ignored.
  std::optional<std::uint32_t> fraction() {
    if (!peek_is('.')) return std::nullopt;
    std::size_t j = i_ + 1;
    std::uint32_t nanos = 0;
    std::size_t count = 0;
    while (j < text_.size() && text_[j] >= '0' && text_[j] <= '9') {
      // Nine digits at most keep the value below 1,000,000,000, which fits 32 bits.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text_[j] - '0');
      ++count;
      ++j;
    }
    if (count == 0) return std::nullopt;
    // Pads to nanoseconds: ".5" reads as 5 with count 1, and eight multiplications make it
    // 500,000,000.
    for (std::size_t k = count; k < 9; ++k) nanos *= 10;
    i_ = j;
    return nanos;
  }

 private:
  std::string_view text_;
  std::size_t i_ = 0;
};

// What must follow the time in the forms of kForms. With None, a zone left in the text makes the
// match fail.
enum class Zone { None, Z, Offset };

struct Form {
  bool rfc3339;       // separator T, t or blank; seconds and zone required; z allowed
  char separator;     // the other forms: ' ' or 'T'
  bool with_seconds;  // %T%.f rather than %R
  Zone zone;
};

// The forms after RFC 3339, in the order they are tried.
constexpr Form kForms[] = {
    {false, ' ', true, Zone::None},    {false, ' ', false, Zone::None}, {false, ' ', false, Zone::Z},
    {false, ' ', false, Zone::Offset}, {false, ' ', true, Zone::Z},     {false, ' ', true, Zone::Offset},
    {false, 'T', false, Zone::None},   {false, 'T', false, Zone::Z},    {false, 'T', false, Zone::Offset},
    {false, 'T', true, Zone::None},    {false, 'T', true, Zone::Z},     {false, 'T', true, Zone::Offset},
};

// Checks an offset such as +08:00 without returning it. A failure may leave the cursor part way
// through, which is harmless because match then gives up on the form.
bool read_offset(Scanner& s) {
  if (!s.literal('+') && !s.literal('-')) return false;
  const auto hours = s.digits(2);
  if (!hours || *hours > 23 || !s.literal(':')) return false;
  const auto minutes = s.digits(2);
  return minutes && *minutes <= 59;
}

// Tries one form from the start of the text with a fresh Scanner. The zone is checked but not
// applied: "2024-05-07T16:00:00+08:00" yields 16:00, not the 08:00 of UTC. parse_rfc3339_instant,
// by contrast, does apply it.
std::optional<DateTime> match(std::string_view text, const Form& form) {
  Scanner s(text);
  const auto y = s.digits(4);
  if (!y || !s.literal('-')) return std::nullopt;
  const auto mo = s.digits(2);
  if (!mo || !s.literal('-')) return std::nullopt;
  const auto d = s.digits(2);
  if (!d) return std::nullopt;
  if (form.rfc3339) {
    if (!s.literal('T') && !s.literal('t') && !s.literal(' ')) return std::nullopt;
  } else if (!s.literal(form.separator)) {
    return std::nullopt;
  }
  const auto h = s.digits(2);
  if (!h || !s.literal(':')) return std::nullopt;
  const auto mi = s.digits(2);
  if (!mi) return std::nullopt;
  unsigned sec = 0;
  std::uint32_t nanos = 0;
  if (form.rfc3339 || form.with_seconds) {
    if (!s.literal(':')) return std::nullopt;
    const auto ss = s.digits(2);
    if (!ss) return std::nullopt;
    sec = *ss;
    // The fraction is optional, but a point without a digit after it rejects the form.
    if (s.peek_is('.')) {
      const auto f = s.fraction();
      if (!f) return std::nullopt;
      nanos = *f;
    }
  }
  if (form.rfc3339) {
    if (!s.literal('Z') && !s.literal('z') && !read_offset(s)) return std::nullopt;
  } else if (form.zone == Zone::Z) {
    if (!s.literal('Z')) return std::nullopt;
  } else if (form.zone == Zone::Offset) {
    if (!read_offset(s)) return std::nullopt;
  }
  // Leftover text rejects the form, so a shorter form cannot accept the beginning of a longer
  // text.
  if (!s.done()) return std::nullopt;
  return DateTime::from_fields(static_cast<int>(*y), *mo, *d, *h, *mi, sec, nanos);
}

}  // namespace

// Only the day is checked here. Callers must pass nanoseconds from 0 up to, but not including, a
// full day.
std::optional<DateTime> DateTime::from_epoch_parts(std::int64_t days, std::int64_t nanos_of_day) {
  if (days < kFirstDay || days > kLastDay) return std::nullopt;
  return DateTime(days, nanos_of_day);
}

std::optional<DateTime> DateTime::from_fields(int y, unsigned mo, unsigned d, unsigned h, unsigned mi,
                                              unsigned s, std::uint32_t nanosecond) {
  // A leap second (60) is refused. Month and day are left to ymd.ok(), which also knows month
  // lengths and leap years, so 30 February fails there.
  if (y < 0 || y > 9999 || h > 23 || mi > 59 || s > 59 || nanosecond >= kNanosPerSecond) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d)};
  if (!ymd.ok()) return std::nullopt;
  const std::int64_t nanos = (static_cast<std::int64_t>(h) * 3600 + mi * 60 + s) * kNanosPerSecond +
                             static_cast<std::int64_t>(nanosecond);
  return from_epoch_parts(std::chrono::local_days(ymd).time_since_epoch().count(), nanos);
}

// For -1 the day is -1 and the rest is -1 + 86400 = 86399, which is 23:59:59 on 1969-12-31.
std::optional<DateTime> DateTime::from_unix_seconds(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, 86'400);
  const std::int64_t rest = seconds - days * 86'400;
  return from_epoch_parts(days, rest * kNanosPerSecond);
}

std::optional<DateTime> DateTime::from_julian_day(double julian_day) {
  // Outside these bounds the day is unsupported anyway; checking first keeps the
  // conversion to an integer defined.
  if (!std::isfinite(julian_day) || julian_day < 1'000'000.0 || julian_day > 6'000'000.0) return std::nullopt;
  // Adding a half before the cast rounds to the nearest millisecond, as the value is positive
  // here.
  const auto jd_ms = static_cast<std::int64_t>(julian_day * 86'400'000.0 + 0.5);
  constexpr std::int64_t kEpochJdMs = 210'866'760'000'000;  // 2440587.5 days
  // Julian days begin at noon, hence the half day in the epoch. Julian day 2440588.0 leaves
  // 43,200,000 ms, which is 12:00 on 1970-01-01.
  const std::int64_t ms = jd_ms - kEpochJdMs;
  const std::int64_t days = floor_div(ms, 86'400'000);
  return from_epoch_parts(days, (ms - days * 86'400'000) * 1'000'000);
}

// Builds the value directly, without the range check of from_epoch_parts, so a day outside years 0
// to 9999 is not turned away here.
DateTime DateTime::from_local(LocalDateTime t) {
  const auto midnight = std::chrono::floor<std::chrono::days>(t);
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(t - midnight);
  return DateTime(midnight.time_since_epoch().count(), rest.count());
}

LocalDateTime DateTime::to_local() const {
  using std::chrono::microseconds;
  // Division drops what is below a microsecond: 1,999 ns becomes 1 µs.
  return LocalDateTime(std::chrono::duration_cast<microseconds>(std::chrono::days(days_)) +
                       microseconds(nanos_ / 1000));
}

namespace {

std::string date_and_time(const DateTime& t, char separator) {
  return format_day_and_time(t.date(), separator, t.time_of_day().count() / kNanosPerSecond);
}

}  // namespace

// Writes the fraction in the shortest of 3, 6 or 9 digits that loses nothing, or omits it when
// zero: 500,000,000 ns gives ".500", 120,000 gives ".000120" and 1,500 gives ".000001500".
std::string DateTime::to_iso_text() const {
  std::string out = date_and_time(*this, 'T');
  const std::int64_t fraction = nanos_ % kNanosPerSecond;
  if (fraction == 0) return out;
  if (fraction % 1'000'000 == 0) return out + fmt::format(".{:03}", fraction / 1'000'000);
  if (fraction % 1'000 == 0) return out + fmt::format(".{:06}", fraction / 1'000);
  return out + fmt::format(".{:09}", fraction);
}

// Drops any fraction, so reading this text back gives the whole second.
std::string DateTime::to_stored_text() const {
  return date_and_time(*this, ' ');
}

// RFC 3339 goes first, then the table in order. "2024-05-07 16:00" fails there and in the first
// table form for want of seconds, then fits the second.
std::optional<DateTime> parse_date_time_text(std::string_view text) {
  if (auto t = match(text, Form{true, 'T', true, Zone::Offset})) return t;
  for (const Form& form : kForms) {
    if (auto t = match(text, form)) return t;
  }
  return std::nullopt;
}

bool is_stored_date_time_text(std::string_view text) {
  // The length is tested first, which keeps the indexing and the slices below inside the text.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  // Each field gets its own Scanner over its slice, so a sign or blank in place of a digit fails.
  const auto field = [&](std::size_t at, std::size_t width) { return Scanner(text.substr(at, width)).digits(width); };
  const auto y = field(0, 4);
  const auto mo = field(5, 2);
  const auto d = field(8, 2);
  const auto h = field(11, 2);
  const auto mi = field(14, 2);
  const auto sec = field(17, 2);
  // Digits in the right places are not enough: "2024-02-30 00:00:00" passes the layout but is no
  // real day.
  return y && mo && d && h && mi && sec &&
         DateTime::from_fields(static_cast<int>(*y), *mo, *d, *h, *mi, *sec, 0).has_value();
}

}  // namespace vorlane
