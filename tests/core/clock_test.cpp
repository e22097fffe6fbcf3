/*
 * Checks that an injected clock's UTC instant becomes a date and time eight hours ahead, and that
 * application errors become text and command errors. FixedClock repeats one chosen instant, so
 * conversions have exact answers, while RunningClock moves on from its starting point. The first
 * test changes the process-wide TZ variable, which every later test in the same process would see,
 * so it ends by putting the setting back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace vorlane {
namespace {

using namespace std::chrono;

system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s, int ms = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s} + milliseconds{ms};
}

// The cases sit on day edges: 16:00 UTC is midnight at +8, crossing into a new year and into a
// leap day. At 01:30 UTC on 2026-03-29 Berlin has just moved to summer time, which must not shift
// the result.
TEST(Clock, ReadsUtcPlusEightWhateverTheMachineZone) {
  struct Case {
    system_clock::time_point at;
    const char* text;
  };
  const Case cases[] = {
      {utc(2025, 12, 31, 16, 0, 0), "2026-01-01 00:00:00"},
      {utc(2024, 2, 28, 15, 59, 59, 999), "2024-02-28 23:59:59"},
      {utc(2024, 2, 28, 16, 0, 0), "2024-02-29 00:00:00"},
      {utc(2026, 3, 29, 1, 30, 0), "2026-03-29 09:30:00"},
  };
  const char* zones[] = {"UTC", "America/New_York", "Europe/Berlin", "Asia/Kolkata"};
  const char* saved = std::getenv("TZ");
  for (const char* zone : zones) {
    setenv("TZ", zone, 1);
    // The C library rereads TZ here, so each zone is in force before the cases run.
    tzset();
    for (const auto& c : cases) {
      FixedClock clock(c.at);
      EXPECT_EQ(now_cst_text(clock), c.text) << zone;
    }
  }
  if (saved) {
    setenv("TZ", saved, 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Clock, PinnedInstantsNeedTheirZone) {
  using namespace std::chrono;
  // All three accepted texts name 08:00 UTC: 16:00 less 8 hours, 08:00 as it stands, and 03:00
  // plus 5 hours. A space may replace the T, and seconds may be absent, but a text without a zone
  // is refused.
  const auto at = sys_days{2024y / 5 / 7} + hours{8};  // 16:00 at UTC+8
  EXPECT_EQ(parse_rfc3339_instant("2024-05-07T16:00:00+08:00"), at);
  EXPECT_EQ(parse_rfc3339_instant("2024-05-07 08:00Z"), at);
  EXPECT_EQ(parse_rfc3339_instant("2024-05-07T03:00:00-05:00"), at);
  for (const char* bad : {"2024-05-07T16:00:00", "2024-02-30T16:00:00Z", "2024-05-07T24:00:00Z", "tomorrow"}) {
    EXPECT_EQ(parse_rfc3339_instant(bad), std::nullopt) << bad;
  }
  const RunningClock clock(at);
  // Real time passes between construction and reading, so only a range can be checked.
  EXPECT_GE(clock.now_utc(), at);
  EXPECT_LT(clock.now_utc(), at + minutes{1});
}

TEST(Clock, DateTimeKeepsTheFraction) {
  FixedClock clock(utc(2024, 2, 28, 15, 59, 59, 999));
  const auto t = now_cst(clock);
  const auto day = floor<days>(t);
  EXPECT_EQ(format_date(year_month_day{day}), "2024-02-28");
  EXPECT_EQ(duration_cast<milliseconds>(t - day).count() % 1000, 999);
  EXPECT_EQ(now_cst_text(clock).size(), 19u);
}

// Dates and times are written by hand for the years 0 to 9999; every one of them, and
// the years beyond, prints as the general format would.
TEST(Clock, DatesAndTimesPrintAsTheGeneralFormat) {
  // Flooring to days keeps the time of day non-negative for instants before 1970 as well.
  const auto general = [](LocalDateTime t) {
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> tod{t - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                       tod.minutes().count(), tod.seconds().count());
  };
  const auto at = [](int y, unsigned m, unsigned d, int h, int min, int s, int us) {
    return LocalDateTime{local_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s} +
                         microseconds{us}};
  };
  std::vector<LocalDateTime> times = {
      at(0, 1, 1, 0, 0, 0, 0),         at(9999, 12, 31, 23, 59, 59, 999999), at(10000, 1, 1, 0, 0, 0, 0),
      at(-1, 12, 31, 23, 59, 59, 0),   at(2024, 2, 29, 9, 30, 0, 0),          at(1970, 1, 1, 0, 0, 0, 1),
      at(99, 7, 4, 12, 5, 9, 500000),  at(2100, 2, 28, 23, 0, 0, 0),          at(-10000, 3, 1, 1, 2, 3, 0),
  };
  // Steps of 877 hours and 61 seconds run from 1900 to the end of 2099, varying date, hour, minute
  // and second together.
  for (int k = 0; k < 2000; ++k) times.push_back(at(1900, 1, 1, 0, 0, 0, 0) + hours{k * 877} + seconds{k * 61});
  for (const auto t : times) {
    const std::string expected = general(t);
    EXPECT_EQ(format_date_time(t), expected);
    // The date is cut at the space because its length varies: year 10000 takes five digits.
    EXPECT_EQ(format_date(year_month_day{floor<days>(t)}), expected.substr(0, expected.find(' ')));
  }
}

// Database and analysis errors show only their label, so the raw constraint message reaches none
// of the three fields. The other kinds append their message, even an empty one.
TEST(AppErrorText, TextFormsAndCommandErrors) {
  struct Case {
    AppError error;
    const char* text;
    const char* code;
    const char* label;
  };
  const Case cases[] = {
      {AppError::db("UNIQUE constraint failed: platforms.name"), "数据库错误", "DB_ERROR", "数据库错误"},
      {AppError::analysis("shape mismatch"), "数据分析错误", "ANALYSIS_ERROR", "数据分析错误"},
      {AppError::invalid_argument("数量必须大于 0"), "参数错误: 数量必须大于 0", "INVALID_ARGUMENT", "参数错误"},
      {AppError::invalid_argument(""), "参数错误: ", "INVALID_ARGUMENT", "参数错误"},
      {AppError::not_found("平台 7"), "记录不存在: 平台 7", "NOT_FOUND", "记录不存在"},
      {AppError::date_parse("2024-13-01"), "时间解析失败: 2024-13-01", "DATE_PARSE_ERROR", "时间解析失败"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_app_error(c.error), c.text);
    const CommandError e = to_command_error(c.error);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.label);
    EXPECT_EQ(e.detail, c.text);
  }
}

}  // namespace
}  // namespace vorlane
