#include "services/asset_series/multi_account_breakdown.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "services/analysis_dates.hpp"
#include "services/ledger/transaction_query.hpp"

namespace vorlane {

namespace {

// The rows in the file's own order; they are put in date order here. Read along the
// (date, platform_id) index instead, each row cost a seek into the table for its
// figures, and SQLite's sort of every date's rows by profit came on top. The names are
// read once from the few platforms rather than joined to every row.
constexpr std::string_view kBreakdownSelect =
    "SELECT date, platform_id, daily_profit, daily_return_rate, total_asset FROM daily_pnl WHERE "
    "typeof(platform_id) = 'integer'";
constexpr std::string_view kUnknownPlatform = "未知账户";

Decimal decimal_or_zero(std::string_view text) {
  auto d = Decimal::parse(text);
  return d ? *d : Decimal();
}

Result<std::unordered_map<std::int64_t, std::string>> platform_names(sqlite::Connection& conn) {
  auto stmt = conn.prepare("SELECT id, name FROM platforms");
  if (!stmt) return fail(std::move(stmt.error()));
  std::unordered_map<std::int64_t, std::string> names;
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) return names;
    names.emplace(stmt->column_i64(0), std::string(stmt->column_text(1)));
  }
}

// The stored texts of every row, one after another in one buffer, and a small entry
// per row pointing at them: years of rows held without an allocation each.
class StoredRows {
 public:
  enum Text { kDate, kProfit, kRate, kAsset };

  void add(std::int64_t platform_id, std::array<std::string_view, 4> texts) {
    Entry e{platform_id, texts_.size(), {}};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      e.lengths[i] = texts[i].size();
      texts_.append(texts[i]);
    }
    entries_.push_back(e);
  }
  // By date, then platform.
  void sort() {
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
      if (const int c = text(a, kDate).compare(text(b, kDate)); c != 0) return c < 0;
      return a.platform_id < b.platform_id;
    });
  }
  std::size_t size() const { return entries_.size(); }
  std::int64_t platform_id(std::size_t row) const { return entries_[row].platform_id; }
  std::string_view text(std::size_t row, Text which) const { return text(entries_[row], which); }

 private:
  struct Entry {
    std::int64_t platform_id;
    std::size_t at;
    std::array<std::size_t, 4> lengths;
  };
  std::string_view text(const Entry& e, Text which) const {
    std::size_t at = e.at;
    for (int i = 0; i < which; ++i) at += e.lengths[static_cast<std::size_t>(i)];
    return std::string_view(texts_).substr(at, e.lengths[static_cast<std::size_t>(which)]);
  }
  std::string texts_;
  std::vector<Entry> entries_;
};

Result<StoredRows> read_rows_in_date_order(sqlite::Connection& conn, const QueryDayBounds& bounds) {
  FilteredSelect select(kBreakdownSelect);
  if (bounds.start_day) select.append(" AND date >= ", *bounds.start_day);
  if (bounds.end_day) select.append(" AND date <= ", *bounds.end_day);
  auto stmt = select.prepare(conn);
  if (!stmt) return fail(std::move(stmt.error()));
  StoredRows rows;
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) break;
    rows.add(stmt->column_i64(1),
             {stmt->column_text(0), stmt->column_text(2), stmt->column_text(3), stmt->column_text(4)});
  }
  rows.sort();
  return rows;
}

