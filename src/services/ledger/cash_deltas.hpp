// What a ledger change does to the accounts' cash and to their daily series.
//
// A pair's cash effect is what all its rows did to the account: + amount for SELL and
// DIVIDEND, - amount for BUY, nothing for DIVIDEND_STOCK, rounded to 2 places. An edit
// or deletion measures the touched pairs before it changes anything and again after
// their replay, and moves each account's balance by the difference, so amounts of
// untouched rows that the replay recomputed (new rates, new tax settings) reach the
// cash too. The first three functions run on the connection of the caller's open
// transaction; the recalculation runs after its commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "services/ledger/reference_price.hpp"
#include "services/quote_history/quote_rows.hpp"

namespace vorlane {

using LedgerPair = std::pair<std::int64_t, std::int64_t>;  // (platform id, security id)
using CashEffects = std::map<LedgerPair, Decimal>;
using PlatformBalances = std::map<std::int64_t, Decimal>;
using RecalcStarts = std::map<std::int64_t, std::chrono::local_days>;

// One entry per pair; a pair without rows has effect 0. DbError when a row does not decode.
Result<CashEffects> pair_cash_effect(sqlite::Connection& conn, const std::vector<LedgerPair>& pairs);

// The stored balance of every distinct platform of the pairs. NotFound "平台 {id}".
Result<PlatformBalances> load_platform_map(sqlite::Connection& conn, const std::vector<LedgerPair>& pairs);

// Every platform of `balances` is written, a zero change too (its updated_at moves
// alone): balance - effects before + effects after, to 2 places, with no floor and no
// balance snapshot.
Status apply_cash_deltas(sqlite::Connection& conn, const Clock& clock, const PlatformBalances& balances,
                         const std::vector<LedgerPair>& pairs, const CashEffects& before, const CashEffects& after);

// Keeps the earlier of the stored and the given day for the platform.
void keep_earliest_date(RecalcStarts& starts, std::int64_t platform_id, std::chrono::local_days day);

// Rewrites one platform's daily series from `start` to `end`, every day overwritten,
// asking the history service for what `quotes` allows.
using PnlRecalculation = std::function<Status(std::int64_t platform_id, std::chrono::local_days start,
                                              std::chrono::local_days end, HistoryFetch quotes)>;

// Each platform from its start to today at UTC+8 (taken once), one after the other. A
// failure never reaches the caller: it is one line through `log`,
// "交易变更后重算分析数据失败，platform_id={}, start_date={}: {}", and the next platform
// still runs. Nothing happens without a recalculation.
void recalc_after_trade_change(const PnlRecalculation& recalculate, const Clock& clock, const RecalcStarts& starts,
                               const ErrorLine& log = write_error_line, HistoryFetch quotes = HistoryFetch::Gaps);

// For a change that the daily series would otherwise never see (a recorded or imported
// trade, a fund flow): the platforms whose start lies on or before their last stored
// daily row, and those without any row whose start is not after today, are
// recalculated from it as above. A change after the last row starts nothing: the next
// settlement or catch-up writes its days. A failing read of the last row is one line
// through `log` and that platform is recalculated.
void recalc_if_before_last_row(const PnlRecalculation& recalculate, const DbPool& pool, const Clock& clock,
                               const RecalcStarts& starts, const ErrorLine& log = write_error_line);

}  // namespace vorlane
