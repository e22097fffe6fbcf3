/*
 * Groups the closed cycles by one key and turns each group's running totals into the figures of a
 * reply row. Every cycle is added to the entry of its key, the rows are filled once all cycles are
 * in, the overflow status is checked, and the rows are sorted last. Platforms and securities share
 * one template; industries have their own loop because their key is a trimmed text and each group
 * also picks a representative cycle.
 */
#include "services/statistics/contributions.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "db/unicode_text.hpp"
#include "services/statistics/decimal_steps.hpp"

namespace vorlane {

namespace {

// The sums stay at six places until fill_figures rounds them, so the means are taken from the
// finer sums and not from rounded figures.
struct CycleGroupTotals {
  std::int64_t trade_count = 0;
  std::int64_t win_count = 0;
  Decimal net_profit_sum;
  Decimal return_rate_sum;
  Decimal holding_days_sum;
  Decimal fee_sum;
};

void accumulate_cycle_group(CycleGroupTotals& g, const ClosedCycleRow& row, const Decimal& fees,
                            DecimalSteps& steps) {
  ++g.trade_count;
  // A flat cycle counts as a trade but not as a win, so it lowers the win rate.
  if (row.net_profit.signum() > 0) ++g.win_count;
  steps.add(g.net_profit_sum, row.net_profit);
  steps.add(g.return_rate_sum, row.return_rate);
  steps.add(g.holding_days_sum, Decimal::from_i64(row.holding_days));
  steps.add(g.fee_sum, fees);
}

// The figures every form shares; the holding-days mean only where the form has it.
template <class Figures>
void fill_figures(Figures& row, const CycleGroupTotals& g, DecimalSteps& steps) {
  row.trade_count = g.trade_count;
  row.win_count = g.win_count;
  row.win_rate = count_ratio(g.win_count, g.trade_count);
  // Rounding happens once, on the finished sum: two profits of 1.004 give 2.008 and so 2.01, where
  // rounding each first would give 2.00.
  row.net_profit = g.net_profit_sum.round_dp(2);
  row.average_return_rate = steps.mean(g.return_rate_sum, g.trade_count, 4);
  if constexpr (requires { row.average_holding_days; }) {
    row.average_holding_days = steps.mean(g.holding_days_sum, g.trade_count, 2);
  }
  row.total_fees = g.fee_sum.round_dp(2);
}

// These overloads give sort_rows one way to reach the figures: platform and security rows hold
// them in a member, an industry row carries them itself.
const ContributionFigures& figures_of(const PlatformContributionRow& r) {
  return r.figures;
}
const ContributionFigures& figures_of(const SecurityContributionRow& r) {
  return r.figures;
}
const IndustryContributionRow& figures_of(const IndustryContributionRow& r) {
  return r;
}

template <class Row>
void sort_rows(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const auto& x = figures_of(a);
    const auto& y = figures_of(b);
    // The compared profits are already rounded to two places, so sums of 10.001 and 10.004 are
    // equal here and the trade count decides.
    if (x.net_profit != y.net_profit) return x.net_profit > y.net_profit;
    return x.trade_count > y.trade_count;
  });
}

// Groups in order of first appearance: the index of each key's entry in `entries`.
template <class Key, class Entry>
struct Grouping {
  std::unordered_map<Key, std::size_t> index;
  std::vector<Entry> entries;

  template <class Make>
  Entry& find_or_add(const Key& key, Make&& make) {
    // The size before the push is the index the new entry will get: the third new key is stored
    // with 2. A known key inserts nothing and leads to its old entry.
    auto [it, added] = index.try_emplace(key, entries.size());
    if (added) entries.push_back(make());
    // The reference holds only until the next new key, because the push may move the entries.
    return entries[it->second];
  }
};

