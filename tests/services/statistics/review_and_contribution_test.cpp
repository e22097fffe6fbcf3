/*
 * Checks how closed cycles are picked for review, grouped by industry, security and platform, and
 * condensed into one outcome summary. Each test builds a set in memory, sets fees or totals on it
 * where they matter, runs one analysis and compares ids, decimal text or whole JSON objects. Load
 * order is part of the input: the tests list ids in descending order, so a tie broken by ascending
 * id would show up as a failure. Decimals are often compared as text, which pins the number of
 * places as well as the value.
 */
#include <gtest/gtest.h>

#include "core/record.hpp"
#include "services/statistics/contributions.hpp"
#include "services/statistics/cycle_fixture.hpp"
#include "services/statistics/outcome_summary.hpp"
#include "services/statistics/review_candidates.hpp"

namespace vorlane {
namespace {

using testing::cycle;
using testing::cycle_set;
using testing::dec;

// Keeps the order of the list, so a comparison checks the ranking and not just the selection.
std::vector<std::int64_t> candidate_ids(const std::vector<ReviewCandidate>& list) {
  std::vector<std::int64_t> out;
  for (const auto& c : list) out.push_back(c.cycle_id);
  return out;
}

TEST(ReviewCandidates, SixLargestLossesThenTheLargestProfitsUpToEight) {
  // Load order: ids descending. Losses -10 .. -100, profits 10 .. 50; id 15 and 14 lose
  // the same, so the one loaded first (15) comes first.
  std::vector<testing::CycleSpec> cycle_rows;
  const char* losses[] = {"-100", "-100", "-30", "-40", "-50", "-60", "-70", "-80", "-90", "-10"};
  const char* profits[] = {"10", "50", "20", "40", "30"};
  std::int64_t id = 15;
  for (const char* l : losses) cycle_rows.push_back({.id = id--, .net = l});
  for (const char* p : profits) cycle_rows.push_back({.id = id--, .net = p});
  cycle_rows.push_back({.id = 0, .net = "0"});  // a flat cycle is never a candidate
  const auto set = cycle_set(cycle_rows);
  auto list = select_candidate_cycles(set.cycles);
  ASSERT_TRUE(list);
  // Six losses from -100 down to -60 come first, then the profits 50 (id 4) and 40 (id 2) fill the
  // two places left of eight. The losses of 50, 40, 30 and 10 are dropped, although they are as
  // large as some profits that get in.
  EXPECT_EQ(candidate_ids(*list), (std::vector<std::int64_t>{15, 14, 7, 8, 9, 10, 4, 2}));
  EXPECT_EQ((*list)[0].category, "LOSS");
  EXPECT_EQ((*list)[0].score, dec("100"));
  EXPECT_EQ((*list)[7].category, "PROFIT");

  // No losers: three profits at most; no winners: six losses at most.
  auto winners_only =
      cycle_set({{.id = 5, .net = "1"}, {.id = 4, .net = "2"}, {.id = 3, .net = "3"}, {.id = 2, .net = "4"}});
  // Profits 4, 3 and 2 are taken; id 5 with a profit of 1 is left out even though five of the
  // eight places are free.
  EXPECT_EQ(candidate_ids(*select_candidate_cycles(winners_only.cycles)),
            (std::vector<std::int64_t>{2, 3, 4}));
  EXPECT_TRUE(select_candidate_cycles(cycle_set({{.id = 1, .net = "0"}}).cycles)->empty());
}

// Each row sits on or just beside a limit, so a changed comparison or an added rounding step fails
// exactly one kind of case. Reasons are compared as an ordered list.
TEST(ReviewCandidates, ReasonsFollowDrawdownHoldingPeriodAndShare) {
  struct Case {
    const char* category;
    const char* net;
    const char* rate;
    std::int64_t days;
    const char* winners_total;
    std::vector<std::string> reasons;
  };
  // A loss gets the drawdown reason at a rate of -0.05 or lower, the short-holding reason up to 3
  // days and the long-holding one from 30 days. A profit gets the short-term reason at 5 days and
  // the holding-period one at 6. Its share of the winners' total is rounded to four places before
  // it is held against 0.1: 999.5 / 10000 = 0.09995 becomes 0.1000 and counts, 0.09994 becomes
  // 0.0999 and does not.
  const Case cases[] = {
      {"LOSS", "-10", "-0.05", 10, "0", {"大额亏损", "收益率回撤明显"}},
      {"LOSS", "-10", "-0.0499", 10, "0", {"大额亏损"}},  // the stored rate, not a rounded one
      {"LOSS", "-10", "-0.04999", 10, "0", {"大额亏损"}},
      {"LOSS", "-10", "0", 3, "0", {"大额亏损", "短持止损，需检查入场节奏"}},
      {"LOSS", "-10", "0", 0, "0", {"大额亏损", "短持止损，需检查入场节奏"}},
      {"LOSS", "-10", "0", 4, "0", {"大额亏损"}},
      {"LOSS", "-10", "0", 29, "0", {"大额亏损"}},
      {"LOSS", "-10", "-0.2", 30, "0", {"大额亏损", "收益率回撤明显", "久持后仍亏损，需检查退出纪律"}},
      {"PROFIT", "10", "0", 5, "10", {"收益贡献靠前", "单笔贡献占比较高", "可复盘短线有效模式"}},
      {"PROFIT",
       "999.5",
       "0",
       6,
       "10000",
       {"收益贡献靠前", "单笔贡献占比较高", "可提炼持有周期经验"}},                  // 0.09995
      {"PROFIT", "999.4", "0", 6, "10000", {"收益贡献靠前", "可提炼持有周期经验"}},  // 0.09994
  };
  for (const auto& c : cases) {
    // The last argument is the divisor of the profit share. The loss rows pass zero there, so a
    // loss must be built without dividing by it.
    const auto r = build_candidate_cycle(cycle({.id = 1, .net = c.net, .rate = c.rate, .days = c.days}),
                                         c.category, dec(c.winners_total));
    EXPECT_EQ(r.reasons, c.reasons) << c.category << " " << c.net << " " << c.rate << " " << c.days;
  }
  const auto r =
      build_candidate_cycle(cycle({.id = 1, .net = "-12.345", .rate = "-0.123456"}), "LOSS", dec("0"));
  // Money is rounded half to even at two places and the rate at four: 12.345 lies midway and goes
  // to the even 12.34. The score is the size of the result without its sign.
  EXPECT_EQ(to_json_text(r.net_profit), "\"-12.34\"");
  EXPECT_EQ(to_json_text(r.return_rate), "\"-0.1235\"");
  EXPECT_EQ(to_json_text(r.score), "\"12.34\"");
}

// Rows come out by falling net profit: unclassified 4, bank 300 - 300 + 0 = 0, pharma 500 - 800 =
// -300. The indexes below rely on that order.
TEST(IndustryContribution, TrimmedKeysUnclassifiedGroupAndRepresentative) {
  auto set = cycle_set({
      {.id = 9, .net = "1", .security = 1},
      {.id = 8, .net = "1", .security = 2, .industry = ""},
      {.id = 7, .net = "1", .security = 3, .industry = " \t "},
      {.id = 6, .net = "1", .security = 4, .industry = "未分类"},
      {.id = 5, .net = "300", .security = 5, .industry = "银行"},
      {.id = 4, .net = "-300", .security = 6, .industry = " 银行 "},
      {.id = 3, .net = "0", .security = 7, .industry = "\u00a0银行\u3000"},
      {.id = 2, .net = "500", .security = 8, .industry = "医药"},
      {.id = 1, .net = "-800", .security = 9, .industry = "医药"},
  });
  // Fees are keyed by cycle id. The cycles without an entry add nothing, which is why the pharma
  // row shows "0".
  set.cycle_fees = {{9, dec("1.005")}, {8, dec("2")}};
  auto rows = industry_contributions(set);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  // A missing industry, an empty one, one of blanks only and the literal label all fall into this
  // one group.
  const auto& unclassified = (*rows)[0];
  EXPECT_EQ(unclassified.industry, "未分类");
  EXPECT_EQ(unclassified.trade_count, 4);
  EXPECT_EQ(unclassified.total_fees.to_string(), "3.00");  // 3.005 half to even
  const auto& bank = (*rows)[1];
  // The three spellings merge because trimming also removes the no-break space and the ideographic
  // space, not just ASCII blanks.
  EXPECT_EQ(bank.industry, "银行");
  EXPECT_EQ(bank.trade_count, 3);
  EXPECT_EQ(bank.win_count, 1);  // a flat cycle is a trade, not a win
  EXPECT_EQ(bank.win_rate.to_string(), "0.3333");
  EXPECT_EQ(bank.representative_cycle_id, 5);  // |300| = |-300|: the first in load order
  const auto& pharma = (*rows)[2];
  EXPECT_EQ(pharma.representative_cycle_id, 1);  // |-800| beats 500
  EXPECT_EQ(pharma.representative_code, "601009");
  EXPECT_EQ(
      to_json_text(pharma),
      R"({"industry":"医药","tradeCount":2,"winCount":1,"winRate":"0.5","netProfit":"-300","averageReturnRate":"0",)"
      R"("totalFees":"0","representativeCycleId":1,"representativeSecurityId":9,"representativePlatformId":1,)"
      R"("representativeName":"证券9","representativeCode":"601009"})");

  // The security rows keep the industry as stored.
  auto securities = security_contributions(set);
  ASSERT_TRUE(securities);
  std::vector<std::optional<std::string>> stored;
  // Only the three securities whose stored industry is absent or blank are collected. Each earned
  // 1, so they stay in load order.
  for (const auto& r : *securities) {
    if (r.security_id == 1 || r.security_id == 2 || r.security_id == 3) stored.push_back(r.industry);
  }
  EXPECT_EQ(stored, (std::vector<std::optional<std::string>>{std::nullopt, "", " \t "}));
}

// Platform 2 reaches 10 through 10 - 5 + 5 and so ties with platforms 3 and 4 on profit, with
// three cycles against one.
TEST(PlatformContribution, OrderAveragesAndHalfEvenRounding) {
  auto set = cycle_set({
      {.id = 9, .net = "10", .rate = "0.0002", .days = 1, .platform = 3},
      {.id = 8, .net = "10", .rate = "0.0003", .days = 1, .platform = 2},
      {.id = 7, .net = "-5", .rate = "0", .days = 2, .platform = 2},
      {.id = 6, .net = "5", .rate = "0", .days = 1, .platform = 2},
      {.id = 5, .net = "10", .rate = "0.0001", .days = 1, .platform = 4},
      {.id = 4, .net = "-1", .rate = "0.0002", .days = 1, .platform = 1},
  });
  auto rows = platform_contributions(set);
  ASSERT_TRUE(rows);
  std::vector<std::int64_t> order;
  for (const auto& r : *rows) order.push_back(r.platform_id);
  // 10, 10 (3 cycles), 10, -1: the larger group first among equal profits, equal rows in
  // order of first appearance.
  EXPECT_EQ(order, (std::vector<std::int64_t>{2, 3, 4, 1}));
  EXPECT_EQ((*rows)[0].figures.average_holding_days.to_string(), "1.33");  // 1, 2, 1
  EXPECT_EQ((*rows)[0].figures.average_return_rate.to_string(), "0.0001");
  EXPECT_EQ(
      to_json_text((*rows)[3]),
      R"({"platformId":1,"platformName":"账户1","tradeCount":1,"winCount":0,"winRate":"0","netProfit":"-1",)"
      R"("averageReturnRate":"0.0002","averageHoldingDays":"1","totalFees":"0"})");

  // Both means end in a 5 at the fifth place: 0.00015 goes up to 0.0002 and 0.00025 goes down to
  // 0.0002. Rounding half up would give 0.0003 for the second.
  struct Mean {
    const char* a;
    const char* b;
    const char* mean;
  };
  for (const Mean m : {Mean{"0.0001", "0.0002", "0.0002"}, Mean{"0.0002", "0.0003", "0.0002"}}) {
    // Both cycles keep the default platform, so they form a single row.
    auto pair = cycle_set({{.id = 2, .rate = m.a}, {.id = 1, .rate = m.b}});
    EXPECT_EQ((*platform_contributions(pair))[0].figures.average_return_rate.to_string(), m.mean)
        << m.a << " " << m.b;
  }
  // An empty set is a valid input and gives an empty list, not an error.
  EXPECT_TRUE(platform_contributions(ClosedCycleSet{})->empty());
}

TEST(OutcomeSummary, FiguresFromTheRoundedAveragesAndClampedExtremes) {
  auto set = cycle_set({
      {.id = 6, .net = "10.005", .days = 1, .platform = 1, .security = 1},
      {.id = 5, .net = "-3.335", .days = 2, .platform = 2, .security = 2},
      {.id = 4, .net = "0", .days = 4, .platform = 2, .security = 3},
  });
  // Only the fees enter the fee rate: 2.00 / 6.67 = 0.2999. With the tax added it would be about
  // 0.3748.
  set.total_fees = dec("2.000001");
  set.total_taxes = dec("0.5");
  auto s = summarize_trade_outcomes(set);
  ASSERT_TRUE(s);
  // The averages are 10.00 and -3.34 (half to even), and the ratio is theirs, not
  // 10.005 / 3.335 = 3.
  EXPECT_EQ(
      to_json_text(*s),
      R"({"totalCycles":3,"winCycles":1,"lossCycles":1,"flatCycles":1,"winRate":"0.3333",)"
      R"("totalNetProfit":"6.67","averageProfit":"10.00","averageLoss":"-3.34","profitLossRatio":"2.9940",)"
      R"("maxProfit":"10.00","maxLoss":"-3.34","averageHoldingDays":"2.33","topFiveContributionRate":"1",)"
      R"("totalFees":"2.00","totalTaxes":"0.5","feeToProfitRate":"0.2999","reviewCandidateCount":2,)"
      R"("topPlatformName":"账户1","topPlatformProfit":"10.00","worstSecurityName":"证券2",)"
      R"("worstSecurityProfit":"-3.34","topContributors":[{"cycleId":6,"platformId":1,"platformName":"账户1",)"
      R"("securityId":1,"code":"601001","name":"证券1","closeDate":"2024-03-01","netProfit":"10.00",)"
      R"("cumulativeContributionRate":"1"}]})");

  // Only losers: no profit side and a maximum of zero; cancelling results: no fee rate.
  auto losers = summarize_trade_outcomes(cycle_set({{.id = 2, .net = "-1"}, {.id = 1, .net = "-2"}}));
  // The largest profit is held at zero or above, so it does not turn into the smallest loss, -1.
  EXPECT_EQ(losers->max_profit.to_string(), "0");
  EXPECT_EQ(losers->profit_loss_ratio.to_string(), "0");
  auto even = cycle_set({{.id = 2, .net = "5"}, {.id = 1, .net = "-5"}});
  even.total_fees = dec("3");
  // 5 and -5 add up to zero, which cannot serve as a divisor, so the rate is reported as 0 despite
  // fees of 3.
  EXPECT_EQ(summarize_trade_outcomes(even)->fee_to_profit_rate.to_string(), "0");
  EXPECT_EQ(summarize_trade_outcomes(even)->max_loss.to_string(), "-5");
}

// Ids run from 10 down to 1, so ids 2 and 1 hold the two nines. The list stops at eight, which
// leaves out the profits 1 and 2.
TEST(OutcomeSummary, TopContributorsListTheEightLargestWinners) {
  std::vector<testing::CycleSpec> cycle_rows;
  const char* profits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "9"};  // total 54
  std::int64_t id = 10;
  for (const char* p : profits) cycle_rows.push_back({.id = id--, .net = p});
  auto s = summarize_trade_outcomes(cycle_set(cycle_rows));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->top_contributors.size(), 8u);
  EXPECT_EQ(s->top_contributors[0].cycle_id, 2);  // equal profits: the one loaded first
  EXPECT_EQ(s->top_contributors[1].cycle_id, 1);
  // The running share is measured against the profit of all ten winners, not of the eight listed,
  // so the last row stays below 1.
  EXPECT_EQ(s->top_contributors[7].cumulative_contribution_rate.to_string(), "0.9444");  // 51 / 54
  EXPECT_EQ(s->top_five_contribution_rate.to_string(), "0.7222");                        // 39 / 54
  // Without losers the review selection takes at most three profits, however many winners there
  // are.
  EXPECT_EQ(s->review_candidate_count, 3);
}

}  // namespace
}  // namespace vorlane
