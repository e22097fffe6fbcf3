/*
 * Checks the page window and the overview figures computed over T statistics rows. Paging is
 * tested as plain arithmetic on page, size and total, without any rows. The overview tests build
 * rows with just the fields they need and look at the edges: tiny profits under the fee rate, sums
 * beyond 64 bits, losses only, and no rows.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "services/statistics/t_statistics_overview.hpp"

namespace vorlane {
namespace {

Decimal dec(const char* text) {
  return *Decimal::parse(text);
}

TEST(TStatisticsPaging, PageAndSizeAreClampedAndAFarPageIsEmpty) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> size;
    std::size_t total;
    std::int64_t want_page, want_size;
    std::size_t begin, end;
  };
  // The size defaults to 20 and is held between 1 and 200; the page is raised to at least 1 but
  // not lowered to the last page. For page kMax / 200 + 1 the start offset still fits in 64 bits,
  // but adding the size would overflow, so both ends must be held at the total.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 45, 1, 20, 0, 20},
      {0, 0, 45, 1, 1, 0, 1},
      {-3, -7, 45, 1, 1, 0, 1},
      {1, 500, 45, 1, 200, 0, 45},
      {3, 20, 45, 3, 20, 40, 45},
      {4, 20, 45, 4, 20, 45, 45},
      {kMax, 200, 45, kMax, 200, 45, 45},
      {kMax / 200 + 1, 200, 45, kMax / 200 + 1, 200, 45, 45},
      {2, 20, 0, 2, 20, 0, 0},
  };
  for (const Case& c : cases) {
    const TPage p = t_statistics_page(c.page, c.size, c.total);
    EXPECT_EQ(p.page, c.want_page);
    EXPECT_EQ(p.size, c.want_size);
    EXPECT_EQ(p.begin, c.begin) << c.want_page;
    EXPECT_EQ(p.end, c.end) << c.want_page;
  }
}

// Only realized profit, fees and base vary; each row is a closed cycle with one T day.
TStatisticsEntry entry(std::int64_t platform, std::int64_t security, const char* realized, const char* fees,
                       std::int64_t base = 0) {
  TStatisticsEntry e;
  e.row.platform_id = platform;
  e.row.security_id = security;
  e.row.cycle_status = "CLOSED";
  e.row.realized_pnl = dec(realized);
  e.row.fees = dec(fees);
  e.row.base_position_quantity = base;
  e.row.t_day_count = 1;
  return e;
}

TEST(TStatisticsOverview, FeeDragBaseOncePerPairAndZeroDays) {
  // Two rows of one holding count its base once; a zero-profit T day is neither won nor lost.
  const std::vector<TStatisticsEntry> flat{entry(1, 1, "0.40", "2.50", 300), entry(1, 1, "0", "2.50", 300),
                                           entry(1, 2, "0", "0", std::numeric_limits<std::int64_t>::max())};
  auto o = summarize_t_statistics(flat);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->fee_drag_rate.to_string(), "5.00");  // 5.00 over a divisor raised to 1
  // 300 plus the largest 64-bit value would overflow, so the sum stops at the maximum.
  EXPECT_EQ(o->base_position_quantity, std::numeric_limits<std::int64_t>::max());
  // Zero although one row earned 0.40: the win rate is not counted from the realized profit, as
  // the extremes below are.
  EXPECT_EQ(o->win_rate.to_string(), "0");
  EXPECT_EQ(o->profit_loss_ratio.to_string(), "0");
  EXPECT_EQ(o->max_loss.to_string(), "0");
  EXPECT_EQ(o->max_profit.to_string(), "0.40");

  const std::vector<TStatisticsEntry> losing{entry(1, 1, "-100.00", "2.50"), entry(2, 1, "-150.00", "2.50")};
  o = summarize_t_statistics(losing);
  ASSERT_TRUE(o);
  // The divisor is the size of the result, whatever its sign: 5.00 / 250.00 = 0.02.
  EXPECT_EQ(o->fee_drag_rate.to_string(), "0.02");
  EXPECT_EQ(o->max_profit.to_string(), "0");
  EXPECT_EQ(o->max_loss.to_string(), "-150.00");

  o = summarize_t_statistics({});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->total_cycles, 0);
  EXPECT_EQ(o->fee_drag_rate.to_string(), "0");
  EXPECT_EQ(o->average_return_rate.to_string(), "0");
}

}  // namespace
}  // namespace vorlane
