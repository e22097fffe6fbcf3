// The market-data loop as the application runs it: the close settlement, the price
// polling loop and the five market commands, over the managed state.
//
// The market-data lock is taken only to copy a handle or to swap the loop's thread in
// or out; nothing here waits on the loop, the network or a query while holding it.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "cmd/context.hpp"
#include "cmd/dispatcher.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"

namespace vorlane {

class AppState;

// Recalculates the daily P&L of one "%Y-%m-%d" date for every platform, overwriting.
Status recalc_pnl_from_date(AppHandle& app, AppState& state, std::string_view date);

// The close settlement on `securities` with the state's cache, client, flag and store.
Status app_refresh_and_settle(AppHandle& app, AppState& state, const DbPool& securities);

Result<std::uint64_t> app_refresh_held_prices(AppHandle& app, AppState& state, const DbPool& securities);

// Stops a running loop (waiting for it), runs `while_stopped` when given, stores
// max(interval, 1) and starts a new loop.
void start_price_polling_task(AppHandle& app, AppState& state, const DbPool& securities, std::uint64_t interval_secs,
                              const std::function<void()>& while_stopped = {});
// Signals the loop and waits for its end; returns at once when none runs.
void stop_price_polling_task(AppState& state);

// Lets a user switch or a data-root move restart a running loop on the new pool.
void install_price_polling_restart(AppState& state);
// Before the state goes away: the loop reaches into it.
void stop_price_polling_at_exit(AppState& state);

void register_market_commands(CommandTable& table);

}  // namespace vorlane
