/*
 * Checks how an instant is sorted into the three session states, which day counts as the last
 * session day, how session times are read and which dates are trading days. Instants are written
 * as UTC+8 wall time and turned into UTC, then handed over through a FixedClock or directly, so
 * the results depend neither on the current time nor on the machine's zone. The tests are tables
 * of cases that share no changing state. They concentrate on exact bounds and on settings that are
 * malformed or unreadable.
 */
#include "services/market_data/trading_clock.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "domain/models/settings.hpp"

namespace vorlane {
namespace {

using namespace std::chrono;

// The instant at which a wall clock at UTC+8 shows the given date and time.
system_clock::time_point at_cst(year_month_day day, hours h, minutes m = {}, seconds s = {}, nanoseconds ns = {}) {
  // For example, 09:30 at UTC+8 becomes 01:30 UTC. The nanoseconds make the sum a nanosecond time
  // point, which does not convert implicitly to a coarser system clock. The cast allows that, but
  // would drop the single nanosecond used in one case below.
  return time_point_cast<system_clock::duration>(sys_days(day) + h + m + s + ns - hours(8));
}

constexpr year_month_day kTuesday = 2024y / March / 5;

// Gives failures a readable state name instead of a number. The switch has no default, so
// compilers that warn about unhandled enumerators can point out a new state.
const char* name(SessionState s) {
  switch (s) {
    case SessionState::InSession:
      return "InSession";
    case SessionState::OutsideSessions:
      return "OutsideSessions";
    case SessionState::Closed:
      return "Closed";
  }
  return "?";
}

struct Case {
  system_clock::time_point at;
  SessionState want;
  const char* what;
};

void expect_states(const std::vector<Case>& cases, const TradingSessionSettings& settings) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixedClock clock(c.at);
    // EXPECT_STREQ compares the characters, where EXPECT_EQ on these pointers would compare
    // addresses.
    EXPECT_STREQ(name(trading_session_status(clock, settings)), name(c.want));
  }
}

// Both ends of a session belong to it, so the cases sit right on a bound and just past it. Between
// 15:00 and 15:30 the day is outside its sessions but not yet closed.
TEST(TradingClock, DefaultSessionsOnAMarketDayIncludeBothBoundsExactly) {
  using S = SessionState;
  const std::vector<Case> cases = {
      {at_cst(kTuesday, 0h), S::OutsideSessions, "midnight"},
      {at_cst(kTuesday, 9h, 29min, 59s, 999ms), S::OutsideSessions, "09:29:59.999"},
      {at_cst(kTuesday, 9h, 30min), S::InSession, "09:30:00.000"},
      {at_cst(kTuesday, 11h, 30min), S::InSession, "11:30:00.000"},
      {at_cst(kTuesday, 11h, 30min, 0s, 1ns), S::OutsideSessions, "a nanosecond after 11:30"},
      {at_cst(kTuesday, 12h), S::OutsideSessions, "midday break"},
      {at_cst(kTuesday, 13h), S::InSession, "13:00"},
      {at_cst(kTuesday, 15h), S::InSession, "15:00:00.000"},
      {at_cst(kTuesday, 15h, 0min, 0s, 1ms), S::OutsideSessions, "15:00:00.001"},
      {at_cst(kTuesday, 15h, 29min, 59s, 999ms), S::OutsideSessions, "15:29:59.999"},
      {at_cst(kTuesday, 15h, 30min), S::Closed, "15:30:00.000"},
      {at_cst(kTuesday, 23h, 59min), S::Closed, "23:59"},
  };
  expect_states(cases, {});
}

TEST(TradingClock, WeekendsAndHolidaysAreClosedWhateverTheTime) {
  const std::vector<std::string> holidays = {" 2026-10-01 ", "2026-10-2"};
  TradingSessionSettings settings;
  settings.holiday_pause_dates = holidays;
  using S = SessionState;
  // 1 and 2 October 2026 are a Thursday and a Friday, so the weekend rule cannot decide them. The
  // first is closed because blanks are trimmed from its entry, the second is open because a
  // one-digit day is not accepted.
  const std::vector<Case> cases = {
      {at_cst(2024y / March / 9, 10h), S::Closed, "Saturday 10:00"},
      // Friday 23:30 UTC is already Saturday 07:30 at UTC+8: the machine's zone plays no part.
      {sys_days(2024y / March / 8) + 23h + 30min, S::Closed, "Friday 23:30 UTC"},
      {at_cst(2026y / October / 1, 10h), S::Closed, "a listed holiday written with blanks around it"},
      {at_cst(2026y / October / 2, 10h), S::InSession, "2026-10-2 names no date"},
  };
  expect_states(cases, settings);
}

