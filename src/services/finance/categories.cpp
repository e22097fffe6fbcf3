/*
 * Reads and changes the rows of finance_categories. Input texts are first brought to their stored
 * form by category_name and parse_finance_type, then the row is written and read back through
 * load_finance_category, so a reply shows what the table holds rather than what was asked for. The
 * default flag moves between rows in apply_default_category, which an update also goes through
 * when the row it wrote carries the flag. Failures travel as Result values, and returning one from
 * a transaction's callback ends the work at that step.
 */
#include "services/finance/categories.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "db/row.hpp"
#include "db/unicode_text.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/value_checks.hpp"

namespace vorlane {

namespace {

using ledger_sql::prepare_bound;
using ledger_sql::run_bound;

// The alias gives the type column the name of the FinanceCategory field it fills. Callers append
// their own WHERE or ORDER BY, so the text must stay free of both.
constexpr std::string_view kSelectCategory =
    "SELECT id, parent_id, name, type as category_type, sort_order, icon, is_active, is_default "
    "FROM finance_categories";

// The length is checked after trimming, so blanks around the name do not count towards
// kMaxNameChars, and a name of blanks only is refused as empty.
Result<std::string> category_name(std::string_view raw) {
  std::string name(trim_unicode_white_space(raw));
  if (name.empty()) return fail(AppError::invalid_argument("分类名称不能为空"));
  if (auto ok = refuse_if(text_length_problem("分类名称", std::string_view(name), kMaxNameChars)); !ok) {
    return fail(std::move(ok.error()));
  }
  return name;
}

// The integer in the first column of the first row; none for no row or NULL.
template <class Arg>
Result<std::optional<std::int64_t>> scalar_i64(sqlite::Connection& conn, std::string_view sql,
                                               const Arg& arg) {
  auto stmt = prepare_bound(conn, sql, arg);
  if (!stmt) return fail(std::move(stmt.error()));
  auto step = stmt->step();
  if (!step) return fail(std::move(step.error()));
  // Both tests are needed: MAX over no rows still yields one row, holding NULL, so an empty type
  // arrives here as Null and not as Done.
  if (*step == sqlite::Step::Done || stmt->column_type(0) == sqlite::ColumnType::Null) return std::nullopt;
  return stmt->column_i64(0);
}

// The statement must be a count taking the id as its one parameter; any count above 0 answers
// true.
Result<bool> any_row_with_id(sqlite::Connection& conn, std::string_view sql, std::int64_t id) {
  auto count = scalar_i64(conn, sql, id);
  if (!count) return fail(std::move(count.error()));
  return count->value_or(0) > 0;
}

// The position after the last of the type, inactive categories included; 0 in an empty type.
Result<std::int64_t> next_sort_order(sqlite::Connection& conn, std::string_view type) {
  auto max = scalar_i64(conn, "SELECT MAX(sort_order) FROM finance_categories WHERE type = ?", type);
  if (!max) return fail(std::move(max.error()));
  // Gaps are not filled: positions 0, 1 and 5 give 6.
  if (!*max) return 0;
  // Adding 1 to the largest 64-bit value would be signed overflow, which is undefined, so it is
  // refused before the addition.
  if (**max == std::numeric_limits<std::int64_t>::max())
    return fail(AppError::db("sort_order has no successor"));
  return **max + 1;
}

}  // namespace

// Expense leaves the switch for the final return, which also gives a text to a value outside the
// three enumerators.
std::string_view finance_type_text(FinanceCategoryType type) {
  switch (type) {
    case FinanceCategoryType::Income:
      return "INCOME";
    case FinanceCategoryType::Transfer:
      return "TRANSFER";
    case FinanceCategoryType::Expense:
      break;
  }
  return "EXPENSE";
}

// Callers store finance_type_text of the result and not the text they were given, so " income "
// ends up in the table as "INCOME".
Result<FinanceCategoryType> parse_finance_type(std::string_view text) {
  const std::string upper = to_unicode_upper(trim_unicode_white_space(text));
  if (upper == "EXPENSE") return FinanceCategoryType::Expense;
  if (upper == "INCOME") return FinanceCategoryType::Income;
  if (upper == "TRANSFER") return FinanceCategoryType::Transfer;
  return fail(AppError::invalid_argument("不支持的理财类型"));
}

// The row is a Result around an optional, so a failed read and a missing row are told apart: the
// first passes its own error on, the second becomes NotFound.
Result<FinanceCategory> load_finance_category(sqlite::Connection& conn, std::int64_t id) {
  auto stmt = prepare_bound(conn, std::string(kSelectCategory) + " WHERE id = ?", id);
  if (!stmt) return fail(std::move(stmt.error()));
  auto row = read_first_row<FinanceCategory>(*stmt);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(AppError::not_found(fmt::format("分类 {}", id)));
  return std::move(**row);
}

Result<FinanceCategory> load_finance_category(const DbPool& pool, std::int64_t id) {
  return pool.with_connection([&](sqlite::Connection& conn) { return load_finance_category(conn, id); });
}

// The caller must hold a transaction around this, because between the two updates the type has no
// default at all. The checks for a missing or inactive category come before the first write.
Result<FinanceCategory> apply_default_category(sqlite::Connection& conn, std::int64_t id) {
  auto category = load_finance_category(conn, id);
  if (!category) return category;
  if (!category->is_active) return fail(AppError::invalid_argument("停用分类不能设为默认"));
  // Clearing comes first and covers the whole type, the chosen row included; in the reverse order
  // it would wipe the flag just set.
  if (auto cleared = run_bound(conn, "UPDATE finance_categories SET is_default = 0 WHERE type = ?",
                               category->category_type);
      !cleared) {
    return fail(std::move(cleared.error()));
  }
  if (auto set = run_bound(conn, "UPDATE finance_categories SET is_default = 1 WHERE id = ?", id); !set) {
    return fail(std::move(set.error()));
  }
  // The row read at the top predates both updates, so its flag may be stale and the category is
  // loaded again.
  return load_finance_category(conn, id);
}

Result<FinanceCategory> apply_default_category(const DbPool& pool, std::int64_t id) {
  return pool.transaction([&](sqlite::Connection& conn) { return apply_default_category(conn, id); });
}

Result<std::vector<FinanceCategory>> list_finance_categories(const DbPool& pool) {
  return pool.with_connection([](sqlite::Connection& conn) -> Result<std::vector<FinanceCategory>> {
    // Positions given by callers may repeat; the id makes the order of such rows definite.
    auto stmt = conn.prepare(std::string(kSelectCategory) + " ORDER BY sort_order, id");
    if (!stmt) return fail(std::move(stmt.error()));
    return read_rows<FinanceCategory>(*stmt);
  });
}

// Name and type are checked before the transaction opens, so bad input never takes the write lock.
// With both wrong, the name's error is the one reported.
Result<FinanceCategory> create_finance_category(const DbPool& pool, const CreateFinanceCategoryInput& input) {
  auto name = category_name(input.name);
  if (!name) return fail(std::move(name.error()));
  auto type = parse_finance_type(input.category_type);
  if (!type) return fail(std::move(type.error()));
  const std::string_view type_text = finance_type_text(*type);

  return pool.transaction([&](sqlite::Connection& conn) -> Result<FinanceCategory> {
    std::int64_t sort_order = 0;
    // A position given by the caller is stored as it is, even if another category has it. Only a
    // missing one is computed, on the connection that then inserts it.
    if (input.sort_order) {
      sort_order = *input.sort_order;
    } else {
      auto next = next_sort_order(conn, type_text);
      if (!next) return fail(std::move(next.error()));
      sort_order = *next;
    }
    // A new category never starts as the default, and one without is_active starts active.
    if (auto inserted = run_bound(conn,
                                  "INSERT INTO finance_categories (parent_id, name, type, sort_order, icon, "
                                  "is_active, is_default) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                  input.parent_id, *name, type_text, sort_order, input.icon,
                                  input.is_active.value_or(true), false);
        !inserted) {
      return fail(std::move(inserted.error()));
    }
    // The rowid belongs to this connection, so it has to be read here before another insert runs
    // on it.
    return load_finance_category(conn, conn.last_insert_rowid());
  });
}

// Fields absent from the input keep their stored values: they are laid over a copy of the stored
// row, and the whole row is written back.
Result<FinanceCategory> update_finance_category(const DbPool& pool, const UpdateFinanceCategoryInput& input) {
  return pool.transaction([&](sqlite::Connection& conn) -> Result<FinanceCategory> {
    auto stored = load_finance_category(conn, input.id);
    if (!stored) return stored;
    FinanceCategory merged = *stored;
    if (input.parent_id) merged.parent_id = input.parent_id;
    if (input.name) {
      auto name = category_name(*input.name);
      if (!name) return fail(std::move(name.error()));
      merged.name = std::move(*name);
    }
    if (input.category_type) {
      auto type = parse_finance_type(*input.category_type);
      if (!type) return fail(std::move(type.error()));
      merged.category_type = std::string(finance_type_text(*type));
    }
    if (input.sort_order) merged.sort_order = *input.sort_order;
    if (input.icon) merged.icon = input.icon;
    if (input.is_active) {
      // Together with the refusal of inactive rows in apply_default_category, this keeps an update
      // from leaving a default category inactive.
      if (!*input.is_active && stored->is_default) {
        return fail(AppError::invalid_argument("默认分类不能直接停用，请先设置其他默认分类"));
      }
      merged.is_active = *input.is_active;
    }
    // This write must come before apply_default_category, which reads the type from the table to
    // know whose flags to clear. When the EXPENSE default is changed to INCOME, the row is first
    // stored as INCOME with its flag, then the INCOME flags are cleared and this row's is set
    // again; EXPENSE is left without a default.
    if (auto written =
            run_bound(conn,
                      "UPDATE finance_categories SET parent_id = ?, name = ?, type = ?, sort_order = ?, "
                      "icon = ?, is_active = ?, is_default = ? WHERE id = ?",
                      merged.parent_id, merged.name, merged.category_type, merged.sort_order, merged.icon,
                      merged.is_active, merged.is_default, input.id);
        !written) {
      return fail(std::move(written.error()));
    }
    // A default keeps its flag under a new type, where it takes over from that type's default.
    if (merged.is_default) return apply_default_category(conn, input.id);
    return load_finance_category(conn, input.id);
  });
}

// Both counts run in the transaction of the DELETE, so no child or record can appear between the
// check and the removal. Children are looked at first, so their message wins when both exist.
Status delete_finance_category(const DbPool& pool, std::int64_t id) {
  return pool.transaction([&](sqlite::Connection& conn) -> Status {
    auto children = any_row_with_id(conn, "SELECT COUNT(1) FROM finance_categories WHERE parent_id = ?", id);
    if (!children) return fail(std::move(children.error()));
    if (*children) return fail(AppError::refused("该分类下仍有子分类，无法删除"));
    auto records =
        any_row_with_id(conn, "SELECT COUNT(1) FROM finance_transactions WHERE category_id = ?", id);
    if (!records) return fail(std::move(records.error()));
    if (*records) return fail(AppError::refused("该分类已被流水使用，无法删除"));
    return run_bound(conn, "DELETE FROM finance_categories WHERE id = ?", id);
  });
}

}  // namespace vorlane
