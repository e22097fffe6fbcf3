// The closed trade cycles of an analysis query with the fee sums of their
// transactions: the one input of the closed-cycle statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "domain/models/queries.hpp"
#include "domain/models/statistics_rows.hpp"
#include "services/analysis_dates.hpp"
#include "services/ledger/transaction_query.hpp"

namespace vorlane {

struct ClosedCycleSet {
  // Close date (end_date, else start_date) descending, then cycle id descending.
  std::vector<ClosedCycleRow> cycles;
  // cycle id -> sum of fee_total of its transactions of every type, 6 places; a cycle
  // without transactions has no entry.
  std::unordered_map<std::int64_t, Decimal> cycle_fees;
  Decimal total_fees;   // fee_total over every transaction of the loaded cycles, 6 places
  Decimal total_taxes;  // fee_tax over the same transactions, 6 places

  // The cycle's fee total, zero without an entry.
  Decimal fees_of(std::int64_t cycle_id) const;
};

// The query's dates are checked first (DateParse, nothing read); then the CLOSED
// cycles of the platform whose close day lies within both bounds, inclusive, and the
// fees of their transactions are read on one connection in one read transaction.
// DbError for any failure of the reads or a value that does not decode (a NULL
// fee_total among them); AnalysisError when a fee sum leaves the decimal range.
Result<ClosedCycleSet> load_closed_cycles(const DbPool& pool, const std::optional<AnalysisQuery>& query);

// The same reads with checked bounds, on a connection the caller holds inside its own
// read transaction.
Result<ClosedCycleSet> load_closed_cycles(sqlite::Connection& conn, const QueryDayBounds& bounds);

// A statement over the CLOSED cycles `c` of the bounds: `base` ends in a WHERE clause
// on c, and the platform and close-day filters of the loader are appended to it, so a
// statement joined to the cycles reads exactly the loaded cycles' rows.
FilteredSelect closed_cycle_select(std::string_view base, const QueryDayBounds& bounds);

}  // namespace vorlane
