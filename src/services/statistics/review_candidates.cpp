/*
 * Splits closed cycles by the sign of their net profit, ranks each side by size and turns the top
 * few into candidates carrying reason texts. The winners' total is gathered in the same pass and
 * checked before a candidate is built, because a winner's share reason divides by it. The two
 * shortlists are then merged, losses first, and cut at the overall limit.
 */
#include "services/statistics/review_candidates.hpp"

#include <algorithm>
#include <string>

#include "services/statistics/decimal_steps.hpp"

namespace vorlane {

namespace {

constexpr std::size_t kMaxLosers = 6;
constexpr std::size_t kMaxWinners = 3;
// Six losers and three winners would make nine, so with both shortlists full the cut drops the
// third winner and never a loss.
constexpr std::size_t kMaxCandidates = 8;

const Decimal& drawdown_limit() {
  static const Decimal limit = *Decimal::parse("-0.05");
  return limit;
}
const Decimal& large_share() {
  static const Decimal share = *Decimal::parse("0.1");
  return share;
}

}  // namespace

ReviewCandidate build_candidate_cycle(const ClosedCycleRow& c, std::string_view category,
                                      const Decimal& winners_total) {
  ReviewCandidate r;
  r.cycle_id = c.cycle_id;
  r.platform_id = c.platform_id;
  r.platform_name = c.platform_name;
  r.security_id = c.security_id;
  r.code = c.code;
  r.name = c.name;
  r.open_date = c.open_date;
  r.close_date = c.close_date;
  r.holding_days = c.holding_days;
  r.net_profit = c.net_profit.round_dp(2);
  r.return_rate = c.return_rate.round_dp(4);
  r.score = c.net_profit.abs().round_dp(2);
  r.category = std::string(category);
  if (category == "LOSS") {
    r.reasons.emplace_back("大额亏损");
    // The test uses the unrounded rate and includes the limit: -0.05 gets the reason, while
    // -0.04996 does not, although its stored rate rounds to -0.05.
    if (c.return_rate <= drawdown_limit()) r.reasons.emplace_back("收益率回撤明显");
    if (c.holding_days <= 3)
      r.reasons.emplace_back("短持止损，需检查入场节奏");
    else if (c.holding_days >= 30)
      r.reasons.emplace_back("久持后仍亏损，需检查退出纪律");
  } else {
    r.reasons.emplace_back("收益贡献靠前");
    if (winners_total.signum() > 0) {
      auto share = c.net_profit / winners_total;
      // A failed division only leaves this reason out. The share is rounded first, so 0.09996
      // becomes 0.1 and counts.
      if (share && share->round_dp(4) >= large_share()) r.reasons.emplace_back("单笔贡献占比较高");
    }
    r.reasons.emplace_back(c.holding_days > 5 ? "可提炼持有周期经验" : "可复盘短线有效模式");
  }
  return r;
}

Result<std::vector<ReviewCandidate>> select_candidate_cycles(std::span<const ClosedCycleRow> cycles) {
  std::vector<ReviewCandidate> out;
  if (cycles.empty()) return out;
  DecimalSteps steps;
  Decimal winners_total;
  std::vector<const ClosedCycleRow*> losers;
  std::vector<const ClosedCycleRow*> winners;
  for (const ClosedCycleRow& c : cycles) {
    // A cycle with exactly zero profit joins neither side and so is never a candidate.
    if (c.net_profit.signum() > 0) {
      steps.add(winners_total, c.net_profit);
      winners.push_back(&c);
    } else if (c.net_profit.signum() < 0) {
      losers.push_back(&c);
    }
  }
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  std::stable_sort(losers.begin(), losers.end(), [](const ClosedCycleRow* a, const ClosedCycleRow* b) {
    return a->net_profit < b->net_profit;
  });
  std::stable_sort(winners.begin(), winners.end(), [](const ClosedCycleRow* a, const ClosedCycleRow* b) {
    return a->net_profit > b->net_profit;
  });
  for (std::size_t i = 0; i < std::min(kMaxLosers, losers.size()); ++i)
    out.push_back(build_candidate_cycle(*losers[i], "LOSS", winners_total));
  for (std::size_t i = 0; i < std::min(kMaxWinners, winners.size()); ++i)
    out.push_back(build_candidate_cycle(*winners[i], "PROFIT", winners_total));
  std::stable_sort(out.begin(), out.end(), [](const ReviewCandidate& a, const ReviewCandidate& b) {
    const bool a_loss = a.category == "LOSS";
    const bool b_loss = b.category == "LOSS";
    // Scores have 2 places, so losses of 100.004 and 100.001 tie at 100.00; the stable sort keeps
    // the exact order set above.
    if (a_loss != b_loss) return a_loss;
    return a.score > b.score;
  });
  if (out.size() > kMaxCandidates) out.resize(kMaxCandidates);
  return out;
}

}  // namespace vorlane
