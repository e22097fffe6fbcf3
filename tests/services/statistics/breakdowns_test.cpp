/*
 * Checks the statistics computed from closed trading cycles: holding periods, weekdays, monthly
 * frequency, loss streaks and the spread of profits. Each test builds a small set of cycles with
 * cycle_set, passes it to one analysis and compares the result, so the tests share no state.
 * Fields a cycle leaves out take the fixture's defaults, and some expectations rest on those.
 * Comparisons with JSON text also pin key names, key order, nulls and decimals written as strings.
 * Much of the data is chosen for ties, bounds and empty input, where a small change in the
 * analyses would first show.
 */
#include "services/statistics/breakdowns.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/record.hpp"
#include "services/statistics/cycle_fixture.hpp"

namespace vorlane {
namespace {

using testing::cycle_set;

TEST(HoldingDays, BucketBoundsAndCyclesOutsideEveryBucket) {
  struct Case {
    std::int64_t days;
    const char* label;
  };
  // The days sit on the edges of the buckets: 7 still belongs to 4-7 and 8 opens the next, 60
  // closes 31-60 and 61 opens the last, which has no upper end.
  const Case cases[] = {{1, "1天"},      {2, "2-3天"},    {3, "2-3天"},     {7, "4-7天"},      {8, "8-15天"},
                        {30, "16-30天"}, {60, "31-60天"}, {61, "60天以上"}, {4000, "60天以上"}};
  for (const auto& c : cases) {
    auto a = analyse_holding_days(cycle_set({{.id = 1, .net = "1", .days = c.days}}));
    ASSERT_TRUE(a);
    // Buckets without a cycle are left out, so a single cycle gives a single bucket.
    ASSERT_EQ(a->buckets.size(), 1u) << c.days;
    EXPECT_EQ(a->buckets[0].label, c.label) << c.days;
  }
  auto top = analyse_holding_days(cycle_set({{.id = 1, .net = "1", .days = 61}}));
  // The open end appears as a null maxDays, and the win rate is a fraction, so "1" means that all
  // trades won.
  EXPECT_EQ(to_json_text(top->buckets[0]),
            R"({"label":"60天以上","minDays":61,"maxDays":null,"tradeCount":1,"winCount":1,"winRate":"1",)"
            R"("netProfit":"1","averageNetProfit":"1","averageReturnRate":"0"})");

  // 0 and -2 days: in the average and the scatter, in no bucket and no label.
  auto outside =
      analyse_holding_days(cycle_set({{.id = 2, .net = "5", .days = 0}, {.id = 1, .net = "-5", .days = -2}}));
  EXPECT_TRUE(outside->buckets.empty());
  EXPECT_EQ(outside->best_bucket_label, std::nullopt);
  // Both cycles count here: (0 - 2) / 2 = -1.
  EXPECT_EQ(outside->average_holding_days.to_string(), "-1");
  EXPECT_EQ(outside->scatter_points.size(), 2u);

  auto mixed = analyse_holding_days(cycle_set({{.id = 4, .net = "3", .days = 1},
                                               {.id = 3, .net = "3", .days = 2},
                                               {.id = 2, .net = "-1", .days = 4},
                                               {.id = 1, .net = "-1", .days = 8},
                                               {.id = 0, .net = "7", .days = 0}}));
  // The 0-day cycle counts in the average, (1 + 2 + 4 + 8 + 0) / 5 = 3. Its net of 7 is the
  // highest of all, yet it cannot win the best label because it has no bucket.
  EXPECT_EQ(mixed->average_holding_days.to_string(), "3");
  EXPECT_EQ(mixed->best_bucket_label, "2-3天");   // ties go to the longer period
  EXPECT_EQ(mixed->worst_bucket_label, "4-7天");  // ties stay with the shorter one
  EXPECT_EQ(mixed->buckets.size(), 4u);
  auto thirds =
      analyse_holding_days(cycle_set({{.id = 3, .days = 1}, {.id = 2, .days = 2}, {.id = 1, .days = 4}}));
  // 7 / 3 is rounded to two decimals.
  EXPECT_EQ(thirds->average_holding_days.to_string(), "2.33");
  EXPECT_EQ(thirds->buckets[0].win_rate.to_string(), "0");  // flat only

  // No cycles is a valid input: the result is zero, nulls and empty lists, not an error.
  auto empty = analyse_holding_days(ClosedCycleSet{});
  EXPECT_EQ(
      to_json_text(*empty),
      R"({"averageHoldingDays":"0","bestBucketLabel":null,"worstBucketLabel":null,"buckets":[],"scatterPoints":[]})");
}

TEST(Weekdays, OpenAndCloseTablesAndTheirExtremes) {
  // Friday 2024-03-01 to Monday 2024-03-04; Tuesday 2024-03-05 twice.
  auto a = analyse_weekdays(
      cycle_set({{.id = 3, .net = "4", .rate = "0.1", .close = "2024-03-05", .open = "2024-03-05"},
                 {.id = 2, .net = "-4", .rate = "0", .close = "2024-03-05", .open = "2024-03-05"},
                 {.id = 1, .net = "0", .rate = "0.0001", .close = "2024-03-04", .open = "2024-03-01"}}));
  ASSERT_TRUE(a);
  // The array starts with Monday at 0, while weekdayIndex in the JSON starts at 1, so Tuesday is
  // element 1 with index 2.
  EXPECT_EQ(a->open_weekdays[4].trade_count, 1);   // 周五
  EXPECT_EQ(a->close_weekdays[0].trade_count, 1);  // 周一
  EXPECT_EQ(a->close_weekdays[1].trade_count, 2);
  // The two Tuesday closes give 4 - 4 = 0 net, one win in two, and a mean return of (0.1 + 0) / 2
  // = 0.05.
  EXPECT_EQ(
      to_json_text(a->close_weekdays[1]),
      R"({"weekdayIndex":2,"weekdayLabel":"周二","tradeCount":2,"winCount":1,"winRate":"0.5","netProfit":"0",)"
      R"("averageReturnRate":"0.05"})");
  // Monday and Tuesday both net 0: best is the later, worst the earlier.
  EXPECT_EQ(a->best_close_weekday, "周二");
  EXPECT_EQ(a->worst_close_weekday, "周一");
  // The same rule for opening days: Friday and Tuesday both net 0, so the later one is best and
  // the earlier one worst.
  EXPECT_EQ(a->best_open_weekday, "周五");
  EXPECT_EQ(a->worst_open_weekday, "周二");
  // Unlike the holding buckets, all seven days are listed, with or without trades.
  EXPECT_EQ(a->open_weekdays.size(), 7u);
  EXPECT_EQ(a->open_weekdays[6].weekday_label, "周日");
}

TEST(Weekdays, AStoredDateThatIsNotADayFailsOpenDatesFirst) {
  struct Case {
    std::vector<testing::CycleSpec> cycles;
    const char* named;
  };
  // In the first case the bad close date comes earlier in the set, yet the bad open date of the
  // second cycle is named, so open dates are checked across the whole set first. In the second
  // case both close dates are bad and the first in the set is named. A time after the date is
  // enough to fail.
  const Case cases[] = {
      {{{.id = 2, .close = "2024-03-05 15:00:00", .open = "2024-03-01"},
        {.id = 1, .close = "2024-03-04", .open = "2024-02-30"}},
       "2024-02-30"},
      {{{.id = 2, .close = "2024-03-05 15:00:00", .open = "2024-03-01"},
        {.id = 1, .close = "x", .open = "2024-03-01"}},
       "2024-03-05 15:00:00"},
  };
  for (const auto& c : cases) {
    auto a = analyse_weekdays(cycle_set(c.cycles));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), AppError::date_parse(c.named));
  }
}

