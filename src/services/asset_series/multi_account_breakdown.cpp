#include "services/asset_series/multi_account_breakdown.hpp"

#include <algorithm>
#include <string_view>

#include "services/analysis_dates.hpp"
#include "services/ledger/transaction_query.hpp"

namespace vorlane {

namespace {

constexpr std::string_view kBreakdownSelect =
    "SELECT dp.date, dp.platform_id, COALESCE(p.name, '未知账户') as platform_name, dp.daily_profit, "
    "dp.daily_return_rate, dp.total_asset FROM daily_pnl dp LEFT JOIN platforms p ON dp.platform_id = p.id "
    "WHERE 1=1";

Decimal decimal_or_zero(std::string_view text) {
  auto d = Decimal::parse(text);
  return d ? *d : Decimal();
}

struct DayGroup {
  BreakdownDay day;
  Decimal profit_sum;  // unrounded
};

Result<std::vector<DayGroup>> read_groups(sqlite::Connection& conn, const QueryDayBounds& bounds) {
  FilteredSelect select(kBreakdownSelect);
  if (bounds.start_day) select.append(" AND dp.date >= ", *bounds.start_day);
  if (bounds.end_day) select.append(" AND dp.date <= ", *bounds.end_day);
  select.append(" ORDER BY dp.date ASC, dp.daily_profit DESC");
  auto stmt = select.prepare(conn);
  if (!stmt) return fail(std::move(stmt.error()));
  std::vector<DayGroup> groups;
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) break;
    if (stmt->column_type(1) != sqlite::ColumnType::Integer) continue;
    const std::string_view date = stmt->column_text(0);
    if (groups.empty() || groups.back().day.date != date) {
      // The accounts of one day are mostly those of the day before.
      const std::size_t accounts = groups.empty() ? 0 : groups.back().day.accounts.size();
      groups.push_back(DayGroup{{std::string(date), {}, {}, {}}, {}});
      groups.back().day.accounts.reserve(accounts);
    }
    DayGroup& group = groups.back();
    const Decimal profit = decimal_or_zero(stmt->column_text(3));
    auto sum = group.profit_sum + profit;
    if (!sum) return fail(AppError::analysis(sum.error().message));
    group.profit_sum = *sum;
    group.day.accounts.push_back(BreakdownAccount{stmt->column_i64(1), std::string(stmt->column_text(2)),
                                                  profit.round_dp(2),
                                                  decimal_or_zero(stmt->column_text(4)).round_dp(4),
                                                  decimal_or_zero(stmt->column_text(5)).round_dp(2)});
  }
  return groups;
}

}  // namespace

Result<std::vector<BreakdownDay>> get_daily_pnl_multi_account_breakdown(const DbPool& pool,
                                                                        const std::optional<AnalysisQuery>& query) {
  auto bounds = checked_query_days(query);
  if (!bounds) return fail(std::move(bounds.error()));
  auto groups = pool.with_connection([&](sqlite::Connection& conn) { return read_groups(conn, *bounds); });
  if (!groups) return fail(std::move(groups.error()));

  std::vector<BreakdownDay> days;
  days.reserve(groups->size());
  for (auto& group : *groups) {
    auto& accounts = group.day.accounts;
    std::stable_sort(accounts.begin(), accounts.end(), [](const BreakdownAccount& a, const BreakdownAccount& b) {
      return a.daily_profit > b.daily_profit;
    });
    Decimal asset_sum;
    for (const auto& account : accounts) {
      auto sum = asset_sum + account.total_asset;
      if (!sum) return fail(AppError::analysis(sum.error().message));
      asset_sum = *sum;
    }
    group.day.total_profit = group.profit_sum.round_dp(2);
    if (!asset_sum.is_zero()) {
      if (auto rate = group.profit_sum / asset_sum) group.day.total_return_rate = rate->round_dp(4);
    }
    days.push_back(std::move(group.day));
  }
  return days;
}

}  // namespace vorlane
