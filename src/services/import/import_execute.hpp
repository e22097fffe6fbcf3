// Recording the statement rows a user kept: each row's platform found by name (created
// when allowed) and security found by code (created), then recorded through the
// ledger's record_transaction, with the statement's own fees when it carries any.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "domain/models/analysis.hpp"
#include "services/ledger/transactions.hpp"

namespace vorlane {

// A row that was sent and not recorded, named as the statement names it, with why.
struct ImportFailedRow {
  std::uint64_t row_index = 0;
  std::string txn_date;
  std::string security_code;
  std::string txn_type;
  std::string reason;

  bool operator==(const ImportFailedRow&) const = default;
};

template <>
inline constexpr auto kRecord<ImportFailedRow> = record<ImportFailedRow>(
    "ImportFailedRow", field("rowIndex", &ImportFailedRow::row_index), field("txnDate", &ImportFailedRow::txn_date),
    field("securityCode", &ImportFailedRow::security_code), field("txnType", &ImportFailedRow::txn_type),
    field("reason", &ImportFailedRow::reason));

struct ImportResult {
  std::int64_t success_count = 0;
  std::int64_t failed_count = 0;
  std::vector<std::string> created_platforms;
  // One entry per failed row, in the order the rows were sent.
  std::vector<ImportFailedRow> failed_rows;

  bool operator==(const ImportResult&) const = default;
};

template <>
inline constexpr auto kRecord<ImportResult> = record<ImportResult>(
    "ImportResult", field("successCount", &ImportResult::success_count),
    field("failedCount", &ImportResult::failed_count), field("createdPlatforms", &ImportResult::created_platforms),
    field("failedRows", &ImportResult::failed_rows));

// Rows in date-time order (a day without a time before that day's timed rows; the order
// sent among equal times), so a statement gives the same ledger however it is sorted; a
// failing row is counted, named in failedRows with its reason and skipped, whatever it
// created before failing stays. A row fails when it is marked invalid, when it does not
// pass the preview's checks again (execution_problem: checked before anything is looked
// up or created, so a crafted row creates nothing), when its platform is missing and may
// not be created, on a database error, or when recording refuses it. With a
// statement fee above zero the four fees are recorded in place of the computed ones
// (the other fees as fee_misc) and kept through later replays of the pair. A security
// created for a new code gets its market and type from classify_code_by_range.
//
// The rows are recorded in one transaction, each row inside a savepoint of its own (a
// refused row leaves nothing but the platform and security it created), and a pair that
// back-dated rows rebuild is replayed once for them rather than once a row; the stored
// outcome is that of recording the rows one by one (execute_import_rows_one_by_one),
// which is what runs when the one-transaction path cannot finish. A statement row always
// carries its own price (the checks refuse one without), so no row waits on the quote
// service inside the transaction.
ImportResult execute_import_transactions(const LedgerEnv& env, const std::vector<ImportParsedRow>& rows,
                                         bool auto_create_platform);

// The rows one by one, each statement committing on its own.
ImportResult execute_import_rows_one_by_one(const LedgerEnv& env, const std::vector<ImportParsedRow>& rows,
                                            bool auto_create_platform);

}  // namespace vorlane