TEST(TradeFrequency, MonthsBusiestAndQuietest) {
  std::vector<testing::CycleSpec> cycle_rows;
  std::int64_t id = 100;
  // Load order is newest first: 4 in March, 2 in February, 4 in January.
  for (int i = 0; i < 4; ++i) cycle_rows.push_back({.id = id--, .net = "1", .close = "2024-03-31"});
  for (int i = 0; i < 2; ++i)
    cycle_rows.push_back({.id = id--, .net = "-1", .rate = "0.01", .close = "2024-02-01"});
  for (int i = 0; i < 4; ++i) cycle_rows.push_back({.id = id--, .net = "0", .close = "2024-01-31"});
  auto a = analyse_trade_frequency(cycle_set(cycle_rows));
  ASSERT_TRUE(a);
  // Ten trades over three months with trades.
  EXPECT_EQ(a->average_trades_per_month.to_string(), "3.33");
  EXPECT_EQ(a->busiest_month, "2024-03");  // the newer of the two with 4
  EXPECT_EQ(a->quietest_month, "2024-02");
  ASSERT_EQ(a->months.size(), 3u);
  // Months come out oldest first, so February is the middle one although March was loaded first.
  EXPECT_EQ(
      to_json_text(a->months[1]),
      R"({"month":"2024-02","tradeCount":2,"profitTradeCount":0,"lossTradeCount":2,"totalNetProfit":"-2",)"
      R"("averageReturnRate":"0.01"})");
  // January holds four flat trades, which count as neither profit nor loss.
  EXPECT_EQ(a->months[0].profit_trade_count + a->months[0].loss_trade_count, 0);

  // Seven characters, not bytes, and never parsed; a short text is its own month.
  auto odd = analyse_trade_frequency(cycle_set({{.id = 3, .close = "二〇二四年三月五日"},
                                                {.id = 2, .close = "2024"},
                                                {.id = 1, .close = "2024-03-05 10:00:00"}}));
  ASSERT_TRUE(odd);
  std::vector<std::string> keys;
  for (const auto& m : odd->months) keys.push_back(m.month);
  // The first key is seven characters but 21 bytes; a cut at seven bytes would split its third
  // character. The keys are sorted as text, so "2024" precedes "2024-03" and the Chinese text
  // comes last.
  EXPECT_EQ(keys, (std::vector<std::string>{"2024", "2024-03", "二〇二四年三月"}));
  // Four cycles give 4 / 3 only if the two without a close date share one month that is neither
  // April nor May 2024.
  EXPECT_EQ(
      analyse_trade_frequency(
          cycle_set(
              {{.id = 3}, {.id = 2}, {.id = 1, .close = "2024-05-01"}, {.id = 0, .close = "2024-04-01"}}))
          ->average_trades_per_month.to_string(),
      "1.33");
  EXPECT_EQ(to_json_text(*analyse_trade_frequency(ClosedCycleSet{})),
            R"({"averageTradesPerMonth":"0","busiestMonth":null,"quietestMonth":null,"months":[]})");
}

