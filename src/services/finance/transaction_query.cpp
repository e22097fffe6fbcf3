/*
 * Builds one SELECT from the filters that are present and reads its rows. Conditions are added
 * first, then ORDER BY and LIMIT, as SQL requires, and a connection is taken only once every check
 * has passed. The LEFT JOIN brings in the category's name for the keyword search while keeping
 * records that have no category.
 */
#include "services/finance/transaction_query.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "db/row.hpp"
#include "db/unicode_text.hpp"
#include "services/finance/categories.hpp"
#include "services/ledger/transaction_query.hpp"

namespace vorlane {

namespace {

// Only A to Z of the text are folded, so the second argument must already be in lower case.
bool equals_ascii_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The result is one of two fixed words, which lets the caller format it into the SQL text; a sort
// direction cannot be a bound value.
Result<std::string_view> sort_direction(const std::optional<std::string>& sort_order) {
  if (!sort_order) return "DESC";
  const std::string_view trimmed = trim_unicode_white_space(*sort_order);
  if (trimmed.empty() || equals_ascii_ignoring_case(trimmed, "desc")) return "DESC";
  if (equals_ascii_ignoring_case(trimmed, "asc")) return "ASC";
  return fail(AppError::invalid_argument("排序仅支持 asc 或 desc"));
}

}  // namespace

Result<std::vector<FinanceTransaction>> query_finance_transactions(
    const DbPool& pool, const std::optional<FinanceTransactionQuery>& query) {
  const FinanceTransactionQuery q = query.value_or(FinanceTransactionQuery{});
  FilteredSelect select(
      "SELECT ft.id, ft.txn_type, ft.direction, ft.amount, ft.category_id, ft.occurred_at, ft.note, ft.tags "
      "FROM finance_transactions ft LEFT JOIN finance_categories fc ON fc.id = ft.category_id");
  if (q.category_id) select.where("ft.category_id = ", *q.category_id);
  if (q.txn_type) {
    auto type = parse_finance_type(*q.txn_type);
    if (!type) return fail(std::move(type.error()));
    select.where("ft.txn_type = ", std::string(finance_type_text(*type)));
  }
  if (q.keyword) {
    const std::string_view keyword = trim_unicode_white_space(*q.keyword);
    if (!keyword.empty()) {
      const std::string pattern = fmt::format("%{}%", keyword);
      // The parentheses matter: AND binds tighter than OR, so without them a match on the
      // category's name would let a record past the other filters.
      select.where("(COALESCE(ft.note, '') LIKE ", pattern);
      select.append(" OR COALESCE(fc.name, '') LIKE ", pattern);
      select.append(")");
    }
  }
  if (q.year) {
    if (*q.year < 2000 || *q.year > 9999) return fail(AppError::invalid_argument("年份超出允许范围"));
    select.where("substr(ft.occurred_at, 1, 4) = ", fmt::format("{:04}", *q.year));
  }
  if (q.month) {
    if (*q.month < 1 || *q.month > 12) return fail(AppError::invalid_argument("月份必须在 1 到 12 之间"));
    // Padding is needed because characters are compared: month 3 becomes "03", as in "2024-03-05".
    select.where("substr(ft.occurred_at, 6, 2) = ", fmt::format("{:02}", *q.month));
  }
  auto direction = sort_direction(q.sort_order);
  if (!direction) return fail(std::move(direction.error()));
  // The direction is used for both columns. With the id as tie-breaker the order is total, so a
  // LIMIT cuts at a definite record.
  select.append(fmt::format(" ORDER BY ft.occurred_at {0}, ft.id {0}", *direction));
  if (q.limit) {
    if (*q.limit < 1) return fail(AppError::invalid_argument("limit 必须大于 0"));
    select.append(" LIMIT ", *q.limit);
  }

  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<FinanceTransaction>> {
    auto stmt = select.prepare(conn);
    if (!stmt) return fail(std::move(stmt.error()));
    return read_rows<FinanceTransaction>(*stmt);
  });
}

}  // namespace vorlane
