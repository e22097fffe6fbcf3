/*
 * Condenses the closed cycles into one summary. A single pass splits them into winners, losers and
 * flat ones and gathers the totals and extremes; the averages and ratios follow from these. The
 * winners are then ranked to show how far the profit rests on a few cycles. Review candidates and
 * the platform and security lists come from other functions, whose errors are returned as they
 * are, while the summary's own overflow is checked last.
 */
#include "services/statistics/outcome_summary.hpp"

#include <algorithm>
#include <vector>

#include "services/statistics/contributions.hpp"
#include "services/statistics/decimal_steps.hpp"
#include "services/statistics/review_candidates.hpp"

namespace vorlane {

namespace {

constexpr std::size_t kTopContributors = 8;
constexpr std::size_t kTopFive = 5;

}  // namespace

Result<TradeOutcomeSummary> summarize_trade_outcomes(const ClosedCycleSet& set) {
  const auto& cycles = set.cycles;
  const auto n = static_cast<std::int64_t>(cycles.size());
  DecimalSteps steps;
  TradeOutcomeSummary s;
  s.total_cycles = n;

  Decimal total_net;
  Decimal holding_days_sum;
  std::vector<Decimal> profits;
  std::vector<Decimal> losses;
  std::vector<const ClosedCycleRow*> winners;
  std::optional<Decimal> largest;
  std::optional<Decimal> smallest;
  for (const ClosedCycleRow& c : cycles) {
    const int sign = c.net_profit.signum();
    if (sign > 0) {
      profits.push_back(c.net_profit);
      winners.push_back(&c);
    } else if (sign < 0) {
      losses.push_back(c.net_profit);
    }
    steps.add(total_net, c.net_profit);
    // Whole days: no rounding happens, the sum stays exact.
    steps.add(holding_days_sum, Decimal::from_i64(c.holding_days));
    // The optionals start from the first cycle instead of zero, so a set of losses alone still has
    // a true largest value, which is negative.
    if (!largest || c.net_profit > *largest) largest = c.net_profit;
    if (!smallest || c.net_profit < *smallest) smallest = c.net_profit;
  }
  s.win_cycles = static_cast<std::int64_t>(profits.size());
  s.loss_cycles = static_cast<std::int64_t>(losses.size());
  s.flat_cycles = n - s.win_cycles - s.loss_cycles;
  s.win_rate = count_ratio(s.win_cycles, n);
  s.total_net_profit = total_net.round_dp(2);
  s.average_profit = average_amount(profits, steps);
  s.average_loss = average_amount(losses, steps);
  // Tests the rounded average, so the ratio is not set without losses or when they round to 0.00.
  // An average profit of 300 against an average loss of -120 gives 2.5.
  if (s.average_loss.signum() < 0)
    s.profit_loss_ratio = steps.quotient(s.average_profit, s.average_loss.abs(), 4);
  // A largest value that is not a gain is reported as zero, and so is a smallest that is not a
  // loss: results of -50 and -20 give a maximum profit of 0 and a maximum loss of -50.
  s.max_profit = (largest && largest->signum() > 0 ? *largest : Decimal()).round_dp(2);
  s.max_loss = (smallest && smallest->signum() < 0 ? *smallest : Decimal()).round_dp(2);
  s.average_holding_days = steps.mean(holding_days_sum, n, 2);

  std::stable_sort(winners.begin(), winners.end(), [](const ClosedCycleRow* a, const ClosedCycleRow* b) {
    // Equal profits keep the load order, so the later close ranks first.
    return a->net_profit > b->net_profit;
  });
  Decimal winners_total;
  for (const ClosedCycleRow* w : winners) steps.add(winners_total, w->net_profit);
  // Guards the shares below: without winners there is no total to divide by.
  const bool shares = winners_total.signum() > 0;
  Decimal running;
  for (std::size_t i = 0; i < std::min(kTopContributors, winners.size()); ++i) {
    const ClosedCycleRow& c = *winners[i];
    // The share is cumulative and measured against the winners' profits alone, not the net total:
    // winners of 500, 300 and 200 show 0.5, 0.8 and 1.
    steps.add(running, c.net_profit);
    s.top_contributors.push_back(TopContributor{
        c.cycle_id, c.platform_id, c.platform_name, c.security_id, c.code, c.name, c.close_date,
        c.net_profit.round_dp(2), shares ? steps.quotient(running, winners_total, 4) : Decimal()});
  }
  if (shares) {
    Decimal top_five;
    // With fewer than five winners all of them are summed, and the rate is 1.
    for (std::size_t i = 0; i < std::min(kTopFive, winners.size()); ++i)
      steps.add(top_five, winners[i]->net_profit);
    s.top_five_contribution_rate = steps.quotient(top_five, winners_total, 4);
  }

  s.total_fees = set.total_fees.round_dp(2);
  s.total_taxes = set.total_taxes.round_dp(2);
  // Dividing by the absolute net keeps the sign of the fees in a losing period: fees of 30 against
  // a net of -600 give 0.05.
  if (!total_net.is_zero()) s.fee_to_profit_rate = steps.quotient(set.total_fees, total_net.abs(), 4);

  auto candidates = select_candidate_cycles(cycles);
  if (!candidates) return fail(std::move(candidates.error()));
  s.review_candidate_count = static_cast<std::int64_t>(candidates->size());

  auto platforms = platform_contributions(set);
  if (!platforms) return fail(std::move(platforms.error()));
  if (!platforms->empty()) {
    // The list is sorted by net profit, largest first, so its front is the most profitable
    // platform, even when that one lost money too.
    s.top_platform_name = platforms->front().platform_name;
    s.top_platform_profit = platforms->front().figures.net_profit.round_dp(2);
  }
  auto securities = security_contributions(set);
  if (!securities) return fail(std::move(securities.error()));
  if (!securities->empty()) {
    // The back of the same order is the lowest net profit. With a single security it is that one,
    // even if it gained.
    s.worst_security_name = securities->back().name;
    s.worst_security_profit = securities->back().figures.net_profit.round_dp(2);
  }
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return s;
}

}  // namespace vorlane
