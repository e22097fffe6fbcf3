/*
 * Folds the T-trade entries of all matching cycles into one set of totals, averages and extremes,
 * and cuts one page out of the rows. get_t_statistics normalises and checks the query, computes
 * the entries inside one read snapshot, summarises all of them and only then moves the page's rows
 * into the report. The totals therefore cover the whole query, whichever page is asked for.
 * Decimal failures gather in one DecimalSteps object, whose status is read once, after the last
 * calculation.
 */
#include "services/statistics/t_statistics_overview.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "services/statistics/decimal_steps.hpp"
#include "services/statistics/read_snapshot.hpp"

namespace vorlane {

Result<TStatisticsOverview> summarize_t_statistics(std::span<const TStatisticsEntry> entries) {
  TStatisticsOverview o;
  DecimalSteps steps;
  Decimal realized;
  Decimal unrealized;
  Decimal daily;
  Decimal fees;
  Decimal taxes;
  Decimal closed_return_sum;
  Decimal profit_sum;
  Decimal loss_sum;
  std::int64_t profit_days = 0;
  std::int64_t loss_days = 0;
  std::optional<Decimal> best;
  std::optional<Decimal> worst;
  std::map<std::string, Decimal> day_profits;
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const TStatisticsEntry& e : entries) {
    const TStatisticsRow& r = e.row;
    ++o.total_cycles;
    // Only closed cycles enter the return-rate sum, which is why its mean below divides by
    // closed_cycles and not by total_cycles.
    if (r.cycle_status == "CLOSED") {
      ++o.closed_cycles;
      steps.add(closed_return_sum, r.return_rate);
    }
    if (r.cycle_status == "OPEN") ++o.open_cycles;
    o.total_trade_actions = saturating_add(o.total_trade_actions, r.trade_action_count);
    o.total_t_days = saturating_add(o.total_t_days, r.t_day_count);
    // An old closed cycle and the open one of the same holding share one position.
    if (pairs.insert({r.platform_id, r.security_id}).second)
      o.base_position_quantity =
          saturating_add(o.base_position_quantity, std::max<std::int64_t>(0, r.base_position_quantity));
    o.total_buy_quantity = saturating_add(o.total_buy_quantity, r.buy_quantity);
    o.total_sell_quantity = saturating_add(o.total_sell_quantity, r.sell_quantity);
    steps.add(realized, r.realized_pnl);
    steps.add(unrealized, r.unrealized_pnl);
    steps.add(daily, r.daily_pnl);
    steps.add(fees, r.fees);
    steps.add(taxes, r.taxes);
    // Days whose T profit is exactly zero are in neither count, so 3 profit days, 1 loss day and 2
    // flat days make a win rate of 3 out of 4.
    profit_days = saturating_add(profit_days, e.profit_t_day_count);
    loss_days = saturating_add(loss_days, e.loss_t_day_count);
    steps.add(profit_sum, e.t_profit_sum);
    steps.add(loss_sum, e.t_loss_sum);
    // The first row sets both, whatever its sign; when every cycle lost, best is negative and the
    // sign test below leaves max_profit at its default.
    if (!best || r.realized_pnl > *best) best = r.realized_pnl;
    if (!worst || r.realized_pnl < *worst) worst = r.realized_pnl;
    for (const auto& [day, profit] : e.t_day_profits) steps.add(day_profits[day], profit);
  }
  o.realized_pnl = realized.round_dp(2);
  o.unrealized_pnl = unrealized.round_dp(2);
  o.daily_pnl = daily.round_dp(2);
  o.total_fees = fees.round_dp(2);
  o.total_taxes = taxes.round_dp(2);
  o.win_rate = count_ratio(profit_days, profit_days + loss_days);
  o.average_return_rate = steps.mean(closed_return_sum, o.closed_cycles, 4);
  o.average_profit = steps.mean(profit_sum, profit_days, 2);
  o.average_loss = steps.mean(loss_sum, loss_days, 2);
  // Divides the averages already rounded to two places, so an average loss that rounds to 0.00
  // skips the division.
  if (o.average_loss.signum() < 0) o.profit_loss_ratio = steps.quotient(o.average_profit, o.average_loss.abs(), 4);
  if (best && best->signum() > 0) o.max_profit = best->round_dp(2);
  if (worst && worst->signum() < 0) o.max_loss = worst->round_dp(2);
  // The best trading day: every cycle's T trades of the day together.
  Decimal best_day;
  for (const auto& [day, profit] : day_profits) {
    if (profit > best_day) best_day = profit;
  }
  o.max_day_profit = best_day.round_dp(2);
  if (fees.signum() > 0) {
    // The divisor is the size of the result but at least 1: fees of 5 against a result of -0.40
    // are divided by 1, not by 0.40, so a result near zero cannot inflate the rate.
    const Decimal result = steps.checked(realized + unrealized).abs();
    const Decimal one = Decimal::from_i64(1);
    o.fee_drag_rate = steps.quotient(fees, result < one ? one : result, 4);
  }
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return o;
}

// With 45 rows and size 20, page 3 starts at offset 40 and covers [40, 45); page 4 would start at
// 60 and gets the empty range [45, 45), still reporting page 4.
TPage t_statistics_page(std::optional<std::int64_t> page, std::optional<std::int64_t> page_size, std::size_t total) {
  TPage p;
  p.page = page && *page >= 2 ? *page : 1;
  p.size = page_size ? std::clamp<std::int64_t>(*page_size, 1, 200) : 20;
  p.begin = p.end = total;
  std::int64_t offset = 0;
  // A page whose first row lies past the int64 range is past every row.
  if (__builtin_mul_overflow(p.page - 1, p.size, &offset)) return p;
  if (static_cast<std::uint64_t>(offset) >= total) return p;
  p.begin = static_cast<std::size_t>(offset);
  p.end = std::min<std::size_t>(total, p.begin + static_cast<std::size_t>(p.size));
  return p;
}

Result<TStatisticsReport> get_t_statistics(const DbPool& pool, const std::optional<TStatisticsQuery>& query,
                                           std::string_view today) {
  auto checked = check_t_query_range(normalize_t_statistics_query(query));
  if (!checked) return fail(std::move(checked.error()));
  auto entries = read_snapshot(pool, [&](sqlite::Connection& conn) {
    return compute_t_statistics_rows(conn, std::nullopt, *checked, today);
  });
  if (!entries) return fail(std::move(entries.error()));
  auto overview = summarize_t_statistics(*entries);
  if (!overview) return fail(std::move(overview.error()));

  TStatisticsReport report;
  report.overview = std::move(*overview);
  const TPage page = t_statistics_page(checked->page, checked->page_size, entries->size());
  report.total = static_cast<std::int64_t>(entries->size());
  report.page = page.page;
  report.page_size = page.size;
  report.rows.reserve(page.end - page.begin);
  // Moving empties the entries' rows, so the summary has to be finished before this.
  for (std::size_t i = page.begin; i < page.end; ++i) report.rows.push_back(std::move((*entries)[i].row));
  return report;
}

}  // namespace vorlane
