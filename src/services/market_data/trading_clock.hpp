// Whether the exchanges trade now, and whether a date is a trading day.
//
// The calendar knows only weekends and the user's own holiday list; the sessions are the
// user's settings. Time is always UTC+8, whatever the machine's zone. Everything here is
// a pure function of its arguments: callers read the settings (afresh on every call, so
// an edit takes effect at once) and hand over the few values used.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace vorlane {

struct SystemSettings;

enum class SessionState : std::uint8_t {
  InSession = 0,        // inside the morning or the afternoon session of a trading day
  OutsideSessions = 1,  // a trading day, before, between or after the sessions, before 15:30
  Closed = 2,           // a weekend, a listed holiday, or a trading day from 15:30:00 on
};

// From this time of a trading day on the day counts as closed. A constant, not derived
// from the afternoon end: a session end set after it leaves no outside-sessions gap.
inline constexpr std::chrono::minutes kClosedFrom{15 * 60 + 30};

// The session settings as texts ("%H:%M") and the holiday list ("%Y-%m-%d" texts), as
// the user's settings hold them. Views: the caller keeps the texts alive during a call.
struct TradingSessionSettings {
  std::string_view morning_start = "09:30";
  std::string_view morning_end = "11:30";
  std::string_view afternoon_start = "13:00";
  std::string_view afternoon_end = "15:00";
  std::span<const std::string> holiday_pause_dates;
};

// False on Saturdays and Sundays, and on a date whose "%Y-%m-%d" text equals an entry
// of the list with its Unicode white space trimmed. Entries are compared as text, never
// parsed, so "2024-10-1" or "2024/10/01" match no date.
bool is_trading_day(std::chrono::year_month_day date, std::span<const std::string> holiday_pause_dates);

// The date moved one day at a time, forward or back, until it is a trading day; none
// when no trading day lies within 400 days.
std::optional<std::chrono::year_month_day> next_trading_day_from(std::chrono::year_month_day date,
                                                                 std::span<const std::string> holidays);
std::optional<std::chrono::year_month_day> previous_trading_day_from(std::chrono::year_month_day date,
                                                                     std::span<const std::string> holidays);

// A session bound: hours 0-23 and minutes 0-59 with one or two digits each, around
// white space trimmed; none for anything else.
std::optional<std::chrono::minutes> parse_session_time(std::string_view text);

// The state at an instant. Each session text that does not parse falls back to its
// default on its own. Both session bounds are inclusive at the exact instant (11:30:00
// is in session, a nanosecond later is not); the tests are applied in a fixed order, so
// unusual settings (an end before its start, overlapping sessions) still get an answer.
SessionState session_state_at(std::chrono::system_clock::time_point utc, const TradingSessionSettings& settings);

inline SessionState trading_session_status(const Clock& clock, const TradingSessionSettings& settings) {
  return session_state_at(clock.now_utc(), settings);
}

// The day of the latest session that has begun by an instant: today when it is a
// trading day whose morning session has started, else the trading day before it (today
// when none is found within 400 days). Outside the sessions (a weekend, a holiday, before
// the open) the holdings' day figures are this session's, as its settlement stored them.
std::chrono::year_month_day last_session_day(std::chrono::system_clock::time_point utc,
                                             const TradingSessionSettings& settings);

// The sessions and holidays of a settings record. A settings read that failed means
// the default sessions and no holidays, without a message: an unreadable file must not
// stop the clock.
SessionState trading_session_status(const Clock& clock, const SystemSettings& settings);
SessionState trading_session_status(const Clock& clock, const Result<SystemSettings>& read);
std::chrono::year_month_day last_session_day(const Clock& clock, const Result<SystemSettings>& read);

}  // namespace vorlane
