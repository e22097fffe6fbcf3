// Every rewrite of the daily profit-and-loss rows goes through run_pnl_recalculation:
// one run at a time, in arrival order, on the engine's recalculation lock.
//
// A run chooses the accounts (the given one, unchecked, or every account by id), moves
// the start up to the earliest transaction or fund-flow day of any chosen account (one
// start for all of them), back to the first day some chosen account has no row for
// although it was active (the day after its last row before the start, or its first
// activity when it has none: an account opened after the series began, a weekday
// holiday no settlement wrote, so every account has its rows from its first record
// however the series was made), back to the Saturday when that is a Sunday or a Monday
// (a weekend's entries count on the Monday after it, whichever day a run starts from),
// back to the earliest day an overwrite owes a chosen account since a close it was
// valued without arrived (daily_pnl_due),
// lists the weekdays from there to the end (holidays are replayed like any weekday),
// replays each account and counts the days. The end stops before today while today is
// a trading day whose session has not begun (an overwrite removes a row of it). A run
// for one account whose days reach one no settlement has made final (after the last
// settled day; today at the latest) replays every other active account over those days
// too, so such a day has every account's row or none. An overwrite removes the accounts' rows of
// the range dated before that first activity (all of them when there is none): a row
// that moved later, went to another account or was deleted leaves no day behind that
// no replay would write. It reports
// progress as task_progress of the task analysis_recalculate: "load" before the first
// account, after each account's replay a "replay" for each day that moves the run's
// whole percent and one for the account's last day, "finish" at the end. A run that
// finds no account, or no activity, sends nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "domain/models/recalc.hpp"
#include "services/pnl/pnl_env.hpp"

namespace vorlane {

inline constexpr std::string_view kRecalcStartAfterEndMessage = "开始日期不能晚于结束日期";

// Errors: InvalidArgument kRecalcStartAfterEndMessage (before the lock, nothing sent);
// DbError for the account list and the earliest-day queries; an account's replay error
// (earlier accounts keep their rows, no "finish"); a progress event that cannot be sent
// (InvalidArgument with the sink's text). The lock is released on every way out.
Result<RecalcOutcome> run_pnl_recalculation(const PnlEnv& env, const RecalcRequest& request);

// Per account, the earliest day its rows were valued without a close that has been
// stored since (daily_pnl_due), by account id.
Result<std::vector<std::pair<std::int64_t, std::chrono::local_days>>> due_recalculations(const DbPool& pool);

// Whether an account with a transaction or fund flow has no daily row at all, or its
// last row is older than the series' last: a series that is otherwise up to date still
// owes it those rows.
Result<bool> active_account_behind_series(const DbPool& pool);

}  // namespace vorlane
