// The one filtered read of finance records, behind both the record list and the dashboard.
#pragma once

#include <optional>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/queries.hpp"
#include "domain/models/tags_journal.hpp"

namespace vorlane {

// Every filter combined with AND, each value bound: category id, type (normalised), a
// keyword searched with LIKE in the note and the category's name (its own % and _ act as
// wildcards), year and month compared as characters 1-4 and 6-7 of the stored time text.
// Ordered by the time text, then id, both descending unless sortOrder is asc.
// The checks run in the order type, year, month, sort order, limit and the first failure
// is reported (InvalidArgument); none means every record, newest first.
Result<std::vector<FinanceTransaction>> query_finance_transactions(
    const DbPool& pool, const std::optional<FinanceTransactionQuery>& query);

}  // namespace vorlane
