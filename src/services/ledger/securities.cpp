/*
 * Reads securities, either as a full list on a pooled connection or one by id on the caller's own.
 * Both build their SQL from the same column list, so they decode the same fields.
 */
#include "services/ledger/securities.hpp"

#include <string>

#include "db/row.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

namespace {

constexpr std::string_view kColumns =
    "SELECT id, code, api_code, name, pinyin_abbr, pinyin_full, market, sec_type, industry, current_price, "
    "prev_close, updated_at, note FROM securities";

}  // namespace

Result<std::vector<Security>> list_securities(const DbPool& pool) {
  return pool.with_connection([](sqlite::Connection& conn) -> Result<std::vector<Security>> {
    // Sorted by code, not by id.
    auto stmt = conn.prepare(std::string(kColumns) + " ORDER BY code");
    if (!stmt) return fail(stmt.error());
    return read_rows<Security>(*stmt);
  });
}

Result<Security> load_security_tx(sqlite::Connection& conn, std::int64_t id) {
  auto stmt = ledger_sql::prepare_bound(conn, std::string(kColumns) + " WHERE id = ?", id);
  if (!stmt) return fail(stmt.error());
  auto row = read_first_row<Security>(*stmt);
  if (!row) return fail(row.error());
  // The query itself succeeded here; only the row is absent.
  if (!*row) return fail(AppError::not_found("证券 " + std::to_string(id)));
  // Unwraps the Result, then the optional, and moves the row out.
  return std::move(**row);
}

}  // namespace vorlane
