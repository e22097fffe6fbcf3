// The finance dashboard: income, expense and balance, the expense per category name and
// the daily trend of the records a query selects (the list's own filters, order and limit).
#pragma once

#include <optional>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/finance_inputs.hpp"
#include "domain/models/queries.hpp"

namespace vorlane {

// One pass over the records: expenses by their category's name ("未分类" without one or
// for an id naming no row; equal names share an entry), incomes and expenses per date
// (the time text before its first blank), transfers skipped. Every figure is rounded to 2
// places half to even without padding; the balance comes from the unrounded totals; the
// categories are ordered by rounded value, largest first, equal values by first
// appearance. A sum beyond the decimal range is InvalidArgument "金额合计超出范围".
Result<FinanceDashboard> finance_dashboard(const DbPool& pool,
                                           const std::optional<FinanceTransactionQuery>& query);

}  // namespace vorlane