// Hands every date's finished entry to on_day, in ascending date order: its accounts by
// rounded profit, highest first, ties by the stored profit texts (descending) and then
// the lower platform id, and its totals from the unrounded profit sum. One entry is
// filled and handed on at a time, so a reply of years of days is written as it is made,
// without a record of every day held beside its text.
template <class OnDay>
Status for_each_day(sqlite::Connection& conn, const QueryDayBounds& bounds, OnDay&& on_day) {
  auto names = platform_names(conn);
  if (!names) return fail(std::move(names.error()));
  auto rows = read_rows_in_date_order(conn, bounds);
  if (!rows) return fail(std::move(rows.error()));
  BreakdownDay day;
  struct Ranked {
    BreakdownAccount account;
    std::string_view profit_text;
  };
  std::vector<Ranked> ranked;
  for (std::size_t begin = 0, end = 0; begin < rows->size(); begin = end) {
    const std::string_view date = rows->text(begin, StoredRows::kDate);
    ranked.clear();
    Decimal profit_sum;  // unrounded
    Decimal asset_sum;   // of the rounded assets
    for (end = begin; end < rows->size() && rows->text(end, StoredRows::kDate) == date; ++end) {
      const std::string_view profit_text = rows->text(end, StoredRows::kProfit);
      const Decimal profit = decimal_or_zero(profit_text);
      const std::int64_t platform_id = rows->platform_id(end);
      const auto name = names->find(platform_id);
      ranked.push_back(Ranked{
          BreakdownAccount{platform_id, name == names->end() ? std::string(kUnknownPlatform) : name->second,
                           profit.round_dp(2), decimal_or_zero(rows->text(end, StoredRows::kRate)).round_dp(4),
                           decimal_or_zero(rows->text(end, StoredRows::kAsset)).round_dp(2)},
          profit_text});
      auto sum = profit_sum + profit;
      auto assets = asset_sum + ranked.back().account.total_asset;
      if (!sum || !assets) return fail(AppError::analysis((!sum ? sum.error() : assets.error()).message));
      profit_sum = *sum;
      asset_sum = *assets;
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      if (a.account.daily_profit != b.account.daily_profit) return a.account.daily_profit > b.account.daily_profit;
      return a.profit_text > b.profit_text;
    });
    day.date.assign(date);
    day.accounts.clear();
    for (Ranked& r : ranked) day.accounts.push_back(std::move(r.account));
    day.total_profit = profit_sum.round_dp(2);
    day.total_return_rate = Decimal();
    if (!asset_sum.is_zero()) {
      if (auto rate = profit_sum / asset_sum) day.total_return_rate = rate->round_dp(4);
    }
    on_day(day);
  }
  return {};
}

// The rows the read will hand on, to size the reply's text before it is written.
Result<std::int64_t> row_count(sqlite::Connection& conn, const QueryDayBounds& bounds) {
  FilteredSelect select("SELECT COUNT(*) FROM daily_pnl WHERE typeof(platform_id) = 'integer'");
  if (bounds.start_day) select.append(" AND date >= ", *bounds.start_day);
  if (bounds.end_day) select.append(" AND date <= ", *bounds.end_day);
  auto stmt = select.prepare(conn);
  if (!stmt) return fail(std::move(stmt.error()));
  auto step = stmt->step();
  if (!step) return fail(std::move(step.error()));
  return stmt->column_i64(0);
}

}  // namespace

Result<std::vector<BreakdownDay>> get_daily_pnl_multi_account_breakdown(const DbPool& pool,
                                                                        const std::optional<AnalysisQuery>& query) {
  auto bounds = checked_query_days(query);
  if (!bounds) return fail(std::move(bounds.error()));
  std::vector<BreakdownDay> days;
  auto read = pool.with_connection([&](sqlite::Connection& conn) {
    return for_each_day(conn, *bounds, [&](const BreakdownDay& day) { days.push_back(day); });
  });
  if (!read) return fail(std::move(read.error()));
  return days;
}

Result<RawJson> daily_pnl_breakdown_json(const DbPool& pool, const std::optional<AnalysisQuery>& query) {
  auto bounds = checked_query_days(query);
  if (!bounds) return fail(std::move(bounds.error()));
  JsonOut out;
  out.begin_array();
  auto read = pool.with_connection([&](sqlite::Connection& conn) -> Status {
    auto rows = row_count(conn, *bounds);
    if (!rows) return fail(std::move(rows.error()));
    bool sized = false;
    return for_each_day(conn, *bounds, [&](const BreakdownDay& day) {
      write_json(out, day);
      if (sized) return;
      // The first day's text sizes the room for every row, with an eighth to spare:
      // written by doubling, megabytes of text were copied a dozen times on the way.
      sized = true;
      const auto each = static_cast<std::int64_t>(out.text().size() / std::max<std::size_t>(day.accounts.size(), 1));
      const auto rest = static_cast<std::size_t>(std::max<std::int64_t>(*rows - static_cast<std::int64_t>(day.accounts.size()), 0) * each);
      out.reserve(out.text().size() + rest + rest / 8 + 2);
    });
  });
  if (!read) return fail(std::move(read.error()));
  out.end_array();
  return RawJson{out.take()};
}

}  // namespace vorlane
