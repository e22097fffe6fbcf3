/*
 * Loads the closed cycles of a query together with the fee sums of their transactions. Both
 * statements are built by closed_cycle_select, so they share one set of platform and day
 * conditions. The cycles are read whole in the order of the database; the fee rows are then
 * stepped one by one and added per cycle and in total. The pool overload checks the dates before
 * it opens a snapshot; the connection overload leaves both to its caller.
 */
#include "services/statistics/closed_cycles.hpp"

#include <string>
#include <utility>

#include "db/row.hpp"
#include "services/analysis_dates.hpp"
#include "services/ledger/transaction_query.hpp"
#include "services/statistics/decimal_steps.hpp"
#include "services/statistics/read_snapshot.hpp"

namespace vorlane {

namespace {

constexpr std::string_view kCycleSelect =
    "SELECT c.id AS cycle_id, c.platform_id, p.name AS platform_name, c.security_id, s.code, s.name, "
    "s.industry, "
    "c.start_date AS open_date, COALESCE(c.end_date, c.start_date) AS close_date, c.holding_days, "
    "c.net_profit, "
    "c.return_rate FROM trade_cycles c JOIN platforms p ON p.id = c.platform_id JOIN securities s ON s.id = "
    "c.security_id WHERE c.status = 'CLOSED'";

constexpr std::string_view kFeeSelect =
    "SELECT t.cycle_id, t.fee_total, t.fee_tax FROM transactions t JOIN trade_cycles c ON c.id = t.cycle_id "
    "WHERE c.status = 'CLOSED'";

Result<ClosedCycleSet> read_set(sqlite::Connection& conn, const QueryDayBounds& bounds) {
  ClosedCycleSet set;
  FilteredSelect cycles = closed_cycle_select(kCycleSelect, bounds);
  // The id settles cycles that close on the same day. Without it their order would be undefined,
  // and with it the tie order of every list built from the set.
  cycles.append(" ORDER BY close_date DESC, c.id DESC");
  auto cycle_stmt = cycles.prepare(conn);
  if (!cycle_stmt) return fail(std::move(cycle_stmt.error()));
  auto rows = read_rows<ClosedCycleRow>(*cycle_stmt);
  if (!rows) return fail(std::move(rows.error()));
  set.cycles = std::move(*rows);

  auto fee_stmt = closed_cycle_select(kFeeSelect, bounds).prepare(conn);
  if (!fee_stmt) return fail(std::move(fee_stmt.error()));
  DecimalSteps steps;
  std::optional<std::vector<int>> at;
  for (;;) {
    auto step = fee_stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) break;
    // The column positions are looked up on the first row and reused for the later ones.
    if (!at) at = row_detail::located_columns<CycleFeeRow>(*fee_stmt);
    auto fee = row_detail::decode_located<CycleFeeRow>(*fee_stmt, *at);
    if (!fee) return fail(fee.error().to_app_error());
    // Indexing creates a zero sum at a cycle's first transaction, so fees of 1.5 and 2.25 leave
    // 3.75 under its id.
    steps.add(set.cycle_fees[fee->cycle_id], fee->fee_total);
    steps.add(set.total_fees, fee->fee_total);
    steps.add(set.total_taxes, fee->fee_tax);
  }
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return set;
}

}  // namespace

// The same three filters on every statement, so the fees (and the tag links) are
// exactly those of the loaded cycles. The days are the zero-padded forms of the checked
// bounds.
FilteredSelect closed_cycle_select(std::string_view base, const QueryDayBounds& bounds) {
  FilteredSelect select(base);
  if (bounds.platform_id) select.append(" AND c.platform_id = ", *bounds.platform_id);
  if (bounds.start_day) {
    // A cycle without an end date is filtered by its start date. date() drops a time of day, so a
    // close at "2024-03-31 15:00" still meets an end day of 2024-03-31.
    select.append(" AND date(COALESCE(c.end_date, c.start_date)) >= date(", *bounds.start_day);
    select.append(")");
  }
  if (bounds.end_day) {
    select.append(" AND date(COALESCE(c.end_date, c.start_date)) <= date(", *bounds.end_day);
    select.append(")");
  }
  return select;
}

Decimal ClosedCycleSet::fees_of(std::int64_t cycle_id) const {
  if (cycle_fees.empty()) return Decimal();
  auto it = cycle_fees.find(cycle_id);
  return it == cycle_fees.end() ? Decimal() : it->second;
}

Result<ClosedCycleSet> load_closed_cycles(sqlite::Connection& conn, const QueryDayBounds& bounds) {
  return read_set(conn, bounds);
}

Result<ClosedCycleSet> load_closed_cycles(const DbPool& pool, const std::optional<AnalysisQuery>& query) {
  auto bounds = checked_query_days(query);
  if (!bounds) return fail(std::move(bounds.error()));
  return read_snapshot(pool, [&](sqlite::Connection& conn) { return read_set(conn, *bounds); });
}

}  // namespace vorlane
