// "finance.db": the personal-finance ledger of one user, its schema text, its one column
// migration and the 23 built-in categories.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace vorlane {

// Two STRICT tables, IF NOT EXISTS; ';' only as terminators (see execute_script).
extern const std::string_view kFinanceSchema;

struct BuiltinFinanceCategory {
  std::string_view type;  // FinanceCategoryType text
  std::int64_t sort_order;
  std::string_view name;
};
// EXPENSE, INCOME, TRANSFER, each in its listed order, so an empty table gives them
// ascending ids in this order.
extern const BuiltinFinanceCategory kBuiltinFinanceCategories[23];

// Runs on every opening: the schema, the is_default column for files made before it
// existed, and the built-in categories when the table is empty. The categories go in as
// one transaction, so an interrupted seed leaves an empty table that the next opening
// fills again rather than a half list that would never be completed.
Status migrate_finance_db(const DbPool& pool);

}  // namespace vorlane
