/*
 * Reads securities through a pooled connection: two fixed queries decode into quote targets, while
 * a third function steps a caller's query itself and collects ids.
 */
#include "services/market_data/held_securities.hpp"

#include "db/row.hpp"

namespace vorlane {

Result<std::vector<QuoteTarget>> load_held_quote_targets(const DbPool& securities_pool) {
  return securities_pool.with_connection([](sqlite::Connection& conn) -> Result<std::vector<QuoteTarget>> {
    // The join yields one row per position, so DISTINCT is what folds a security with three
    // positions into one target.
    auto stmt = conn.prepare(
        "SELECT DISTINCT s.id, s.code, s.api_code, s.market FROM securities s "
        "JOIN positions p ON p.security_id = s.id");
    if (!stmt) return fail(std::move(stmt.error()));
    return read_rows<QuoteTarget>(*stmt);
  });
}

Result<std::vector<QuoteTarget>> load_quote_targets(const DbPool& securities_pool) {
  return securities_pool.with_connection([](sqlite::Connection& conn) -> Result<std::vector<QuoteTarget>> {
    auto stmt = conn.prepare("SELECT id, code, api_code, market FROM securities");
    if (!stmt) return fail(std::move(stmt.error()));
    return read_rows<QuoteTarget>(*stmt);
  });
}

Result<std::vector<std::int64_t>> load_security_ids(const DbPool& securities_pool, std::string_view sql) {
  return securities_pool.with_connection([sql](sqlite::Connection& conn) -> Result<std::vector<std::int64_t>> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    std::vector<std::int64_t> ids;
    for (;;) {
      auto step = stmt->step();
      // A step that fails midway drops the ids gathered so far, so a caller gets the whole list or
      // an error, never a part of it.
      if (!step) return fail(std::move(step.error()));
      if (*step == sqlite::Step::Done) return ids;
      ids.push_back(stmt->column_i64(0));
    }
  });
}

}  // namespace vorlane
