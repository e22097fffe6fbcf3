/*
 * Measures how closed cycles turned out for each tag found on their transactions. One read
 * transaction loads the cycles, the cycle-tag pairs and the tags table; all later work runs in
 * memory on that copy. The pairs are grouped into one set of cycles per tag, and each group is
 * turned into an item by looking up its cycles' net profits in a shared map. Decimal sums go
 * through a single DecimalSteps, whose status is checked once before the items are sorted and the
 * summary is drawn from them. A cycle's whole net profit counts for each tag it carries, so totals
 * of different tags overlap.
 */
#include "services/statistics/tag_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/unicode_text.hpp"
#include "services/statistics/closed_cycles.hpp"
#include "services/statistics/decimal_steps.hpp"
#include "services/statistics/extremes.hpp"
#include "services/statistics/read_snapshot.hpp"

namespace vorlane {

namespace {

// The pairs of cycle and tag; a tag on several transactions of one cycle repeats, and
// the per-tag cycle sets keep each cycle once. The tags' own texts come from the small
// tags table, so the large result carries two integers a row and needs no sort.
constexpr std::string_view kLinkSelect =
    "SELECT txn.cycle_id, tt.tag_id FROM transaction_tags tt JOIN transactions txn ON tt.transaction_id = "
    "txn.id "
    "JOIN tags t ON tt.tag_id = t.id JOIN trade_cycles c ON c.id = txn.cycle_id WHERE c.status = 'CLOSED'";
// read_tag reads these columns by position, so their order must match its indexes 0 to 4.
constexpr std::string_view kTagSelect = "SELECT id, name, category, color, icon FROM tags";

// Searched for as substrings of a tag's name. A name holding words of both lists is disciplined
// and undisciplined at once.
constexpr std::string_view kDisciplineWords[] = {"纪律", "模式内"};
constexpr std::string_view kImpulseWords[] = {"追高", "恐慌", "死扛", "冲动", "盲目"};

// The initial values stay in place for columns that do not hold text, so a tag stored with a NULL
// color is shown in the default one.
struct TagMeta {
  std::int64_t tag_id = 0;
  std::string tag_name;
  std::string category;
  std::string color = "#6366f1";
  std::optional<std::string> icon;
};

// Each value as its column's type, else the default of TagMeta (0 for an id): a stored
// value of another kind never fails the analysis.
std::int64_t integer_or_zero(const sqlite::Statement& s, int i) {
  // SQLite converts on reading, so without the type check a stored text '12' would come back as 12
  // instead of 0.
  return s.column_type(i) == sqlite::ColumnType::Integer ? s.column_i64(i) : 0;
}

TagMeta read_tag(const sqlite::Statement& s) {
  TagMeta t;
  auto text = [&](int i, std::string& out) {
    if (s.column_type(i) == sqlite::ColumnType::Text) out = std::string(s.column_text(i));
  };
  t.tag_id = integer_or_zero(s, 0);
  text(1, t.tag_name);
  text(2, t.category);
  text(3, t.color);
  if (s.column_type(4) == sqlite::ColumnType::Text) t.icon = std::string(s.column_text(4));
  return t;
}

struct TagLink {
  std::int64_t cycle_id = 0;
  std::int64_t tag_id = 0;
};

// When the set holds no cycles, the links and tags are left empty as well.
struct LoadedTags {
  ClosedCycleSet set;
  std::vector<TagLink> links;
  std::unordered_map<std::int64_t, TagMeta> tags;
};

// Steps the statement to its end, handing each row to `take`.
template <class Take>
Status each_row(sqlite::Statement& stmt, Take take) {
  for (;;) {
    auto step = stmt.step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) return {};
    take(stmt);
  }
}

Result<LoadedTags> read_cycles_and_links(sqlite::Connection& conn, const QueryDayBounds& bounds) {
  LoadedTags out;
  auto set = load_closed_cycles(conn, bounds);
  if (!set) return fail(std::move(set.error()));
  out.set = std::move(*set);
  // Without closed cycles there is nothing to link, so the other two statements are skipped and
  // the report comes out with no items and absent win rates.
  if (out.set.cycles.empty()) return out;
  auto links = closed_cycle_select(kLinkSelect, bounds).prepare(conn);
  if (!links) return fail(std::move(links.error()));
  auto read = each_row(*links, [&](const sqlite::Statement& s) {
    out.links.push_back(TagLink{integer_or_zero(s, 0), integer_or_zero(s, 1)});
  });
  if (!read) return fail(std::move(read.error()));
  auto tags = conn.prepare(kTagSelect);
  if (!tags) return fail(std::move(tags.error()));
  // Runs in the same read transaction as the links, so each linked tag id has its row here.
  read = each_row(*tags, [&](const sqlite::Statement& s) {
    TagMeta t = read_tag(s);
    out.tags.emplace(t.tag_id, std::move(t));
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// A plain byte search is enough: in UTF-8 a whole character never matches in the middle of
// another.
bool contains_any(std::string_view name, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return name.find(w) != name.npos; });
}

// Halves away from zero, to 2 places of a fraction.
double rate_of(std::int64_t count, std::int64_t total) {
  // No trades gives 0 instead of a division by zero. 2 of 3 gives 0.67, and 1 of 8 (12.5 before
  // rounding) gives 0.13.
  if (total <= 0) return 0.0;
  return std::round(static_cast<double>(count) / static_cast<double>(total) * 100.0) / 100.0;
}

using ProfitMap = std::unordered_map<std::int64_t, Decimal>;

// An empty group gives no rate, which keeps "no such trades" apart from a rate of 0. Break-even
// cycles count in the total but not as wins: one win, one loss and one zero give 0.33.
std::optional<double> tag_group_win_rate(const ProfitMap& profits,
                                         const std::unordered_set<std::int64_t>& cycles) {
  if (cycles.empty()) return std::nullopt;
  std::int64_t wins = 0;
  for (std::int64_t id : cycles) {
    auto it = profits.find(id);
    if (it != profits.end() && it->second.signum() > 0) ++wins;
  }
  return rate_of(wins, static_cast<std::int64_t>(cycles.size()));
}

// " strategy " becomes "STRATEGY"; only ASCII letters change case. The result is compared with the
// stored category exactly.
std::optional<std::string> category_filter(const std::optional<std::string>& category) {
  if (!category) return std::nullopt;
  std::string c(trim_unicode_white_space(*category));
  for (char& ch : c) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  if (c.empty() || c == "ALL") return std::nullopt;
  return c;
}

// An entry is created together with its first link, so its cycle set is never empty once the links
// are grouped.
struct TagEntry {
  TagMeta meta;
  bool disciplined = false;
  bool undisciplined = false;
  std::unordered_set<std::int64_t> cycles;
};

// Nets of 300, 100, -100 and 0 give 4 trades, 2 wins, 1 loss, a win rate of 0.5, averages of 200
// and 100, a profit factor of 4, an expectancy of 0.5 * 200 - 0.25 * 100 = 75 and a total of 300.
// The zero adds to neither side but lowers the rate and the expectancy. Overflow is left in
// `steps` for the caller to check.
TagMatrixItem build_item(const TagEntry& tag, const ProfitMap& profits, DecimalSteps& steps) {
  TagMatrixItem item;
  item.tag_id = tag.meta.tag_id;
  item.tag_name = tag.meta.tag_name;
  item.category = tag.meta.category;
  item.color = tag.meta.color;
  item.icon = tag.meta.icon;
  item.total_trades = static_cast<std::int64_t>(tag.cycles.size());
  Decimal pnl, profit, loss, max_profit, max_loss;
  for (std::int64_t id : tag.cycles) {
    auto it = profits.find(id);
    if (it == profits.end()) continue;
    const Decimal& net = it->second;
    steps.add(pnl, net);
    if (net.signum() > 0) {
      ++item.win_trades;
      steps.add(profit, net);
      max_profit = std::max(max_profit, net);
    } else if (net.signum() < 0) {
      ++item.loss_trades;
      steps.add(loss, net.abs());
      // Losses are kept as positive amounts, so the largest loss is a maximum too.
      max_loss = std::max(max_loss, net.abs());
    }
  }
  item.win_rate = rate_of(item.win_trades, item.total_trades);
  item.avg_profit = steps.mean(profit, item.win_trades, 2);
  item.avg_loss = steps.mean(loss, item.loss_trades, 2);
  // Profit without a loss has no divisor, so a fixed factor stands in; with neither, the item's
  // default remains.
  if (loss.signum() > 0)
    item.profit_factor = steps.quotient(profit, loss, 2);
  else if (profit.signum() > 0)
    item.profit_factor = *Decimal::from_parts(999, 1, false);
  // Cannot be zero, because the entry holds at least the cycle of its first link.
  const Decimal trades = Decimal::from_i64(item.total_trades);
  // The shares at the decimal type's full precision, the averages as rounded.
  item.expectancy = steps
                        .checked((Decimal::from_i64(item.win_trades) / trades) * item.avg_profit -
                                 (Decimal::from_i64(item.loss_trades) / trades) * item.avg_loss)
                        .round_dp(2);
  // The sums are rounded only here, after the last addition, so rounding errors do not build up.
  item.total_pnl = pnl.round_dp(2);
  item.total_profit = profit.round_dp(2);
  item.total_loss = loss.round_dp(2);
  item.max_profit = max_profit.round_dp(2);
  item.max_loss = max_loss.round_dp(2);
  return item;
}

}  // namespace

Result<TagMatrixReport> compute_tag_matrix(const DbPool& pool, const std::optional<AnalysisQuery>& query,
                                           const std::optional<std::string>& category) {
  auto bounds = checked_query_days(query);
  if (!bounds) return fail(std::move(bounds.error()));
  auto loaded =
      read_snapshot(pool, [&](sqlite::Connection& conn) { return read_cycles_and_links(conn, *bounds); });
  if (!loaded) return fail(std::move(loaded.error()));

  ProfitMap profits;
  profits.reserve(loaded->set.cycles.size());
  for (const auto& c : loaded->set.cycles) profits.emplace(c.cycle_id, c.net_profit);

  // By tag id: the order in which equal items stay.
  std::map<std::int64_t, TagEntry> tags;
  // Sets of cycles across tags: a cycle with two disciplined tags counts once in `disciplined`,
  // while one carrying a disciplined and an impulsive tag enters both groups.
  std::unordered_set<std::int64_t> tagged, disciplined, undisciplined;
  for (const TagLink& link : loaded->links) {
    auto [it, added] = tags.try_emplace(link.tag_id);
    TagEntry& tag = it->second;
    // The name is searched once per tag, on its first link; later links reuse the flags.
    if (added) {
      tag.meta = loaded->tags[link.tag_id];  // the join guarantees the tag exists
      tag.disciplined = contains_any(tag.meta.tag_name, kDisciplineWords);
      tag.undisciplined = contains_any(tag.meta.tag_name, kImpulseWords);
    }
    tag.cycles.insert(link.cycle_id);
    tagged.insert(link.cycle_id);
    if (tag.disciplined) disciplined.insert(link.cycle_id);
    if (tag.undisciplined) undisciplined.insert(link.cycle_id);
  }

  // Applied only after the sets above are filled. Dropping links by category earlier would change
  // the win rates and the tagged count.
  const auto filter = category_filter(category);
  DecimalSteps steps;
  TagMatrixReport report;
  for (const auto& [id, tag] : tags) {
    if (filter && tag.meta.category != *filter) continue;
    report.items.push_back(build_item(tag, profits, steps));
  }
  // Must come before the sort and the summary, which would otherwise work on results of a failed
  // sum.
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  // The sort has to be stable: items equal in expectancy and total keep the ascending tag id order
  // they were built in.
  std::stable_sort(report.items.begin(), report.items.end(),
                   [](const TagMatrixItem& a, const TagMatrixItem& b) {
                     if (a.expectancy != b.expectancy) return a.expectancy > b.expectancy;
                     return a.total_pnl > b.total_pnl;
                   });

  TagMatrixSummary& s = report.summary;
  // The items are sorted by now, so the first STRATEGY item has the highest expectancy and the
  // last one the lowest. With a single strategy both pointers name it. They point into
  // report.items, which must not change while they are in use.
  const TagMatrixItem* first_strategy = nullptr;
  const TagMatrixItem* last_strategy = nullptr;
  for (const auto& item : report.items) {
    if (item.category != "STRATEGY") continue;
    if (first_strategy == nullptr) first_strategy = &item;
    last_strategy = &item;
  }
  if (first_strategy != nullptr) s.best_strategy = first_strategy->tag_name;
  // The lowest strategy is named as worst only if it lost money in total; otherwise the field
  // stays unset.
  if (last_strategy != nullptr && last_strategy->total_pnl.signum() < 0)
    s.worst_strategy = last_strategy->tag_name;
  // Unlike the strategies, these two are picked by total profit and from all items that passed the
  // category filter. A top that is not positive or a bottom that is not negative is left out.
  const auto [top, bottom] = best_and_worst(
      report.items, [](const TagMatrixItem&) { return true; },
      [](const TagMatrixItem& i) { return i.total_pnl; });
  if (top != nullptr && top->total_pnl.signum() > 0) s.top_profitable_tag = top->tag_name;
  if (bottom != nullptr && bottom->total_pnl.signum() < 0) s.biggest_loss_tag = bottom->tag_name;
  s.disciplined_win_rate = tag_group_win_rate(profits, disciplined);
  s.undisciplined_win_rate = tag_group_win_rate(profits, undisciplined);
  s.total_tagged_trades = static_cast<std::int64_t>(tagged.size());
  return report;
}

}  // namespace vorlane
