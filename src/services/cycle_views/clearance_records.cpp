/*
 * Builds one SELECT over closed trade cycles from an optional filter and runs it on a pooled
 * connection. Both entry points get their statement from clearance_select before they borrow a
 * connection; one then collects the rows in a vector, the other writes each row into a JSON array.
 * Rows reach the record through its column names, so the select list and the record's mapping must
 * change together.
 */
#include "services/cycle_views/clearance_records.hpp"

#include <utility>

#include "db/row.hpp"
#include "services/ledger/transaction_query.hpp"

namespace vorlane {

namespace {

// The inner joins drop a cycle whose platform or security row is missing. The text ends inside the
// WHERE clause, so each filter can be appended with AND.
constexpr std::string_view kClearanceSelect =
    "SELECT c.id, c.platform_id, p.name as platform_name, c.security_id, s.code, s.name, c.start_date, c.end_date, "
    "c.holding_days, c.avg_buy_price, c.avg_sell_price, c.total_buy_amount, c.total_sell_amount, COALESCE((SELECT SUM(t.quantity) FROM "
    "transactions t WHERE t.cycle_id = c.id AND t.txn_type = 'SELL'), 0) as volume, c.net_profit, c.return_rate, "
    "c.annualized_return_rate FROM trade_cycles c JOIN platforms p ON p.id = c.platform_id JOIN securities s ON "
    "s.id = c.security_id WHERE c.status = 'CLOSED'";

// The id settles ties between equal end dates, so a LIMIT cuts at a repeatable place.
constexpr std::string_view kNewestFirst = " ORDER BY c.end_date DESC, c.id DESC";

FilteredSelect clearance_select(const std::optional<ClearanceQuery>& query) {
  FilteredSelect select(kClearanceSelect);
  if (!query) {
    select.append(kNewestFirst);
    return select;
  }
  if (query->platform_id) select.append(" AND c.platform_id = ", *query->platform_id);
  if (query->security_id) select.append(" AND c.security_id = ", *query->security_id);
  // SQLite's date() gives NULL for text it cannot read, and a comparison with NULL matches no row:
  // a malformed bound yields an empty result, not an error.
  if (query->start_date) {
    select.append(" AND date(c.end_date) >= date(", *query->start_date);
    select.append(")");
  }
  if (query->end_date) {
    select.append(" AND date(c.end_date) <= date(", *query->end_date);
    select.append(")");
  }
  if (query->is_profitable) {
    // The cast makes the comparison numeric even where the amount is stored as text.
    select.append(*query->is_profitable ? " AND CAST(c.net_profit AS REAL) > 0" : " AND CAST(c.net_profit AS REAL) <= 0");
  }
  select.append(kNewestFirst);
  if (query->limit) select.append(" LIMIT ", *query->limit);
  return select;
}

}  // namespace

Result<std::vector<ClearanceRecord>> list_clearance_records(const DbPool& pool,
                                                            const std::optional<ClearanceQuery>& query) {
  const FilteredSelect select = clearance_select(query);
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<ClearanceRecord>> {
    auto stmt = select.prepare(conn);
    if (!stmt) return fail(std::move(stmt.error()));
    return read_rows<ClearanceRecord>(*stmt);
  });
}

Result<RawJson> clearance_records_json(const DbPool& pool, const std::optional<ClearanceQuery>& query) {
  const FilteredSelect select = clearance_select(query);
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<RawJson> {
    auto stmt = select.prepare(conn);
    if (!stmt) return fail(std::move(stmt.error()));
    JsonOut out;
    out.begin_array();
    // A row that cannot be read ends the call with its error, and the partly written array is
    // dropped.
    if (auto read = for_each_row<ClearanceRecord>(*stmt, [&](ClearanceRecord&& record) { write_json(out, record); });
        !read) {
      return fail(std::move(read.error()));
    }
    out.end_array();
    return RawJson{out.take()};
  });
}

}  // namespace vorlane