template <class Row, class Key, class Begin>
Result<std::vector<Row>> group_by(const ClosedCycleSet& set, Key ClosedCycleRow::*key, Begin begin) {
  struct Entry {
    Row row;
    CycleGroupTotals totals;
  };
  DecimalSteps steps;
  Grouping<Key, Entry> groups;
  for (const ClosedCycleRow& c : set.cycles) {
    // The descriptive fields come from the group's first cycle in load order, which is its latest
    // close; later cycles add only to the totals.
    Entry& e = groups.find_or_add(c.*key, [&] { return Entry{begin(c), {}}; });
    accumulate_cycle_group(e.totals, c, set.fees_of(c.cycle_id), steps);
  }
  std::vector<Row> rows;
  rows.reserve(groups.entries.size());
  for (Entry& e : groups.entries) {
    fill_figures(e.row.figures, e.totals, steps);
    rows.push_back(std::move(e.row));
  }
  // Checked after the rows are filled, since the means run through the same steps and can fail
  // too.
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  sort_rows(rows);
  return rows;
}

// A view into the loaded row (or the constant), so only a new group copies its text.
std::string_view industry_key(const std::optional<std::string>& industry) {
  if (!industry) return kUnclassifiedIndustry;
  const std::string_view trimmed = trim_unicode_white_space(*industry);
  // A blank text joins the cycles without an industry, and so does one stored as the constant
  // itself.
  return trimmed.empty() ? kUnclassifiedIndustry : trimmed;
}

}  // namespace

Result<std::vector<PlatformContributionRow>> platform_contributions(const ClosedCycleSet& set) {
  return group_by<PlatformContributionRow>(set, &ClosedCycleRow::platform_id, [](const ClosedCycleRow& c) {
    PlatformContributionRow r;
    r.platform_id = c.platform_id;
    r.platform_name = c.platform_name;
    return r;
  });
}

Result<std::vector<SecurityContributionRow>> security_contributions(const ClosedCycleSet& set) {
  return group_by<SecurityContributionRow>(set, &ClosedCycleRow::security_id, [](const ClosedCycleRow& c) {
    SecurityContributionRow r;
    r.security_id = c.security_id;
    r.code = c.code;
    r.name = c.name;
    r.industry = c.industry;
    return r;
  });
}

Result<std::vector<IndustryContributionRow>> industry_contributions(const ClosedCycleSet& set) {
  struct Entry {
    std::string industry;
    CycleGroupTotals totals;
    const ClosedCycleRow* representative = nullptr;
  };
  DecimalSteps steps;
  // The keys are views into the loaded rows, so the set must stay unchanged while the groups are
  // built. Each entry owns a copy of the text, which can therefore be moved into the reply later.
  Grouping<std::string_view, Entry> groups;
  for (const ClosedCycleRow& c : set.cycles) {
    const std::string_view key = industry_key(c.industry);
    Entry& e = groups.find_or_add(key, [&] { return Entry{std::string(key), {}, nullptr}; });
    accumulate_cycle_group(e.totals, c, set.fees_of(c.cycle_id), steps);
    // Compares by size, not sign: a loss of 500 displaces a profit of 300. The strict comparison
    // leaves the earlier cycle in place when a profit of 500 follows.
    if (e.representative == nullptr || c.net_profit.abs() > e.representative->net_profit.abs())
      e.representative = &c;
  }
  std::vector<IndustryContributionRow> rows;
  rows.reserve(groups.entries.size());
  for (Entry& e : groups.entries) {
    IndustryContributionRow r;
    r.industry = std::move(e.industry);
    fill_figures(r, e.totals, steps);
    if (const ClosedCycleRow* rep = e.representative) {
      r.representative_cycle_id = rep->cycle_id;
      r.representative_security_id = rep->security_id;
      r.representative_platform_id = rep->platform_id;
      r.representative_name = rep->name;
      r.representative_code = rep->code;
    }
    rows.push_back(std::move(r));
  }
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  sort_rows(rows);
  return rows;
}

}  // namespace vorlane
