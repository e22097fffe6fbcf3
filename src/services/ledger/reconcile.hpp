// Bringing a platform's book balance in line with the cash its broker reports: the
// difference is booked as one OTHER_INCOME or OTHER_EXPENSE fund flow, the balance is set
// to the reported figure and a snapshot is appended, in one transaction. Books that
// agree to the cent are left untouched.
#pragma once

#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/fund_inputs.hpp"
#include "domain/models/ledger.hpp"

namespace vorlane {

struct ReconcilePlatformBalanceResult {
  std::optional<PlatformFundFlow> flow;  // none when nothing was booked
  Decimal previous_balance;              // the stored text of the book balance
  Decimal actual_balance;                // as received, not rounded
  Decimal delta;                         // actual - book to 2 places; a plain 0 when nothing was booked
};

template <>
inline constexpr auto kRecord<ReconcilePlatformBalanceResult> = record<ReconcilePlatformBalanceResult>(
    "ReconcilePlatformBalanceResult", field("flow", &ReconcilePlatformBalanceResult::flow),
    field("previousBalance", &ReconcilePlatformBalanceResult::previous_balance),
    field("actualBalance", &ReconcilePlatformBalanceResult::actual_balance),
    field("delta", &ReconcilePlatformBalanceResult::delta));

// The text itself when it holds a character outside Unicode white space, else none.
std::optional<std::string> non_blank_note(const std::optional<std::string>& note);

// InvalidArgument "实际可用资金不能为负数" and DateParse come before any database access;
// NotFound "平台 {id}" for a missing platform. The booked amount is the rounded
// difference while the balance becomes the reported figure itself, so the two may
// differ by less than half a cent. There is no "余额不足" test: the reported cash is the
// truth the books follow.
Result<ReconcilePlatformBalanceResult> reconcile_platform_balance(const DbPool& pool, const Clock& clock,
                                                                  const ReconcilePlatformBalanceInput& input);

}  // namespace vorlane
