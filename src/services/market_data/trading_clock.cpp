/*
 * Answers calendar and session questions at UTC+8 from an instant and the user's settings. An
 * instant is shifted to local time and split into a day and a time of day; the day is checked
 * against weekends and the holiday list, the time against the session bounds. The overloads taking
 * a clock or a settings read only supply the current time and views of the texts, then hand over
 * to the functions that take an instant. No state is kept between calls.
 */
#include "services/market_data/trading_clock.hpp"

#include "services/market_data/closed_day.hpp"

#include "db/unicode_text.hpp"
#include "domain/models/settings.hpp"
#include "services/system/settings_file.hpp"

namespace vorlane {

namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;

// One or two ASCII digits, nothing else.
std::optional<int> small_number(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  // The two-character limit keeps the value at 99 or less, so it cannot overflow; range checks are
  // the caller's. "7" and "07" both give 7, while "+7" gives none.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

nanoseconds bound(std::string_view text, minutes fallback) {
  return parse_session_time(text).value_or(fallback);
}

}  // namespace

bool is_trading_day(std::chrono::year_month_day date, std::span<const std::string> holiday_pause_dates) {
  const std::chrono::weekday wd{std::chrono::sys_days{date}};
  if (wd == std::chrono::Saturday || wd == std::chrono::Sunday) return false;
  const std::string text = format_date(date);
  for (const auto& entry : holiday_pause_dates) {
    if (trim_unicode_white_space(entry) == text) return false;
  }
  return true;
}

std::optional<minutes> parse_session_time(std::string_view text) {
  text = trim_unicode_white_space(text);
  // Splits at the first colon, so "9:5" gives 9 * 60 + 5 = 545 minutes, while "09:30:00" leaves
  // "30:00" as the minutes and is refused.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto h = small_number(text.substr(0, colon));
  const auto m = small_number(text.substr(colon + 1));
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return minutes(*h * 60 + *m);
}

SessionState session_state_at(std::chrono::system_clock::time_point utc, const TradingSessionSettings& s) {
  using namespace std::chrono;
  // The offset is added before the day is cut off, so the date is the local one: Friday 16:30 UTC
  // becomes Saturday 00:30 and counts as a weekend.
  const auto local = time_point_cast<nanoseconds>(utc) + duration_cast<nanoseconds>(kCstOffset);
  const auto day = floor<days>(local);
  const nanoseconds t = local - day;

  if (!is_trading_day(year_month_day{day}, s.holiday_pause_dates)) return SessionState::Closed;

  const nanoseconds morning_start = bound(s.morning_start, minutes(9 * 60 + 30));
  const nanoseconds morning_end = bound(s.morning_end, minutes(11 * 60 + 30));
  const nanoseconds afternoon_start = bound(s.afternoon_start, minutes(13 * 60));
  const nanoseconds afternoon_end = bound(s.afternoon_end, minutes(15 * 60));

  // Tested before kClosedFrom, so a session set to end at 16:00 is still in session at 15:45.
  if ((morning_start <= t && t <= morning_end) || (afternoon_start <= t && t <= afternoon_end)) {
    return SessionState::InSession;
  }
  if (t < morning_start) return SessionState::OutsideSessions;
  // Also precedes the closing test: with an afternoon start of 16:00, 15:45 is a break between
  // sessions, not the close.
  if (morning_end < t && t < afternoon_start) return SessionState::OutsideSessions;
  // With the default sessions only times after 15:00 get here: 15:10 is outside the sessions,
  // 15:30 is closed.
  return t >= kClosedFrom ? SessionState::Closed : SessionState::OutsideSessions;
}

std::chrono::year_month_day last_session_day(std::chrono::system_clock::time_point utc,
                                             const TradingSessionSettings& s) {
  using namespace std::chrono;
  const auto local = time_point_cast<nanoseconds>(utc) + duration_cast<nanoseconds>(kCstOffset);
  const sys_days today = floor<days>(local);
  const bool begun = local - today >= bound(s.morning_start, minutes(9 * 60 + 30));
  // Before the open the search starts from yesterday: Monday 09:00 starts at Sunday and ends at
  // Friday, if that is no holiday, while Monday 09:30 gives Monday itself.
  const sys_days latest = begun ? today : today - days{1};
  return previous_trading_day_from(year_month_day{latest}, s.holiday_pause_dates).value_or(year_month_day{today});
}

namespace {

std::optional<std::chrono::year_month_day> step_to_trading_day(std::chrono::year_month_day date,
                                                               std::span<const std::string> holidays,
                                                               std::chrono::days step) {
  std::chrono::sys_days day{date};
  // The starting date is tried first, so a trading day is returned unchanged; a caller wanting a
  // strictly later or earlier day must pass the neighbouring date. The limit ends the search when
  // the holiday list covers everything.
  for (int tried = 0; tried < 400; ++tried, day += step) {
    if (is_trading_day(std::chrono::year_month_day{day}, holidays)) return std::chrono::year_month_day{day};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::year_month_day> next_trading_day_from(std::chrono::year_month_day date,
                                                                 std::span<const std::string> holidays) {
  return step_to_trading_day(date, holidays, std::chrono::days{1});
}

std::optional<std::chrono::year_month_day> previous_trading_day_from(std::chrono::year_month_day date,
                                                                     std::span<const std::string> holidays) {
  return step_to_trading_day(date, holidays, std::chrono::days{-1});
}

namespace {

// The settings' sessions; views into `settings`, which must outlive the result.
TradingSessionSettings sessions_of(const SystemSettings& settings) {
  TradingSessionSettings sessions;
  sessions.morning_start = settings.morning_start;
  sessions.morning_end = settings.morning_end;
  sessions.afternoon_start = settings.afternoon_start;
  sessions.afternoon_end = settings.afternoon_end;
  sessions.holiday_pause_dates = settings.holiday_pause_dates;
  return sessions;
}

}  // namespace

SessionState trading_session_status(const Clock& clock, const SystemSettings& settings) {
  return trading_session_status(clock, sessions_of(settings));
}

SessionState trading_session_status(const Clock& clock, const Result<SystemSettings>& read) {
  if (read) return trading_session_status(clock, *read);
  // The temporary defaults live until the whole return expression is evaluated, so the views taken
  // from them stay valid during the call.
  return trading_session_status(clock, default_system_settings());
}

std::chrono::year_month_day last_session_day(const Clock& clock, const Result<SystemSettings>& read) {
  if (read) return last_session_day(clock.now_utc(), sessions_of(*read));
  // Held in a local because the sessions passed below are views into its texts.
  const SystemSettings defaults = default_system_settings();
  return last_session_day(clock.now_utc(), sessions_of(defaults));
}

// Gives a calendar day, not necessarily a trading day: Saturday gives Saturday, and Monday 10:00
// in session gives Sunday. Today counts only once its state is Closed.
std::chrono::year_month_day last_closed_day(std::chrono::system_clock::time_point utc,
                                            const TradingSessionSettings& settings) {
  const auto today = std::chrono::floor<std::chrono::days>(utc + kCstOffset);
  if (session_state_at(utc, settings) == SessionState::Closed) return std::chrono::year_month_day{today};
  return std::chrono::year_month_day{today - std::chrono::days{1}};
}

std::chrono::year_month_day last_closed_day(const Clock& clock, const Result<SystemSettings>& read) {
  if (read) return last_closed_day(clock.now_utc(), sessions_of(*read));
  const SystemSettings defaults = default_system_settings();
  return last_closed_day(clock.now_utc(), sessions_of(defaults));
}

}  // namespace vorlane