TEST(LossStreaks, RunsInClosingOrderCutToSix) {
  // Closing order (date text, then id): runs of 1, 2, 1, 1, 3, 1, 1 losses, split by
  // winners and a flat cycle.
  const char* nets[] = {"-1", "1",  "-2", "-3", "0",  "-4", "2",   "-1", "5",
                        "-9", "-1", "-1", "3",  "-2", "4",  "-50", "1",  "-7"};
  // The texts are all built before c_str() is taken from them, since growing the vector later
  // could move them.
  std::vector<std::string> days;
  for (int i = 0; i < 18; ++i) days.push_back(fmt::format("2024-01-{:02}", i + 1));
  std::vector<testing::CycleSpec> cycle_rows;
  // Ids fall while dates rise, so an order taken from the ids alone would run backwards.
  for (std::int64_t i = 0; i < 18; ++i)
    cycle_rows.push_back(
        {.id = 100 - i, .net = nets[i], .rate = "-0.01", .close = days[static_cast<std::size_t>(i)].c_str()});
  auto a = analyse_loss_streaks(cycle_set(cycle_rows));
  ASSERT_TRUE(a);
  // The newest cycle, -7, is a loss that follows a win.
  EXPECT_EQ(a->current_loss_streak, 1);
  EXPECT_EQ(a->longest_loss_streak, 3);
  ASSERT_EQ(a->streaks.size(), 6u);
  std::vector<std::uint64_t> lengths;
  std::vector<std::string> totals;
  for (const auto& s : a->streaks) {
    lengths.push_back(s.streak_length);
    totals.push_back(s.total_loss.to_string());
  }
  // Equal lengths by the larger loss; the two runs of -1 come last and are dropped.
  EXPECT_EQ(lengths, (std::vector<std::uint64_t>{3, 2, 1, 1, 1, 1}));
  EXPECT_EQ(totals, (std::vector<std::string>{"-11", "-5", "-50", "-7", "-4", "-2"}));
  // Ids follow the closing order, and securities has one entry per cycle, so the same security is
  // listed twice.
  EXPECT_EQ(
      to_json_text(a->streaks[1]),
      R"({"startDate":"2024-01-03","endDate":"2024-01-04","streakLength":2,"totalLoss":"-5",)"
      R"("averageReturnRate":"-0.01","cycleIds":[98,97],"securities":["证券1 601001","证券1 601001"]})");
}

TEST(LossStreaks, SameDayByIdAndTheEmptyForms) {
  // Same day: the lower id closes first, so the loser before the winner ends no streak at
  // the newest end.
  auto a = analyse_loss_streaks(cycle_set({{.id = 2, .net = "1", .close = "2024-01-05"},
                                           {.id = 1, .net = "-1", .close = "2024-01-05"},
                                           {.id = 3, .net = "-1", .close = "2024-01-04"}}));
  EXPECT_EQ(a->current_loss_streak, 0);
  EXPECT_EQ(a->longest_loss_streak, 2);
  EXPECT_EQ(a->streaks[0].cycle_ids, (std::vector<std::int64_t>{3, 1}));
  auto all = analyse_loss_streaks(cycle_set({{.id = 2, .net = "-1"}, {.id = 1, .net = "-1"}}));
  EXPECT_EQ(all->current_loss_streak, 2);
  // A flat cycle neither starts nor extends a streak.
  EXPECT_EQ(to_json_text(*analyse_loss_streaks(cycle_set({{.id = 1, .net = "0"}}))),
            R"({"currentLossStreak":0,"longestLossStreak":0,"streaks":[]})");
}

