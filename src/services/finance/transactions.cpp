/*
 * Creates, rewrites and deletes finance records. Both writes pass their input through
 * normalize_finance_transaction_input, which checks it and brings it to its stored form, and then
 * return the row as load_finance_transaction reads it back. The form of a time is checked apart
 * from that, by check_finance_time, because an update also sends the stored time through the
 * normaliser.
 */
#include "services/finance/transactions.hpp"

#include <fmt/format.h>

#include <utility>

#include "db/row.hpp"
#include "db/unicode_text.hpp"
#include "services/finance/categories.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/value_checks.hpp"

namespace vorlane {

namespace {

using ledger_sql::prepare_bound;
using ledger_sql::run_bound;

// Trimmed; none when absent or blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// On success the optional always holds a value; " in " gives "IN". The type matches the record's
// direction field, which is empty for the other types.
Result<std::optional<std::string>> transfer_direction(const std::optional<std::string>& direction) {
  const auto trimmed = trimmed_or_none(direction);
  if (!trimmed) return fail(AppError::invalid_argument("转账流水必须指定方向"));
  const std::string upper = to_unicode_upper(*trimmed);
  if (upper != "IN" && upper != "OUT") return fail(AppError::invalid_argument("转账方向仅支持 IN 或 OUT"));
  return upper;
}

}  // namespace

// Checks run in the order type, amount, direction, category, note length, tag length, and the
// first failure is returned. The category is read on the caller's connection, so inside a
// transaction it cannot change before the record is written. The form of occurred_at is not
// checked here; callers use check_finance_time for a time they were given.
Result<NormalizedFinanceTransaction> normalize_finance_transaction_input(
    sqlite::Connection& conn, const Clock& clock, const CreateFinanceTransactionInput& input) {
  NormalizedFinanceTransaction out;
  auto type = parse_finance_type(input.txn_type);
  if (!type) return fail(std::move(type.error()));
  out.txn_type = std::string(finance_type_text(*type));

  // Amounts are stored positive; whether money came or went is told by the type and, for
  // transfers, the direction.
  if (input.amount.signum() <= 0) return fail(AppError::invalid_argument("金额必须大于 0"));
  if (auto ok = refuse_if(money_problem("金额", input.amount)); !ok) return fail(std::move(ok.error()));
  out.amount = input.amount;

  // For income and expense a direction in the input is ignored and none is stored.
  if (*type == FinanceCategoryType::Transfer) {
    auto direction = transfer_direction(input.direction);
    if (!direction) return fail(std::move(direction.error()));
    out.direction = std::move(*direction);
  }

  if (input.category_id) {
    auto category = load_finance_category(conn, *input.category_id);
    if (!category) return fail(std::move(category.error()));
    // This holds for edits too: a record whose category has since been made inactive can only be
    // saved with another category or none.
    if (!category->is_active) return fail(AppError::invalid_argument("所选分类已停用"));
    if (category->category_type != out.txn_type) {
      return fail(AppError::invalid_argument("流水类型与分类类型不匹配"));
    }
    out.category_id = input.category_id;
  }

  auto occurred_at = trimmed_or_none(input.occurred_at);
  // A blank time counts as absent and becomes the clock's current time.
  out.occurred_at = occurred_at ? std::move(*occurred_at) : now_cst_text(clock);
  out.note = trimmed_or_none(input.note);
  out.tags = trimmed_or_none(input.tags);
  std::optional<std::string> problem = text_length_problem("备注", out.note, kMaxShortTextChars);
  // The tags are looked at only when the note passed, so the note's message is not overwritten.
  if (!problem) problem = text_length_problem("标签", out.tags, kMaxShortTextChars);
  if (auto ok = refuse_if(std::move(problem)); !ok) return fail(std::move(ok.error()));
  return out;
}

Result<FinanceTransaction> load_finance_transaction(sqlite::Connection& conn, std::int64_t id) {
  auto stmt = prepare_bound(conn,
                            "SELECT id, txn_type, direction, amount, category_id, occurred_at, note, tags "
                            "FROM finance_transactions WHERE id = ?",
                            id);
  if (!stmt) return fail(std::move(stmt.error()));
  auto row = read_first_row<FinanceTransaction>(*stmt);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(AppError::not_found(fmt::format("流水 {}", id)));
  return std::move(**row);
}

namespace {

// Only the time the caller gives: a stored one kept by an edit is left as it is. The
// dashboard and the filters take the day from its first characters.
Status check_finance_time(const std::optional<std::string>& occurred_at) {
  const auto given = trimmed_or_none(occurred_at);
  // A blank text passes here, since the normaliser treats it as no time given.
  if (given && !is_calendar_date_time_text(*given)) {
    return fail(AppError::invalid_argument(std::string(kFinanceTimeInvalid)));
  }
  return {};
}

}  // namespace

Result<FinanceTransaction> create_finance_transaction(const DbPool& pool, const Clock& clock,
                                                      const CreateFinanceTransactionInput& input) {
  // This check needs no database, so it runs before the transaction is opened.
  if (auto ok = check_finance_time(input.occurred_at); !ok) return fail(std::move(ok.error()));
  return pool.transaction([&](sqlite::Connection& conn) -> Result<FinanceTransaction> {
    auto record = normalize_finance_transaction_input(conn, clock, input);
    if (!record) return fail(std::move(record.error()));
    if (auto inserted =
            run_bound(conn,
                      "INSERT INTO finance_transactions (txn_type, direction, amount, category_id, "
                      "occurred_at, note, tags) VALUES (?, ?, ?, ?, ?, ?, ?)",
                      record->txn_type, record->direction, record->amount, record->category_id,
                      record->occurred_at, record->note, record->tags);
        !inserted) {
      return fail(std::move(inserted.error()));
    }
    // Read on the inserting connection and inside its transaction, so the id is that of the row
    // just written.
    return load_finance_transaction(conn, conn.last_insert_rowid());
  });
}

Result<FinanceTransaction> update_finance_transaction(const DbPool& pool, const Clock& clock,
                                                      const UpdateFinanceTransactionInput& input) {
  return pool.transaction([&](sqlite::Connection& conn) -> Result<FinanceTransaction> {
    // Loading comes first, so an unknown id is reported as NotFound even when the input is wrong
    // as well.
    auto stored = load_finance_transaction(conn, input.id);
    if (!stored) return stored;
    if (auto ok = check_finance_time(input.occurred_at); !ok) return fail(std::move(ok.error()));
    // Only the time falls back to the stored record; every other field is replaced by the input,
    // so an edit that leaves out the note clears it. A time that is given but blank does not fall
    // back: the normaliser turns it into the current time.
    const CreateFinanceTransactionInput merged{
        input.txn_type,
        input.direction,
        input.amount,
        input.category_id,
        input.occurred_at ? input.occurred_at : std::optional<std::string>(stored->occurred_at),
        input.note,
        input.tags};
    auto record = normalize_finance_transaction_input(conn, clock, merged);
    if (!record) return fail(std::move(record.error()));
    if (auto updated = run_bound(conn,
                                 "UPDATE finance_transactions SET txn_type = ?, direction = ?, amount = ?, "
                                 "category_id = ?, occurred_at = ?, note = ?, tags = ? WHERE id = ?",
                                 record->txn_type, record->direction, record->amount, record->category_id,
                                 record->occurred_at, record->note, record->tags, input.id);
        !updated) {
      return fail(std::move(updated.error()));
    }
    return load_finance_transaction(conn, input.id);
  });
}

// One statement is atomic by itself, so a plain connection is enough. An id that matches no row
// deletes nothing and is not reported as NotFound.
Status delete_finance_transaction(const DbPool& pool, std::int64_t id) {
  return pool.with_connection([&](sqlite::Connection& conn) {
    return run_bound(conn, "DELETE FROM finance_transactions WHERE id = ?", id);
  });
}

}  // namespace vorlane
