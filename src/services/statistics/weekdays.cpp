/*
 * Tallies closed cycles by weekday twice, once by opening and once by closing day, and names the
 * best and worst weekday of each view. weekday_rows does the same work for both, told by a member
 * pointer which date to read. Both runs share one DecimalSteps, so a single status check after
 * them covers all sums before rows are moved out and extremes named.
 */
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "services/analysis_dates.hpp"
#include "services/statistics/breakdowns.hpp"
#include "services/statistics/decimal_steps.hpp"
#include "services/statistics/extremes.hpp"

namespace vorlane {

namespace {

constexpr std::array<const char*, 7> kWeekdayLabels{"周一", "周二", "周三", "周四", "周五", "周六", "周日"};

// Seven rows, Monday first, from one date field of the cycles; DateParse with the first
// text that is not a day.
Result<std::vector<WeekdayStats>> weekday_rows(const ClosedCycleSet& set, std::string ClosedCycleRow::*date,
                                               DecimalSteps& steps) {
  // All seven rows exist from the start, so a weekday without trades is still reported, with zero
  // counts.
  std::vector<WeekdayStats> rows(kWeekdayLabels.size());
  std::array<Decimal, 7> rate_sums;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].weekday_index = static_cast<std::uint32_t>(i + 1);
    rows[i].weekday_label = kWeekdayLabels[i];
  }
  for (const ClosedCycleRow& c : set.cycles) {
    const auto day = parse_query_day(c.*date);
    if (!day) return fail(AppError::date_parse(c.*date));
    // ISO numbers run from 1 to 7, hence the minus one for the index: 2024-03-10, a Sunday, gives
    // 7 and goes to row 6.
    const unsigned iso = std::chrono::weekday(std::chrono::sys_days(*day)).iso_encoding();  // Monday 1
    WeekdayStats& row = rows[iso - 1];
    ++row.trade_count;
    if (c.net_profit.signum() > 0) ++row.win_count;
    steps.add(row.net_profit, c.net_profit);
    steps.add(rate_sums[iso - 1], c.return_rate);
  }
  // Rounding waits until every cycle is added, so rounding errors do not pile up in the sums.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    WeekdayStats& row = rows[i];
    row.win_rate = count_ratio(row.win_count, row.trade_count);
    row.net_profit = row.net_profit.round_dp(2);
    row.average_return_rate = steps.mean(rate_sums[i], row.trade_count, 4);
  }
  return rows;
}

void name_extremes(const std::vector<WeekdayStats>& rows, std::optional<std::string>& best,
                   std::optional<std::string>& worst) {
  // Weekdays without trades are left out; otherwise their zero would beat every losing day. The
  // profits compared are already rounded to two places.
  const auto [b, w] = best_and_worst(
      rows, [](const WeekdayStats& r) { return r.trade_count > 0; },
      [](const WeekdayStats& r) { return r.net_profit; });
  if (b != nullptr) best = b->weekday_label;
  if (w != nullptr) worst = w->weekday_label;
}

}  // namespace

Result<WeekdayAnalysis> analyse_weekdays(const ClosedCycleSet& set) {
  DecimalSteps steps;
  WeekdayAnalysis out;
  auto open = weekday_rows(set, &ClosedCycleRow::open_date, steps);
  if (!open) return fail(std::move(open.error()));
  auto close = weekday_rows(set, &ClosedCycleRow::close_date, steps);
  if (!close) return fail(std::move(close.error()));
  // Must come before the rows are used, since a failed addition shows up only here.
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  out.open_weekdays = std::move(*open);
  out.close_weekdays = std::move(*close);
  name_extremes(out.open_weekdays, out.best_open_weekday, out.worst_open_weekday);
  name_extremes(out.close_weekdays, out.best_close_weekday, out.worst_close_weekday);
  return out;
}

}  // namespace vorlane
