#include "services/import/import_execute.hpp"

#include <algorithm>
#include <optional>

#include "services/import/statement_text.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/security_sync/candidates.hpp"

namespace vorlane {

using ledger_sql::prepare_bound;
using ledger_sql::run_bound;

namespace {

std::optional<TransactionType> imported_type(std::string_view text) {
  const std::string t = import_text::to_upper(import_text::trim(text));
  if (t == "BUY") return TransactionType::Buy;
  if (t == "SELL") return TransactionType::Sell;
  if (t == "DIVIDEND") return TransactionType::Dividend;
  if (t == "DIVIDEND_STOCK") return TransactionType::DividendStock;
  return std::nullopt;
}

Result<std::optional<std::int64_t>> find_id(const DbPool& pool, std::string_view sql, const std::string& key) {
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::optional<std::int64_t>> {
    auto stmt = prepare_bound(conn, sql, key);
    if (!stmt) return fail(stmt.error());
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (*step == sqlite::Step::Done) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(stmt->column_i64(0));
  });
}

template <class... Args>
Result<std::int64_t> insert_row(const DbPool& pool, std::string_view sql, const Args&... args) {
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::int64_t> {
    if (auto done = run_bound(conn, sql, args...); !done) return fail(done.error());
    return conn.last_insert_rowid();
  });
}

// The platform's id, created when allowed; none when it is missing and may not be.
Result<std::optional<std::int64_t>> resolve_platform(const DbPool& pool, const std::string& name, bool create,
                                                     ImportResult& result) {
  auto found = find_id(pool, "SELECT id FROM platforms WHERE name = ?", name);
  if (!found || *found || !create) return found;
  auto id = insert_row(pool, "INSERT INTO platforms (name, updated_at) VALUES (?, datetime('now', '+8 hours'))", name);
  if (!id) return fail(id.error());
  auto& created = result.created_platforms;
  if (std::find(created.begin(), created.end(), name) == created.end()) created.push_back(name);
  return std::optional<std::int64_t>(*id);
}

Result<std::int64_t> resolve_security(const DbPool& pool, const ImportParsedRow& row) {
  auto found = find_id(pool, "SELECT id FROM securities WHERE code = ?", row.security_code);
  if (!found) return fail(found.error());
  if (*found) return **found;
  const std::string_view trimmed = import_text::trim(row.security_name);
  const std::string name = trimmed.empty() ? row.security_code : std::string(trimmed);
  const CodeClass kind = classify_code_by_range(row.security_code);
  return insert_row(pool,
                    "INSERT INTO securities (code, name, market, sec_type, updated_at) VALUES (?, ?, ?, ?, "
                    "datetime('now', '+8 hours'))",
                    row.security_code, name, std::string(enum_db_text(kind.market)),
                    std::string(enum_db_text(kind.sec_type)));
}

bool record_row(const LedgerEnv& env, const ImportParsedRow& row, bool auto_create_platform, ImportResult& result) {
  if (!row.is_valid) return false;
  const auto type = imported_type(row.txn_type);
  if (!type) return false;
  const DbPool pool = env.securities_pool();
  auto platform = resolve_platform(pool, row.platform_name, auto_create_platform, result);
  if (!platform || !*platform) return false;
  auto security = resolve_security(pool, row);
  if (!security) return false;

  CreateTransactionInput input;
  input.platform_id = **platform;
  input.security_id = *security;
  input.txn_date = row.txn_date;
  input.txn_type = *type;
  input.quantity = row.quantity;
  input.price = row.price;
  input.note = row.note;
  // The statement's other fees are not a withholding tax: they go to fee_misc.
  std::optional<GivenFees> statement_fees;
  if (row.fee_commission.signum() > 0 || row.fee_tax.signum() > 0 || row.fee_transfer.signum() > 0 ||
      row.fee_other.signum() > 0) {
    statement_fees = GivenFees{row.fee_commission, row.fee_tax, row.fee_transfer, row.fee_other};
  }
  return record_transaction(env, input, statement_fees).has_value();
}

}  // namespace

ImportResult execute_import_transactions(const LedgerEnv& env, const std::vector<ImportParsedRow>& rows,
                                         bool auto_create_platform) {
  ImportResult result;
  for (const auto& row : rows) {
    if (record_row(env, row, auto_create_platform, result)) {
      ++result.success_count;
    } else {
      ++result.failed_count;
    }
  }
  return result;
}

}  // namespace vorlane
