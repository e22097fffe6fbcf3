/*
 * Converts between the clock's instants and the texts used in backup names and plans. Formatting
 * goes through local_tm, so names and stored times follow the machine's zone, while parsing relies
 * on the offset in the text alone and gives the same instant in any zone. Parsing and day
 * arithmetic share latest_plannable as their upper limit, which keeps later sums within the
 * clock's 64-bit range.
 */
#include "services/backup/backup_time.hpp"

#include <ctime>

#include <fmt/format.h>

#include "db/unicode_text.hpp"

namespace vorlane {

namespace chr = std::chrono;

namespace {

// Rounds down rather than towards zero, so the fraction format_local_rfc3339 adds is never
// negative: 0.25 s before 1970 is second -1 plus 0.75 s.
std::tm local_tm(BackupInstant at) {
  const std::time_t seconds = chr::system_clock::to_time_t(chr::floor<chr::seconds>(at));
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

// The clock's instants are nanoseconds in 64 bits, which end in 2262; plans stop well
// before that.
BackupInstant latest_plannable() { return chr::sys_days(chr::year{2200} / 1 / 1); }

// Reads exactly n digits, with no sign or space allowed. On failure `out` may hold a partial
// value, so callers use it only after true.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string same_second_stamp(std::string_view stamp, unsigned n) {
  return n <= 1 ? std::string(stamp) : fmt::format("{}_{:03}", stamp, n);
}

LocalBackupStamp local_backup_stamp(BackupInstant at) {
  // File stamp and month folder come from one conversion, so they cannot disagree at the turn of a
  // month.
  const std::tm tm = local_tm(at);
  return LocalBackupStamp{
      fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec),
      fmt::format("{:04}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1)};
}

std::string format_local_rfc3339(BackupInstant at) {
  const std::tm tm = local_tm(at);
  const auto nanos = chr::duration_cast<chr::nanoseconds>(at - chr::floor<chr::seconds>(at)).count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // The coarsest unit that divides the fraction evenly is chosen, so no digits are lost:
    // 120,000,000 ns gives ".120" and 250,000 ns gives ".000250".
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  const long offset = tm.tm_gmtoff;
  // The sign is split off so that it appears once, before the hours: -12600 s gives "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
  return out;
}

std::optional<BackupInstant> parse_rfc3339(std::string_view text) {
  const std::string_view s = trim_unicode_white_space(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test comes before the fixed positions are indexed; reordering these conditions
  // could read past the end.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    // The first digit weighs 100,000,000 ns, so ".5" is half a second. After nine digits the scale
    // is 0 and further ones add nothing.
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }
  // A time without an offset is refused, since it does not name one instant.
  if (pos >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    // The bound on pos + 3 must be tested before the colon is read. "+05:30" gives 330 minutes,
    // "-03:30" gives -210.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const chr::year_month_day ymd{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                chr::day{static_cast<unsigned>(day)}};
  // RFC 3339 allows a leap second; it is read as the second before.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  if (second == 60) second = 59;
  // Subtracting the offset leads to UTC: 09:30:05+01:00 becomes 08:30:05. The sum stays in whole
  // seconds until the range checks, because year 9999 would overflow in nanoseconds.
  const chr::sys_seconds whole =
      chr::sys_days(ymd) + chr::hours(hour) + chr::minutes(minute) + chr::seconds(second) - chr::minutes(offset_minutes);
  // Far-future times read as the latest plannable instant instead of wrapping.
  if (whole >= chr::time_point_cast<chr::seconds>(latest_plannable())) return latest_plannable();
  // Nanoseconds in 64 bits begin in 1677, so earlier years are refused here rather than clamped as
  // the far future is.
  if (whole < chr::sys_days(chr::year{1700} / 1 / 1)) return std::nullopt;
  return chr::time_point_cast<BackupInstant::duration>(whole) + chr::nanoseconds(nanos);
}

BackupInstant add_backup_days(BackupInstant at, std::uint64_t days) {
  const BackupInstant last = latest_plannable();
  if (at >= last) return last;
  // Whole days left before the limit; the return above keeps this from being negative. With 60
  // hours left it is 2, so 1 day is added and 2 or more give the limit. Comparing unsigned values
  // before the cast keeps a huge count out of the signed sum.
  const auto room = chr::duration_cast<chr::hours>(last - at).count() / 24;
  if (days >= static_cast<std::uint64_t>(room)) return last;
  return at + chr::days(static_cast<std::int64_t>(days));
}

}  // namespace vorlane