TEST(ReturnDistribution, BinCountsBoundsAndLabels) {
  auto one = distribute_returns(cycle_set({{.id = 1, .net = "12.345"}}));
  // With a single distinct value the range has no width, so there is one bin whose bounds and
  // label are that value. 12.345 is shown as 12.34, so the half is not rounded up.
  EXPECT_EQ(to_json_text(*one),
            R"({"positiveCount":1,"negativeCount":0,"flatCount":0,"bins":[{"label":"12.34",)"
            R"("minValue":"12.34","maxValue":"12.34","tradeCount":1,"totalNetProfit":"12.34"}]})");
  // 0.00 and 0 are equal despite their different scale and share the one bin.
  auto flats = distribute_returns(cycle_set({{.id = 2, .net = "0.00"}, {.id = 1, .net = "0"}}));
  EXPECT_EQ(flats->flat_count, 2);
  ASSERT_EQ(flats->bins.size(), 1u);
  EXPECT_EQ(flats->bins[0].trade_count, 2u);

  // 0 and 60 with 10.00 on an inner bound: six bins of 10, the 10.00 in the second.
  auto bounds = distribute_returns(
      cycle_set({{.id = 3, .net = "60.00"}, {.id = 2, .net = "10.00"}, {.id = 1, .net = "0.00"}}));
  // Three cycles still get six bins, each (60 - 0) / 6 = 10 wide. A value on an inner bound
  // belongs to the bin that starts there.
  ASSERT_EQ(bounds->bins.size(), 6u);
  std::vector<std::string> labels;
  std::vector<std::uint64_t> counts;
  for (const auto& b : bounds->bins) {
    labels.push_back(b.label);
    counts.push_back(b.trade_count);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"0.00 ~ 10.00", "10.00 ~ 20.00", "20.00 ~ 30.00",
                                              "30.00 ~ 40.00", "40.00 ~ 50.00", "50.00 ~ 60.00"}));
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 1, 0, 0, 0, 1}));
  // An empty bin is kept and totals a plain 0.
  EXPECT_EQ(to_json_text(bounds->bins[2].total_net_profit), "\"0\"");

  struct Case {
    int n;
    std::size_t bins;
  };
  // The bin count follows the number of cycles but stays within 6 to 10: 2 is raised to 6, 7 stays
  // 7, and 12 is cut to 10.
  for (const Case c : {Case{2, 6}, Case{7, 7}, Case{12, 10}}) {
    std::vector<testing::CycleSpec> cycle_rows;
    for (int i = 0; i < c.n; ++i) cycle_rows.push_back({.id = i, .net = i == 0 ? "-1.00" : "2.00"});
    auto d = distribute_returns(cycle_set(cycle_rows));
    ASSERT_EQ(d->bins.size(), c.bins) << c.n;
    std::uint64_t total = 0;
    for (const auto& b : d->bins) total += b.trade_count;
    // The bins must account for each cycle once, with none lost or counted twice at a bound.
    EXPECT_EQ(total, static_cast<std::uint64_t>(c.n));
    EXPECT_EQ(d->bins.back().trade_count,
              static_cast<std::uint64_t>(c.n - 1));  // the maximum in the last bin
    EXPECT_EQ(d->bins.front().min_value.to_string(), "-1.00");
    EXPECT_EQ(d->bins.back().max_value.to_string(), "2.00");
  }
  // A width that does not divide evenly: 1/3 per bin over 0..2 with six bins; the last
  // upper bound is the maximum itself, not 6 x 0.333333.
  auto thirds = distribute_returns(cycle_set({{.id = 2, .net = "2"}, {.id = 1, .net = "0"}}));
  // The bounds are 1/3 and 2/3, rounded to two decimals for the label.
  EXPECT_EQ(thirds->bins[1].label, "0.33 ~ 0.67");
  // The upper end reads "2" and not "2.00" because it is the data's own maximum with its own
  // scale.
  EXPECT_EQ(thirds->bins[5].label, "1.67 ~ 2");
  EXPECT_EQ(to_json_text(*distribute_returns(ClosedCycleSet{})),
            R"({"positiveCount":0,"negativeCount":0,"flatCount":0,"bins":[]})");
}

}  // namespace
}  // namespace vorlane
