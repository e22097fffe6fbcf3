/*
 * Turns the finance records a query selects into the dashboard's figures. Each amount is added to
 * the overall total, to its day's total and, for an expense, to the total of its category's label;
 * rounding waits until all records are in. The sums go through add_to, so a single overflow ends
 * the whole call with an error instead of a partial dashboard.
 */
#include "services/finance/dashboard.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/row.hpp"
#include "services/finance/transaction_query.hpp"

namespace vorlane {

namespace {

constexpr std::string_view kUncategorised = "未分类";

// The sum changes only when the addition succeeds.
Status add_to(Decimal& sum, const Decimal& amount) {
  auto next = sum.add(amount);
  if (!next) return fail(AppError::invalid_argument("金额合计超出范围"));
  sum = *next;
  return {};
}

Result<std::unordered_map<std::int64_t, std::string>> category_names(const DbPool& pool) {
  return pool.with_connection(
      [](sqlite::Connection& conn) -> Result<std::unordered_map<std::int64_t, std::string>> {
        auto stmt = conn.prepare(
            "SELECT id, parent_id, name, type as category_type, sort_order, icon, is_active, is_default "
            "FROM finance_categories");
        if (!stmt) return fail(std::move(stmt.error()));
        auto rows = read_rows<FinanceCategory>(*stmt);
        if (!rows) return fail(std::move(rows.error()));
        std::unordered_map<std::int64_t, std::string> names;
        names.reserve(rows->size());
        // The names can be moved out because the rows are dropped on return.
        for (auto& row : *rows) names.emplace(row.id, std::move(row.name));
        return names;
      });
}

struct DaySums {
  Decimal income;
  Decimal expense;
};

}  // namespace

Result<FinanceDashboard> finance_dashboard(const DbPool& pool,
                                           const std::optional<FinanceTransactionQuery>& query) {
  auto records = query_finance_transactions(pool, query);
  if (!records) return fail(std::move(records.error()));
  auto names = category_names(pool);
  if (!names) return fail(std::move(names.error()));

  Decimal income;
  Decimal expense;
  std::vector<FinanceCategoryExpense> by_label;  // in order of first appearance
  std::unordered_map<std::string_view, std::size_t> label_index;
  // The map keeps the days in ascending text order, so the trend runs forward even when the
  // records come newest first. std::less<> lets find take a string_view without building a string.
  std::map<std::string, DaySums, std::less<>> days;

  for (const FinanceTransaction& record : *records) {
    const bool is_expense = record.txn_type == "EXPENSE";
    // Skipping happens before the day is entered, so a day with nothing but transfers does not
    // appear in the trend.
    if (!is_expense && record.txn_type != "INCOME") continue;
    const std::string_view time = record.occurred_at;
    // "2024-03-05 10:20:30" gives "2024-03-05"; without a blank, find returns npos and the whole
    // text is the day.
    const std::string_view date = time.substr(0, time.find(' '));
    auto day = days.find(date);
    if (day == days.end()) day = days.emplace(std::string(date), DaySums{}).first;

    if (!is_expense) {
      if (auto s = add_to(income, record.amount); !s) return fail(std::move(s.error()));
      if (auto s = add_to(day->second.income, record.amount); !s) return fail(std::move(s.error()));
      continue;
    }
    if (auto s = add_to(expense, record.amount); !s) return fail(std::move(s.error()));
    if (auto s = add_to(day->second.expense, record.amount); !s) return fail(std::move(s.error()));
    // A category that really bears this name shares the entry.
    std::string_view label = kUncategorised;
    if (record.category_id) {
      if (auto named = names->find(*record.category_id); named != names->end()) label = named->second;
    }
    auto at = label_index.find(label);
    // The map holds positions and not pointers, since by_label may move its elements as it grows.
    if (at == label_index.end()) {
      by_label.push_back(FinanceCategoryExpense{std::string(label), Decimal()});
      // The key views the map of names or the constant, both alive until the end.
      at = label_index.emplace(label, by_label.size() - 1).first;
    }
    if (auto s = add_to(by_label[at->second].value, record.amount); !s) return fail(std::move(s.error()));
  }

  // Subtracting rounded figures could differ: income 1.004 and expense 0.006 show as 1.00 and
  // 0.01, while the balance 0.998 shows as 1.00 and not 0.99.
  auto balance = income.sub(expense);
  if (!balance) return fail(AppError::invalid_argument("金额合计超出范围"));

  FinanceDashboard out;
  out.summary = FinanceSummary{income.round_dp(2), expense.round_dp(2), balance->round_dp(2)};
  // Rounding comes before sorting, so 5.001 and 5.004 tie at 5.00, and the stable sort keeps them
  // in order of first appearance.
  for (auto& entry : by_label) entry.value = entry.value.round_dp(2);
  std::stable_sort(
      by_label.begin(), by_label.end(),
      [](const FinanceCategoryExpense& a, const FinanceCategoryExpense& b) { return a.value > b.value; });
  out.expense_by_category = std::move(by_label);
  out.daily_trend.reserve(days.size());
  for (auto& [date, sums] : days) {
    out.daily_trend.push_back(FinanceDailyTrend{date, sums.income.round_dp(2), sums.expense.round_dp(2)});
  }
  return out;
}

}  // namespace vorlane
