// Writing the records of the personal-finance ledger (table finance_transactions).
//
// Normalisation (with its category check), the write and the read-back of the reply are
// one BEGIN IMMEDIATE transaction: a category deactivated or retyped meanwhile is never
// used, and an error reply means nothing was stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "domain/models/finance_inputs.hpp"
#include "domain/models/tags_journal.hpp"

namespace vorlane {

// Exactly the values a record is stored with.
struct NormalizedFinanceTransaction {
  std::string txn_type;                     // EXPENSE, INCOME or TRANSFER
  std::optional<std::string> direction;     // IN or OUT, present exactly on transfers
  Decimal amount;                           // above 0, its scale unchanged
  std::optional<std::int64_t> category_id;  // an active category of the same type
  std::string occurred_at;                  // never empty
  std::optional<std::string> note;          // never empty when present
  std::optional<std::string> tags;          // never empty when present
};

// A time given by the caller that is not a calendar day "YYYY-MM-DD", alone or with
// " HH:MM:SS" (or "T" in place of the blank), is refused with this, before anything
// is read (create) or right after the record is found (update).
inline constexpr std::string_view kFinanceTimeInvalid =
    "发生时间必须是有效的日期或日期时间 (YYYY-MM-DD 或 YYYY-MM-DD HH:MM:SS)";

// Checks in this order, the first failure winning: type, amount (above 0, at most the
// bound of every write), direction, category (exists, active, same type), then fills the
// time with now at UTC+8 when it is blank and trims note and tags (blank: none), each
// held to the short-text bound. Reads the category on `conn`; writes nothing.
Result<NormalizedFinanceTransaction> normalize_finance_transaction_input(
    sqlite::Connection& conn, const Clock& clock, const CreateFinanceTransactionInput& input);

// NotFound "流水 {id}" when no row has the id.
Result<FinanceTransaction> load_finance_transaction(sqlite::Connection& conn, std::int64_t id);

Result<FinanceTransaction> create_finance_transaction(const DbPool& pool, const Clock& clock,
                                                      const CreateFinanceTransactionInput& input);
// NotFound for an unknown id comes before any check of the values.
Result<FinanceTransaction> update_finance_transaction(const DbPool& pool, const Clock& clock,
                                                      const UpdateFinanceTransactionInput& input);
// An unknown id changes nothing and is no error.
Status delete_finance_transaction(const DbPool& pool, std::int64_t id);

}  // namespace vorlane
