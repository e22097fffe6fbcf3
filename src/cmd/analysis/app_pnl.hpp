// The daily profit-and-loss engine as the commands and the ledger call it: over the
// current user's pool, the app's clock and event sink, and the managed state's
// recalculation lock.
#pragma once

#include "cmd/context.hpp"
#include "core/error.hpp"
#include "domain/models/recalc.hpp"
#include "services/pnl/pnl_env.hpp"

namespace vorlane {

class AppState;

Result<RecalcOutcome> run_pnl_recalculation(AppHandle& app, AppState& state, const RecalcRequest& request);

// The recalculation after a change of one account's ledger (`platform_id` set): joined
// with the others of that account still waiting for the lock (CoalescedRecalculations).
Status run_ledger_change_recalculation(AppHandle& app, AppState& state, const RecalcRequest& request);

// The accounts whose rows were valued without a close that has been stored since
// (daily_pnl_due), each recalculated from that day to today; a failure is one line on
// standard error. For the writers of closes that run no recalculation of their own
// (the holdings' history top-up).
void recalculate_due_rows(AppHandle& app, AppState& state);

// recalculate_pnl: dates trimmed ("%Y-%m-%d"; blank: 1970-01-01 and today at UTC+8,
// the start checked first, DateParse with the trimmed text), overwrite exactly when
// `mode` equals "overwrite" ignoring ASCII case (not trimmed).
Result<RecalcOutcome> recalculate_pnl(AppHandle& app, AppState& state, const RecalculatePnlInput& input);

}  // namespace vorlane