// The day closes at the afternoon end or at 15:30, whichever is later. An end of 16:00 leaves no
// gap before Closed, while an end of 14:00 leaves one of an hour and a half.
TEST(TradingClock, EachSessionSettingFallsBackOnItsOwn) {
  using S = SessionState;
  TradingSessionSettings late_close;
  late_close.afternoon_end = "16:00";
  expect_states({{at_cst(kTuesday, 15h, 45min), S::InSession, "15:45 inside a session ending 16:00"},
                 {at_cst(kTuesday, 16h, 0min, 0s, 1ms), S::Closed, "no outside gap after a late session"}},
                late_close);

  TradingSessionSettings early_close;
  early_close.afternoon_end = "14:00";
  expect_states({{at_cst(kTuesday, 14h, 0min, 0s, 1ms), S::OutsideSessions, "after an early session end"},
                 {at_cst(kTuesday, 15h, 29min, 59s), S::OutsideSessions, "until 15:30"},
                 {at_cst(kTuesday, 15h, 30min), S::Closed, "15:30 stays the boundary"}},
                early_close);

  TradingSessionSettings odd;
  odd.morning_start = "9:3x";  // falls back to 09:30
  odd.morning_end = " 10:00 ";
  // The unreadable start alone goes back to 09:30. At 10:30 the default morning, which lasts until
  // 11:30, would still be in session, so OutsideSessions proves that the trimmed end of 10:00 was
  // kept.
  expect_states({{at_cst(kTuesday, 9h, 29min), S::OutsideSessions, "before the fallback start"},
                 {at_cst(kTuesday, 9h, 30min), S::InSession, "the fallback start"},
                 {at_cst(kTuesday, 10h, 30min), S::OutsideSessions, "the valid end is kept"}},
                odd);
}

TEST(TradingClock, ReadsTheSettingsRecordAndFallsBackToDefaultsWhenUnreadable) {
  SystemSettings settings = default_system_settings();
  settings.afternoon_end = "16:00";
  settings.holiday_pause_dates = {"2024-03-05"};
  FixedClock holiday(at_cst(kTuesday, 10h));
  EXPECT_EQ(trading_session_status(holiday, settings), SessionState::Closed);
  // Both clocks show the same Tuesday, so the entry must go before the session times can be tested
  // at 15:15.
  settings.holiday_pause_dates.clear();
  FixedClock late(at_cst(kTuesday, 15h, 15min));
  EXPECT_EQ(trading_session_status(late, settings), SessionState::InSession);

  // A file that cannot be read: default sessions, no holidays.
  const Result<SystemSettings> unreadable = fail(AppError::invalid_argument("bad file"));
  // The same instant was InSession with the afternoon end of 16:00. With the default end of 15:00
  // it falls into the gap before 15:30.
  EXPECT_EQ(trading_session_status(late, unreadable), SessionState::OutsideSessions);
  EXPECT_EQ(trading_session_status(holiday, unreadable), SessionState::InSession);
}

