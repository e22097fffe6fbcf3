/*
 * Finds the runs of consecutive losing cycles, oldest close first. The cycles are sorted through
 * pointers, so the loaded set keeps its own order. One walk collects losers into a run and turns
 * the run into a streak when a cycle without a loss ends it. The current and longest lengths are
 * taken before the streaks are ranked and cut.
 */
#include <algorithm>
#include <vector>

#include "services/statistics/breakdowns.hpp"
#include "services/statistics/decimal_steps.hpp"

namespace vorlane {

namespace {

constexpr std::size_t kListedStreaks = 6;

LossStreak build_loss_streak(const std::vector<const ClosedCycleRow*>& run, DecimalSteps& steps) {
  LossStreak s;
  // Needs a run with at least one cycle. Both dates are closing dates, so a streak starts on the
  // day its first loss was closed, not opened.
  s.start_date = run.front()->close_date;
  s.end_date = run.back()->close_date;
  s.streak_length = run.size();
  Decimal loss;
  Decimal rates;
  for (const ClosedCycleRow* c : run) {
    steps.add(loss, c->net_profit);
    steps.add(rates, c->return_rate);
    s.cycle_ids.push_back(c->cycle_id);
    s.securities.push_back(c->name + " " + c->code);
  }
  s.total_loss = loss.round_dp(2);
  s.average_return_rate = steps.mean(rates, static_cast<std::int64_t>(run.size()), 4);
  return s;
}

}  // namespace

Result<LossStreakAnalysis> analyse_loss_streaks(const ClosedCycleSet& set) {
  std::vector<const ClosedCycleRow*> order;
  order.reserve(set.cycles.size());
  for (const ClosedCycleRow& c : set.cycles) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(), [](const ClosedCycleRow* a, const ClosedCycleRow* b) {
    // Dates are compared as text, which is chronological for zero-padded year-month-day forms; the
    // id orders closes of the same date.
    if (a->close_date != b->close_date) return a->close_date < b->close_date;
    return a->cycle_id < b->cycle_id;
  });

  DecimalSteps steps;
  LossStreakAnalysis out;
  std::vector<const ClosedCycleRow*> run;
  for (const ClosedCycleRow* c : order) {
    if (c->net_profit.signum() < 0) {
      run.push_back(c);
    } else if (!run.empty()) {
      out.streaks.push_back(build_loss_streak(run, steps));
      run.clear();
    }
  }
  // The run still open at the end is the current streak; zero when the newest cycle did
  // not lose.
  out.current_loss_streak = static_cast<std::int64_t>(run.size());
  if (!run.empty()) out.streaks.push_back(build_loss_streak(run, steps));
  for (const LossStreak& s : out.streaks)
    out.longest_loss_streak = std::max(out.longest_loss_streak, static_cast<std::int64_t>(s.streak_length));
  std::stable_sort(out.streaks.begin(), out.streaks.end(), [](const LossStreak& a, const LossStreak& b) {
    // Longer streaks come first, then the larger loss: of two streaks of three, one of -300
    // precedes one of -120. Streaks equal in both stay in closing order.
    if (a.streak_length != b.streak_length) return a.streak_length > b.streak_length;
    return a.total_loss.abs() > b.total_loss.abs();
  });
  if (out.streaks.size() > kListedStreaks) out.streaks.resize(kListedStreaks);
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace vorlane
