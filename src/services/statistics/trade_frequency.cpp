/*
 * Groups closed cycles by the month they closed in and compares the months by number of trades. A
 * sorted map gathers counts and exact sums, then a second pass rounds them into the reply, so
 * months come out in ascending key order. One DecimalSteps serves all the arithmetic and is asked
 * for its status once, before the reply is returned.
 */
#include <map>
#include <string>
#include <string_view>

#include "db/unicode_text.hpp"
#include "services/statistics/breakdowns.hpp"
#include "services/statistics/decimal_steps.hpp"
#include "services/statistics/extremes.hpp"

namespace vorlane {

namespace {

// The first seven characters (not bytes) of the close date; a shorter text whole.
std::string_view month_key(std::string_view date) {
  // "2024-03-15" yields "2024-03".
  std::size_t pos = 0;
  for (int n = 0; n < 7 && pos < date.size(); ++n) next_utf8_char(date, pos);
  return date.substr(0, pos);
}

}  // namespace

Result<TradeFrequencyAnalysis> analyse_trade_frequency(const ClosedCycleSet& set) {
  struct Month {
    MonthTradeStats stats;
    Decimal rate_sum;
  };
  DecimalSteps steps;
  // Keys compare byte by byte, a prefix before the longer text: std::string_view's order.
  std::map<std::string_view, Month> months;
  for (const ClosedCycleRow& c : set.cycles) {
    // The key is a view into the cycle's own close_date, so the set must stay unchanged while the
    // map lives.
    Month& m = months[month_key(c.close_date)];
    ++m.stats.trade_count;
    // A cycle that broke even enters neither count, so the two may add up to less than
    // trade_count.
    if (c.net_profit.signum() > 0)
      ++m.stats.profit_trade_count;
    else if (c.net_profit.signum() < 0)
      ++m.stats.loss_trade_count;
    steps.add(m.stats.total_net_profit, c.net_profit);
    steps.add(m.rate_sum, c.return_rate);
  }
  TradeFrequencyAnalysis out;
  out.months.reserve(months.size());
  for (auto& [key, m] : months) {
    m.stats.month = std::string(key);
    m.stats.total_net_profit = m.stats.total_net_profit.round_dp(2);
    m.stats.average_return_rate = steps.mean(m.rate_sum, m.stats.trade_count, 4);
    out.months.push_back(std::move(m.stats));
  }
  // Only months with a closed cycle are divided by: five cycles in January and five in March give
  // 5.00, February being ignored.
  out.average_trades_per_month =
      steps.mean(Decimal::from_u64(set.cycles.size()), static_cast<std::int64_t>(out.months.size()), 2);
  // The results point into out.months, which must not grow or move before the names are copied.
  const auto [busiest, quietest] = best_and_worst(
      out.months, [](const MonthTradeStats&) { return true; },
      [](const MonthTradeStats& m) { return m.trade_count; });
  if (busiest != nullptr) out.busiest_month = busiest->month;
  if (quietest != nullptr) out.quietest_month = quietest->month;
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace vorlane
