// The holding snapshots of a day and the evenings made up from the history: what the
// settlement writes for a day it settles and for the days it missed.
#pragma once

#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/market_data/settlement.hpp"

namespace vorlane {

// Where the prices of a day's snapshot come from: the day's stored bar and the one
// before it, with `securities`' prices standing in for a missing bar (the settled day:
// its full price write has just stored them), or the stored bars alone (a past day made
// up from the history: a security without the day's bar gets no row).
enum class SnapshotPrices { StoredOrListed, StoredBarsOnly };

// One holding_daily_snapshots row per pair held at the end of the day (the present
// position less the shares moved after the day) and per pair that traded on the day
// without holding any after it (so a sold-out position keeps the day's realised
// profit): Pc x N - B x Ns + C at 2 places, with Pc the day's settled close, B the close
// before it (Pc when there is none), N and Ns the quantities after and before the day's
// trades and C the day's cash flow of the pair. One transaction. snapshot_holdings is
// this with StoredOrListed.
Status snapshot_day(const DbPool& pool, const Clock& clock, std::string_view trade_date, SnapshotPrices source);

// The trading days after the last settled one (without any, from the first trade or
// flow) and before `trade_date` (a machine asleep through an evening, a quote service
// down at the close, a start during a session after missed evenings), the latest 400 at
// most, and the days of the last month whose rows valued a holding without its close:
// their P&L is recalculated with the closes the history lacks fetched
// (env.recalc_pnl_range). A day whose rows now have every close (or a remembered answer
// without a bar) gets its snapshots from the stored bars and is logged as settled
// ("kline_catch_up"), so the next day's figures are measured against it and not against
// an older day; one still without a close is not, and is made up again later.
Status make_up_missed_days(const SettlementEnv& env, std::string_view trade_date);

}  // namespace vorlane