TEST(TradingClock, TheLastSessionDayTurnsAtTheOpenAndSkipsDaysOff) {
  // Friday 2024-03-08 and Monday 2024-03-11 are listed; Tuesday 2024-03-05 is kTuesday.
  const std::vector<std::string> holidays = {"2024-03-08", "2024-03-11"};
  TradingSessionSettings settings;
  settings.holiday_pause_dates = holidays;
  struct DayCase {
    system_clock::time_point at;
    year_month_day want;
    const char* what;
  };
  // The search steps back one day at a time past weekends and listed days. On Tuesday the 12th at
  // 01:00 the open has not come, so it passes Monday the 11th, the weekend and Friday the 8th and
  // stops at Thursday the 7th.
  const DayCase cases[] = {
      {at_cst(kTuesday, 9h, 29min, 59s), 2024y / March / 4, "before the open: Monday's"},
      {at_cst(kTuesday, 9h, 30min), kTuesday, "from the open on: today's"},
      {at_cst(kTuesday, 12h), kTuesday, "the midday break"},
      {at_cst(kTuesday, 23h, 59min), kTuesday, "after the close"},
      {at_cst(2024y / March / 9, 10h), 2024y / March / 7, "Saturday after a holiday Friday: Thursday's"},
      {at_cst(2024y / March / 11, 10h), 2024y / March / 7, "a holiday Monday in session hours"},
      {at_cst(2024y / March / 12, 1h), 2024y / March / 7, "the next morning, before the open"},
      // 2024-03-05 01:00 UTC is 09:00 at UTC+8: the machine's zone plays no part.
      {sys_days(kTuesday) + 1h, 2024y / March / 4, "01:00 UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(format_date(last_session_day(c.at, settings)), format_date(c.want));
  }
  // The open is the user's morning start.
  settings.morning_start = "09:00";
  // At 09:10 the default open of 09:30 would still give Monday, so the result shows that the
  // changed setting is used.
  EXPECT_EQ(format_date(last_session_day(at_cst(kTuesday, 9h, 10min), settings)), format_date(kTuesday));
  // A list that leaves no trading day within 400 days: today.
  std::vector<std::string> every_day;
  // The list runs from 1 January 2023 to 5 March 2024, which is 430 days and so more than the 400
  // that are searched.
  for (auto d = sys_days(2023y / January / 1); d <= sys_days(kTuesday); d += days(1)) every_day.push_back(format_date(d));
  settings.holiday_pause_dates = every_day;
  EXPECT_EQ(format_date(last_session_day(at_cst(kTuesday, 10h), settings)), format_date(kTuesday));
}

TEST(TradingClock, ParsesSessionTimes) {
  struct TimeCase {
    const char* text;
    std::optional<minutes> want;
  };
  // The hour may have one digit and blanks around the text are dropped, but the remainder must be
  // hours, a colon and two-digit minutes, with nothing after them. 24:00 is refused although 23:59
  // is the last minute accepted.
  const TimeCase cases[] = {
      {"09:30", 9h + 30min}, {"9:05", 9h + 5min}, {"\t23:59 ", 23h + 59min}, {"00:00", 0min},
      {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"9:3x", std::nullopt}, {"0930", std::nullopt},
      {"09:30:00", std::nullopt}, {"", std::nullopt}, {"+9:30", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_session_time(c.text), c.want);
  }
}

TEST(TradingDay, OnlyWeekdaysOffTheListTrade) {
  const std::vector<std::string> none;
  // Two full weeks, Monday to Sunday twice, with an empty list. 1 October is expected to trade
  // here, which shows that no holiday calendar is built in.
  for (auto d = sys_days(2024y / September / 30); d < sys_days(2024y / October / 14); d += days(1)) {
    const weekday wd(d);
    EXPECT_EQ(is_trading_day(year_month_day(d), none), wd != Saturday && wd != Sunday) << format_date(d);
  }

  struct DayCase {
    std::vector<std::string> holidays;
    year_month_day day;
    bool trading;
    const char* what;
  };
  const DayCase cases[] = {
      {{"2024-10-01"}, 2024y / October / 1, false, "listed"},
      {{" \t2024-10-01\n"}, 2024y / October / 1, false, "ASCII blanks trimmed"},
      {{"\u30002024-10-01\u3000"}, 2024y / October / 1, false, "full-width spaces trimmed"},
      {{"\u00A02024-10-01\u2029"}, 2024y / October / 1, false, "other Unicode white space trimmed"},
      {{"2024-10-1", "2024/10/01", "20241001", "2024-10 -01"}, 2024y / October / 1, true, "texts, not dates"},
      {{"2024-10-01", "2024-10-01"}, 2024y / October / 1, false, "duplicates"},
      {{"2024-10-01"}, 2024y / October / 2, true, "the next day"},
      {{"2024-10-05"}, 2024y / October / 7, true, "a weekend entry changes nothing else"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_trading_day(c.day, c.holidays), c.trading);
  }
}

}  // namespace
}  // namespace vorlane
