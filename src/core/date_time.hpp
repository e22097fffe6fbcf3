// The date-time of a ledger record: a calendar date and a wall-clock time without a
// zone, to the nanosecond, for the years 0000 to 9999.
//
// Two text forms leave the program, and they are kept apart by type:
//   - a record field of type DateTime is always written to JSON with the letter T
//     between date and time, "2024-03-01T09:30:00", followed by ".123", ".123456" or
//     ".123456789" only when the value has a fraction (the shortest of the three that is
//     exact);
//   - a record whose JSON carries the blank form "2024-03-01 09:30:00" holds a text
//     field instead, because the same key carries the raw stored text in other replies;
//     the code that builds it fills the text with to_stored_text().
// There is no JSON reader: no input of this program carries a typed date-time.
//
// Stored values are read leniently (parse_date_time_text and the column decoder of
// db/row.hpp), because rows written by older versions or by hand use other forms; a
// zone suffix is accepted and dropped, keeping the time as written, since every stored
// time is already the trader's wall-clock time at UTC+8.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/json_codec.hpp"

namespace vorlane {

class DateTime {
 public:
  static constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;

  // 1970-01-01 00:00:00.
  DateTime() = default;

  // None when a field is out of its range (month 1-12, the month's days, hour 0-23,
  // minute and second 0-59, nanosecond below 10^9) or the year is outside 0-9999.
  static std::optional<DateTime> from_fields(int year, unsigned month, unsigned day, unsigned hour,
                                             unsigned minute, unsigned second, std::uint32_t nanosecond = 0);
  // Seconds since 1970-01-01 00:00:00; none outside the supported years.
  static std::optional<DateTime> from_unix_seconds(std::int64_t seconds);
  // A Julian day number (2440587.5 is 1970-01-01 00:00:00), rounded to the millisecond
  // as SQLite's own date functions do, so that a value SQLite computed from a whole
  // second reads back as that second. None for NaN, infinities and unsupported years.
  static std::optional<DateTime> from_julian_day(double julian_day);
  // Exact; LocalDateTime covers a subset of the supported range.
  static DateTime from_local(LocalDateTime t);

  std::chrono::local_days day() const { return std::chrono::local_days(std::chrono::days(days_)); }
  std::chrono::year_month_day date() const { return std::chrono::year_month_day(day()); }
  std::chrono::nanoseconds time_of_day() const { return std::chrono::nanoseconds(nanos_); }
  // Truncated to the microsecond.
  LocalDateTime to_local() const;

  // "2024-03-01T09:30:00", with ".fff", ".ffffff" or ".fffffffff" when there is a fraction.
  std::string to_iso_text() const;
  // "2024-03-01 09:30:00": the stored form; a fraction of a second is dropped.
  std::string to_stored_text() const;

  friend auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  DateTime(std::int64_t days, std::int64_t nanos) : days_(days), nanos_(nanos) {}
  static std::optional<DateTime> from_epoch_parts(std::int64_t days, std::int64_t nanos_of_day);

  std::int64_t days_ = 0;   // since 1970-01-01
  std::int64_t nanos_ = 0;  // since midnight, below kNanosPerDay
};

// Reads a stored date-time text. Accepted, the first match winning:
//   - RFC 3339: date, "T", "t" or a blank, HH:MM:SS with an optional fraction, and a
//     zone that is required: "Z", "z" or +HH:MM / -HH:MM;
//   - date, a blank or "T", then HH:MM or HH:MM:SS with an optional fraction (a point
//     and at least one digit; digits after the ninth are ignored), then nothing, "Z" or
//     +HH:MM / -HH:MM.
// Fields have their full width (YYYY-MM-DD, two-digit time fields). The zone is checked
// and dropped. A date without a time, a leap second (:60) and any other text: none.
std::optional<DateTime> parse_date_time_text(std::string_view text);

// True when `text` is exactly to_stored_text() of the date-time it reads as: the form
// "YYYY-MM-DD HH:MM:SS" naming a real day and time. Lets a reader pass a stored date on
// without building the value.
bool is_stored_date_time_text(std::string_view text);

template <>
struct JsonCodec<DateTime> {
  static void write(JsonOut& out, const DateTime& v) { out.string(v.to_iso_text()); }
};

}  // namespace vorlane
