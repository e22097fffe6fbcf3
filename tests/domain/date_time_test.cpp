#include "core/date_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vorlane {
namespace {

std::string parsed(std::string_view text) {
  auto t = parse_date_time_text(text);
  return t ? t->to_iso_text() : "refused";
}

TEST(DateTimeText, StoredFormsAndTheirVariantsKeepTheWallClockTime) {
  struct Case {
    const char* text;
    const char* iso;
  };
  const Case cases[] = {
      {"2024-03-01 09:30:00", "2024-03-01T09:30:00"},  // the stored form
      {"2024-03-01T09:30:00", "2024-03-01T09:30:00"},
      {"2024-03-01 09:30", "2024-03-01T09:30:00"},  // no seconds: 0
      {"2024-03-01T09:30", "2024-03-01T09:30:00"},
      {"2024-03-01 09:30Z", "2024-03-01T09:30:00"},
      {"2024-03-01T09:30+08:00", "2024-03-01T09:30:00"},  // the offset does not shift the time
      {"2024-03-01 09:30:00-05:00", "2024-03-01T09:30:00"},
      {"2024-03-01T23:59:59Z", "2024-03-01T23:59:59"},
      {"2024-03-01t09:30:00z", "2024-03-01T09:30:00"},  // RFC 3339 letter case
      {"2024-03-01 09:30:00.5", "2024-03-01T09:30:00.500"},
      {"2024-03-01 09:30:00.123456", "2024-03-01T09:30:00.123456"},
      {"2024-03-01T09:30:00.1234567891Z", "2024-03-01T09:30:00.123456789"},  // digits past the ninth ignored
      {"2024-02-29 00:00:00", "2024-02-29T00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.iso) << c.text;
}

TEST(DateTimeText, RefusesDatesWithoutTimeAndMalformedText) {
  const char* refused[] = {
      "2024-03-01",  // a date alone
      "",
      "2024-03-01 09",
      "2024-03-01  09:30:00",      // two blanks
      "2024-3-1 09:30:00",         // fields have their full width
      "2024-03-01 09:30:00.",      // a point needs a digit
      "2024-03-01 09:30:00 ",      // trailing text
      "2024-03-01t09:30:00",       // lower-case t only with a zone (RFC 3339)
      "2024-03-01 09:30z",         // lower-case z only with seconds (RFC 3339)
      "2024-03-01 09:30:00+0800",  // the offset needs its colon
      "2024-03-01 09:30:00+24:00",
      "2023-02-29 09:30:00",  // not a leap year
      "2024-13-01 09:30:00",
      "2024-03-01 24:00:00",
      "2024-03-01 23:59:60",  // leap seconds are not stored times
      "2024/03/01 09:30:00",
  };
  for (const char* text : refused) EXPECT_EQ(parsed(text), "refused") << text;
}

// A stored date is passed on as it stands only when reading and storing it again gives the
// very same text.
TEST(DateTimeText, StoredTextIsExactlyWhatStoringGivesBack) {
  const auto round_trips = [](const std::string& text) {
    const auto t = parse_date_time_text(text);
    return t.has_value() && t->to_stored_text() == text;
  };
  const std::vector<std::string> texts = {
      "2024-03-01 09:30:00", "0000-01-01 00:00:00", "9999-12-31 23:59:59", "2024-02-29 12:00:00",
      "2023-02-29 12:00:00", "2024-04-31 12:00:00", "2024-00-10 12:00:00", "2024-01-00 12:00:00",
      "2024-03-01T09:30:00", "2024-03-01 09:30", "2024-03-01 09:30:00.5", "2024-03-01 09:30:00Z",
      "2024-03-01 24:00:00", "2024-03-01 23:60:00", "2024-03-01 23:59:60", "2024-03-01 0a:30:00",
      "2024-03-01 09:30:00+08:00", "+024-03-01 09:30:00", "2024-03-01 -9:30:00", "",
  };
  for (const auto& text : texts) EXPECT_EQ(is_stored_date_time_text(text), round_trips(text)) << text;
  // Every one-character change of a stored text.
  const std::string base = "2024-02-29 23:59:59";
  for (std::size_t at = 0; at < base.size(); ++at) {
    for (const char c : std::string("0123456789 -:T.+Z")) {
      std::string text = base;
      text[at] = c;
      ASSERT_EQ(is_stored_date_time_text(text), round_trips(text)) << text;
    }
  }
}

TEST(DateTimeText, FractionIsWrittenWithThreeSixOrNineDigits) {
  struct Case {
    std::uint32_t nanos;
    const char* iso;
  };
  const Case cases[] = {
      {0, "2024-03-01T09:30:00"},
      {120'000'000, "2024-03-01T09:30:00.120"},
      {123'456'000, "2024-03-01T09:30:00.123456"},
      {1'000, "2024-03-01T09:30:00.000001"},
      {1, "2024-03-01T09:30:00.000000001"},
  };
  for (const auto& c : cases) {
    auto t = DateTime::from_fields(2024, 3, 1, 9, 30, 0, c.nanos);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->to_iso_text(), c.iso);
    EXPECT_EQ(t->to_stored_text(), "2024-03-01 09:30:00");  // the stored form drops the fraction
  }
}

TEST(DateTimeNumbers, UnixSecondsAndJulianDays) {
  EXPECT_EQ(DateTime::from_unix_seconds(0)->to_iso_text(), "1970-01-01T00:00:00");
  EXPECT_EQ(DateTime::from_unix_seconds(1709285400)->to_iso_text(), "2024-03-01T09:30:00");
  EXPECT_EQ(DateTime::from_unix_seconds(-1)->to_iso_text(), "1969-12-31T23:59:59");
  EXPECT_EQ(DateTime::from_julian_day(2440587.5)->to_iso_text(), "1970-01-01T00:00:00");
  // julianday('2024-03-01 09:30:00') as SQLite computes it reads back as the whole second.
  EXPECT_EQ(DateTime::from_julian_day(2460370.8958333335)->to_iso_text(), "2024-03-01T09:30:00");
  EXPECT_EQ(DateTime::from_julian_day(2460370.5 + 0.25 + 0.5 / 86400)->to_iso_text(),
            "2024-03-01T06:00:00.500");

  // Beyond the years 0000 to 9999, and non-finite days, there is no value (never a wrap).
  EXPECT_FALSE(DateTime::from_unix_seconds(std::numeric_limits<std::int64_t>::max()));
  EXPECT_FALSE(DateTime::from_unix_seconds(std::numeric_limits<std::int64_t>::min()));
  EXPECT_FALSE(DateTime::from_unix_seconds(253402300800));  // 10000-01-01
  EXPECT_TRUE(DateTime::from_unix_seconds(253402300799));
  EXPECT_FALSE(DateTime::from_julian_day(std::nan("")));
  EXPECT_FALSE(DateTime::from_julian_day(1e300));
  EXPECT_FALSE(DateTime::from_julian_day(0.0));
}

TEST(DateTimeNumbers, LocalDateTimeRoundTripAndOrder) {
  const auto t = *parse_date_time_text("2024-03-01 09:30:00.123456");
  EXPECT_EQ(DateTime::from_local(t.to_local()), t);
  EXPECT_EQ(format_date_time(t.to_local()), "2024-03-01 09:30:00");
  EXPECT_LT(*parse_date_time_text("1969-12-31 23:59:59"), *parse_date_time_text("1970-01-01 00:00:00"));
  EXPECT_LT(t, *parse_date_time_text("2024-03-01 09:30:00.2"));
}

}  // namespace
}  // namespace vorlane
