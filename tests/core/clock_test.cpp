#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace vorlane {
namespace {

using namespace std::chrono;

system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s, int ms = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s} + milliseconds{ms};
}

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
  const auto at = sys_days{2024y / 5 / 7} + hours{8};  // 16:00 at UTC+8
  EXPECT_EQ(parse_rfc3339_instant("2024-05-07T16:00:00+08:00"), at);
  EXPECT_EQ(parse_rfc3339_instant("2024-05-07 08:00Z"), at);
  EXPECT_EQ(parse_rfc3339_instant("2024-05-07T03:00:00-05:00"), at);
  for (const char* bad : {"2024-05-07T16:00:00", "2024-02-30T16:00:00Z", "2024-05-07T24:00:00Z", "tomorrow"}) {
    EXPECT_EQ(parse_rfc3339_instant(bad), std::nullopt) << bad;
  }
  const RunningClock clock(at);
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
