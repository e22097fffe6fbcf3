#include "services/pnl/close_series.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {
namespace {

using Day = std::chrono::local_days;

Day day(int y, unsigned m, unsigned d) { return Day(std::chrono::year{y} / m / d); }

// Every close comes back as it went in, its places and sign too; the look-up by day
// finds the first close after any day, before, between and after the records.
TEST(CloseSeries, ClosesComeBackExactlyAndAreFoundByDay) {
  const std::vector<std::pair<Day, std::string>> closes = {
      {day(1900, 1, 1), "0"},          {day(2019, 1, 2), "12.340"},
      {day(2019, 1, 3), "0.000"},      {day(2019, 1, 7), "-3.5"},
      {day(2024, 2, 29), "288230376151711743"},  // the largest mantissa a record holds
      {day(2024, 3, 1), "0.0000000000000000000000000001"},
  };
  CloseSeriesWriter writer;
  for (const auto& [d, text] : closes) ASSERT_TRUE(writer.add(d, *Decimal::parse(text))) << text;
  const auto series = CloseSeries::from_bytes(writer.bytes());
  ASSERT_TRUE(series);
  ASSERT_EQ(series->size(), closes.size());
  for (std::size_t i = 0; i < closes.size(); ++i) {
    EXPECT_EQ(series->day(i), closes[i].first);
    EXPECT_EQ(series->close(i).to_string(), closes[i].second);
  }
  EXPECT_EQ(series->first_after(day(1899, 12, 31)), 0u);
  EXPECT_EQ(series->first_after(day(2019, 1, 2)), 2u);
  EXPECT_EQ(series->first_after(day(2019, 1, 5)), 3u);
  EXPECT_EQ(series->first_after(day(2024, 3, 1)), closes.size());

  const auto empty = CloseSeries::from_bytes(CloseSeriesWriter().bytes());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_EQ(empty->first_after(day(2024, 1, 1)), 0u);
}

TEST(CloseSeries, WhatARecordCannotHoldSpoilsTheSeries) {
  {
    CloseSeriesWriter writer;
    EXPECT_FALSE(writer.add(day(2024, 1, 1), *Decimal::parse("288230376151711744")));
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
  ASSERT_TRUE(writer.add(day(2024, 1, 1), *Decimal::parse("1.5")));
  ASSERT_TRUE(writer.add(day(2024, 1, 2), *Decimal::parse("2.5")));
  const std::vector<std::uint8_t> good(writer.bytes().begin(), writer.bytes().end());
  ASSERT_TRUE(CloseSeries::from_bytes(good));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"another format", with(0, 2)},
      {"a cut record", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"a scale beyond a decimal's", with(1 + 12 + 4, static_cast<std::uint8_t>((good[1 + 12 + 4] & ~31u) | 29u))},
      {"a negative zero", std::vector<std::uint8_t>{1, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0}},
      {"days out of order", with(1 + 12, good[1])},
  };
  for (const Case& c : cases) EXPECT_FALSE(CloseSeries::from_bytes(c.bytes)) << c.what;
}

}  // namespace
}  // namespace vorlane
