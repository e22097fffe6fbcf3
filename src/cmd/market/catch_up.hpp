// Catching up on the days the program did not run: the repair after a restore and the
// start-up catch-up, over the managed state.
#pragma once

#include "cmd/context.hpp"
#include "core/error.hpp"

namespace vorlane {

class AppState;

// Refreshes the held prices, fills the quote gap of the recent trading days and
// recalculates the daily P&L from the first trading day after the last stored quote
// up to the latest stored data date (a date after today counts as today).
Status repair_recent_days(AppHandle& app, AppState& state);

// Settles a missed close when the market is closed, repairs the quote history and
// recalculates the daily P&L from the first trading day without it. Failures go to
// standard error; nothing is replied.
void startup_catch_up(AppHandle& app, AppState& state);

// Runs startup_catch_up on a thread of the state (whose end waits for it), unless the
// environment sets VORLANE_NO_CATCH_UP=1.
void start_startup_catch_up(AppHandle& app, AppState& state);

}  // namespace vorlane
