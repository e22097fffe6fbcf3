/*
 * Answers what columns a table has and what integer a query yields, passing database errors back
 * as a failed Result. The overloads on a connection do the work and can run inside an open
 * transaction; those on a pool borrow a connection for one look.
 */
#include "db/schema_util.hpp"

#include <fmt/format.h>

namespace vorlane {

Result<std::set<std::string>> table_columns(sqlite::Connection& c, std::string_view table) {
  auto stmt = c.prepare(fmt::format("PRAGMA table_info(\"{}\")", table));
  if (!stmt) return fail(std::move(stmt.error()));
  const auto name_column = stmt->column_index("name");
  if (!name_column) return fail(AppError::db("table_info has no name column"));
  // Stays empty for a table that does not exist, since table_info then gives no rows and no error.
  std::set<std::string> names;
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) break;
    if (stmt->column_type(*name_column) != sqlite::ColumnType::Text) {
      return fail(AppError::db(fmt::format("table_info of {}: column name is not text", table)));
    }
    names.emplace(stmt->column_text(*name_column));
  }
  return names;
}

Result<std::set<std::string>> table_columns(const DbPool& pool, std::string_view table) {
  return pool.with_connection([&](sqlite::Connection& c) { return table_columns(c, table); });
}

Result<std::int64_t> count_rows(sqlite::Connection& c, std::string_view sql) {
  auto stmt = c.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  auto step = stmt->step();
  if (!step) return fail(std::move(step.error()));
  // Done is tested first because column 0 has a value only on a row.
  if (*step == sqlite::Step::Done || stmt->column_type(0) != sqlite::ColumnType::Integer) {
    return fail(AppError::db(fmt::format("no integer from: {}", sql)));
  }
  return stmt->column_i64(0);
}

Result<std::int64_t> count_rows(const DbPool& pool, std::string_view sql) {
  return pool.with_connection([&](sqlite::Connection& c) { return count_rows(c, sql); });
}

}  // namespace vorlane
