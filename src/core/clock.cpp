/*
 * Reads RFC 3339 instants from fixed character positions, shifts instants to UTC+8 and writes
 * dates and times as text. The current-time functions all go through now_cst and the Clock passed
 * in, so pinning that clock pins the text and the day alike. The writers share put_date and
 * put_digits, which fill a buffer the caller has already sized.
 */
#include "core/clock.hpp"

#include <fmt/format.h>

namespace vorlane {

namespace {

// The number of `width` digits at `pos`, or -1.
int digits_at(std::string_view text, std::size_t pos, std::size_t width) {
  // Running past the end counts as a failed read, so callers need no length check of their own.
  if (pos + width > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_rfc3339_instant(std::string_view text) {
  using namespace std::chrono;
  // YYYY-MM-DD?HH:MM[:SS]
  if (text.size() < 16 || text[4] != '-' || text[7] != '-' || text[13] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  const int y = digits_at(text, 0, 4), mo = digits_at(text, 5, 2), d = digits_at(text, 8, 2);
  const int h = digits_at(text, 11, 2), mi = digits_at(text, 14, 2);
  int sec = 0;
  std::size_t pos = 16;
  if (pos < text.size() && text[pos] == ':') {
    sec = digits_at(text, pos + 1, 2);
    pos += 3;
  }
  // This must come before the zone is cut out: for text ending in "16:00:" pos is already 19, past
  // the end, and substr would throw, but sec is -1 and returns here.
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59) return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  minutes offset{0};
  const std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset = minutes{0};
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const int oh = digits_at(zone, 1, 2), om = digits_at(zone, 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    offset = minutes{oh * 60 + om};
    if (zone[0] == '-') offset = -offset;
  } else {
    // A fraction of a second ends up here too, since ".5Z" is neither a Z nor a six-character
    // offset.
    return std::nullopt;
  }
  const auto local = sys_days{date} + hours{h} + minutes{mi} + seconds{sec};
  // The offset is subtracted to reach UTC: 16:00 at +08:00 is 960 - 480 minutes, or 08:00Z.
  return time_point_cast<system_clock::duration>(local - offset);
}

const Clock& system_clock_instance() {
  static const SystemClock clock;
  return clock;
}

LocalDateTime to_cst(std::chrono::system_clock::time_point utc) {
  using namespace std::chrono;
  const auto micros = time_point_cast<microseconds>(utc);
  return LocalDateTime(micros.time_since_epoch() + duration_cast<microseconds>(kCstOffset));
}

LocalDateTime now_cst(const Clock& clock) { return to_cst(clock.now_utc()); }

namespace {

// Fills from the right and drops digits beyond the width: 12345 in 4 places would leave 2345.
// Hence the check for four-digit years before the fast path.
void put_digits(char* at, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Every stored date and time is written here, several times a trade, so the common
// case (a valid day of the years 0 to 9999) is put together by hand; any other takes
// the general form, which prints the same.
bool is_four_digit_day(LocalDate d) {
  const int y = static_cast<int>(d.year());
  return d.ok() && y >= 0 && y <= 9999;
}

void put_date(char* at, LocalDate d) {
  put_digits(at, static_cast<unsigned>(static_cast<int>(d.year())), 4);
  at[4] = '-';
  put_digits(at + 5, static_cast<unsigned>(d.month()), 2);
  at[7] = '-';
  put_digits(at + 8, static_cast<unsigned>(d.day()), 2);
}

}  // namespace

std::string format_date(LocalDate d) {
  if (!is_four_digit_day(d)) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
  }
  std::string out(10, '\0');
  put_date(out.data(), d);
  return out;
}

std::string format_day_and_time(LocalDate d, char separator, std::int64_t seconds_of_day) {
  const auto hours = static_cast<unsigned>(seconds_of_day / 3600);
  const auto minutes = static_cast<unsigned>(seconds_of_day / 60 % 60);
  const auto seconds = static_cast<unsigned>(seconds_of_day % 60);
  // A year such as 10000 makes the date 11 characters long, so the fixed positions below would not
  // hold.
  if (!is_four_digit_day(d)) {
    return fmt::format("{}{}{:02}:{:02}:{:02}", format_date(d), separator, hours, minutes, seconds);
  }
  std::string out(19, '\0');
  put_date(out.data(), d);
  out[10] = separator;
  put_digits(out.data() + 11, hours, 2);
  out[13] = ':';
  put_digits(out.data() + 14, minutes, 2);
  out[16] = ':';
  put_digits(out.data() + 17, seconds, 2);
  return out;
}

std::string format_date_time(LocalDateTime t) {
  using namespace std::chrono;
  // Flooring, unlike truncation, keeps the time of day non-negative before 1970. The cast to
  // seconds then drops the fraction.
  const auto day = floor<days>(t);
  return format_day_and_time(year_month_day{day}, ' ', duration_cast<seconds>(t - day).count());
}

std::string now_cst_text(const Clock& clock) { return format_date_time(now_cst(clock)); }

LocalDate today_cst(const Clock& clock) {
  // The day is taken after the shift: 17:00 UTC on 7 May is already 8 May here.
  return LocalDate{std::chrono::floor<std::chrono::days>(now_cst(clock))};
}

}  // namespace vorlane
