#include "services/pnl/close_series.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {
namespace {

using Day = std::chrono::local_days;

Day day(int y, unsigned m, unsigned d) { return Day(std::chrono::year{y} / m / d); }

std::vector<std::uint8_t> bytes_of(const CloseSeriesWriter& writer) {
  return {writer.bytes().begin(), writer.bytes().end()};
}

// Every close comes back as it went in, its places and sign too, whatever the steps
// between its days; the reader's list is emptied first.
TEST(CloseSeries, ClosesComeBackExactly) {
  const std::vector<std::pair<Day, std::string>> closes = {
      {day(1900, 1, 1), "0"},
      {day(2019, 1, 2), "12.340"},  // 43,000 days on
      {day(2019, 1, 3), "0.000"},
      {day(2019, 1, 7), "-3.5"},
      {day(2024, 2, 29), "18446744073709551615"},  // the largest mantissa a record holds
      {day(2024, 3, 1), "0.0000000000000000000000000001"},
  };
  CloseSeriesWriter writer;
  for (const auto& [d, text] : closes) ASSERT_TRUE(writer.add(d, *Decimal::parse(text))) << text;
  std::vector<DatedClose> read{DatedClose{day(2000, 1, 1), Decimal()}};
  ASSERT_TRUE(read_close_series(writer.bytes(), read));
  ASSERT_EQ(read.size(), closes.size());
  for (std::size_t i = 0; i < closes.size(); ++i) {
    EXPECT_EQ(read[i].day, closes[i].first);
    EXPECT_EQ(read[i].close.to_string(), closes[i].second);
  }
  EXPECT_TRUE(read_close_series(CloseSeriesWriter().bytes(), read));
  EXPECT_TRUE(read.empty());
}

TEST(CloseSeries, WhatARecordCannotHoldSpoilsTheSeries) {
  {
    CloseSeriesWriter writer;
    EXPECT_FALSE(writer.add(day(2024, 1, 1), *Decimal::parse("18446744073709551616")));
    EXPECT_FALSE(writer.ok());
  }
  for (Day second : {day(2024, 1, 2), day(2024, 1, 1)}) {  // the same day, or an earlier one
    CloseSeriesWriter writer;
    ASSERT_TRUE(writer.add(day(2024, 1, 2), *Decimal::parse("1")));
    EXPECT_FALSE(writer.add(second, *Decimal::parse("1")));
    EXPECT_FALSE(writer.add(day(2024, 1, 9), *Decimal::parse("1"))) << "a spoilt series stays spoilt";
  }
}

// A blob this code did not write is not read as a series (it is made again).
TEST(CloseSeries, ABlobOfAnotherFormOrDamagedIsNoSeries) {
  CloseSeriesWriter writer;
  ASSERT_TRUE(writer.add(day(1970, 1, 2), *Decimal::parse("1.5")));
  ASSERT_TRUE(writer.add(day(1970, 1, 3), *Decimal::parse("2.5")));
  const auto good = bytes_of(writer);
  // The first day (zigzag 1 is 2), its head and mantissa, then a step of one day.
  ASSERT_EQ(good, (std::vector<std::uint8_t>{1, 2, 1, 15, 1, 1, 25}));
  std::vector<DatedClose> read;
  ASSERT_TRUE(read_close_series(good, read));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"another format", {2, 2, 1, 15}},
      {"a cut record", {1, 2, 1, 15, 1, 1}},
      {"a cut varint", {1, 2, 1, 0x80}},
      {"a varint beyond 64 bits", {1, 2, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}},
      {"a scale beyond a decimal's", {1, 2, 29, 15}},
      {"a head with other bits", {1, 2, 0x41, 15}},
      {"a negative zero", {1, 2, 32, 0}},
      {"a step of no days", {1, 2, 1, 15, 0, 1, 25}},
      {"a day beyond the calendar", {1, 0xFE, 0xFF, 0xFF, 0xFF, 0x1F, 0, 1}},
  };
  for (const Case& c : cases) EXPECT_FALSE(read_close_series(c.bytes, read)) << c.what;
}

}  // namespace
}  // namespace vorlane
