// The running figures of a pair's OPEN cycle, kept in the database beside the rows they
// come from, so recording the newest row of a cycle costs the same however long the
// cycle already is.
//
// A cycle's state is its share count and running cost (what the position shows) and its
// first-in-first-out tax lots (what a sale's withholding tax is taken from), as of the
// cycle's newest row. A row recorded after every other row of its pair brings the state
// forward by one step; the replay of the cycle's rows gives the same figures, and is
// what runs when no current state is stored: a back-dated row forgets the state, an edit
// replays the pair into new cycles (ids are never reused), and a stored state whose
// newest row is not the cycle's newest row is not used.
//
// The state lives in "ledger_cycle_state" and "ledger_cycle_lots" (rows numbered from the
// oldest lot), created by the securities migration. A database without them (cleared
// and not yet migrated again) is served by the replay alone.
//
// Everything runs on the connection of the caller's open transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/clock.hpp"
#include "core/date_time.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/sqlite.hpp"
#include "domain/models/enums.hpp"
#include "domain/models/settings.hpp"
#include "services/ledger/fees.hpp"

namespace vorlane {

struct CycleState {
  std::int64_t cycle_id = 0;
  std::int64_t last_transaction_id = 0;  // 0: the cycle has no rows yet
  std::int64_t quantity = 0;
  Decimal cost;  // 4 places
  // The lots loaded: all of them after a replay, else only as many from the front as
  // the step needs (lots_complete false).
  TaxLots lots;
  bool lots_complete = true;
  std::int64_t first_lot = 0;  // number of lots.front()
  std::int64_t next_lot = 0;   // number the next lot gets
  bool stored = false;         // read from the state tables, whose lots match these numbers
};

// One row's effect on the share count and the running cost at diluted average cost: a
// sale takes its gross out of the cost and leaves its fees in, bonus shares dilute, a
// cash dividend changes nothing.
Status advance_position(CycleState& state, TransactionType type, const Decimal& price, std::int64_t quantity,
                        const Decimal& fee_total);
// One row's effect on the lots: a BUY adds one, a SELL takes from the front (and returns
// the withholding tax when `tax_settings` is given, else 0), a dividend or bonus shares
// are spread over all of them. `amount` is a cash dividend's stored amount.
Result<Decimal> advance_lots(CycleState& state, TransactionType type, std::chrono::local_days day,
                             std::int64_t quantity, const Decimal& amount, const SystemSettings* tax_settings);

// The cycle's state before a new row: the stored one when it is current, else the
// replay of the cycle's rows. A new row of `type` and `quantity` will be applied, so as
// many lots are loaded as it needs.
Result<CycleState> load_cycle_state(sqlite::Connection& conn, std::int64_t platform_id, std::int64_t security_id,
                                    std::int64_t cycle_id, TransactionType type, std::int64_t quantity);

// The cycle's state replayed from its stored rows, whatever is stored.
Result<CycleState> replay_cycle_state(sqlite::Connection& conn, std::int64_t platform_id, std::int64_t security_id,
                                      std::int64_t cycle_id);

// Stores the state after the new row `transaction_id` was applied to what
// load_cycle_state gave (`before`).
Status save_cycle_state(sqlite::Connection& conn, const CycleState& before, const CycleState& after,
                        TransactionType type, std::int64_t transaction_id);

// Drops the cycle's stored state (a back-dated row, a closed or replaced cycle).
Status forget_cycle_state(sqlite::Connection& conn, std::int64_t cycle_id);

// Drops the stored state of every cycle of the pair, before its cycles are replaced.
Status forget_pair_cycle_states(sqlite::Connection& conn, std::int64_t platform_id, std::int64_t security_id);

// The pair's position row from the state: deleted when less than one share is held.
Status write_position(sqlite::Connection& conn, const Clock& clock, std::int64_t platform_id,
                      std::int64_t security_id, const CycleState& state);

}  // namespace vorlane
