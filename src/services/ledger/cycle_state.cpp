/*
 * Keeps the share count, running cost and tax lots of an open cycle up to date one row at a time,
 * and falls back to replaying the cycle's rows when the stored figures cannot be used. For a new
 * row, load_cycle_state gives the state before it, advance_lots and advance_position change a
 * copy, and save_cycle_state compares the two and writes only the lots the row touched.
 * load_cycle_state has to run before the new row is inserted, because it compares the stored state
 * with the cycle's newest row. Throughout, lots[i] carries the number first_lot + i, and the lot
 * writes depend on that.
 */
#include "services/ledger/cycle_state.hpp"

#include <string>

#include "db/row.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

using ledger_sql::add_checked;
using ledger_sql::checked;
using ledger_sql::prepare_bound;
using ledger_sql::rerun_bound;
using ledger_sql::run_bound;
using ledger_sql::sub_checked;

namespace {

// One row of an open cycle as the replay of its state reads it.
struct CycleStateTradeRow {
  std::int64_t id = 0;
  TransactionType txn_type = TransactionType::Buy;
  DateTime txn_date;
  Decimal price;
  std::int64_t quantity = 0;
  Decimal amount;
  Decimal fee_total;
};

// One stored tax lot. Its quantity is a decimal, unlike the cycle's whole share count.
struct StoredLotRow {
  std::int64_t seq = 0;
  std::string trade_day;
  Decimal quantity;
  Decimal dividend;
};

}  // namespace

// The specializations stand between the two unnamed namespaces because C++ does not allow them
// inside one, and they must come before the first use of the record.
template <>
inline constexpr auto kRecord<CycleStateTradeRow> = record<CycleStateTradeRow>(
    "CycleStateTradeRow", field("id", &CycleStateTradeRow::id), field("txn_type", &CycleStateTradeRow::txn_type),
    field("txn_date", &CycleStateTradeRow::txn_date), field("price", &CycleStateTradeRow::price),
    field("quantity", &CycleStateTradeRow::quantity), field("amount", &CycleStateTradeRow::amount),
    field("fee_total", &CycleStateTradeRow::fee_total));

template <>
inline constexpr auto kRecord<StoredLotRow> =
    record<StoredLotRow>("StoredLotRow", field("seq", &StoredLotRow::seq),
                         field("trade_day", &StoredLotRow::trade_day), field("quantity", &StoredLotRow::quantity),
                         field("dividend", &StoredLotRow::dividend));

namespace {

// load_cycle_state reads these columns by index, so their order here is part of its code.
constexpr std::string_view kStateSql =
    "SELECT last_transaction_id, quantity, cost, first_lot, next_lot FROM ledger_cycle_state WHERE cycle_id = ?";
// The order by seq matters: load_lots appends rows as they come, and a lot's place in the list
// then stands for its number.
constexpr std::string_view kLotsFromSql =
    "SELECT seq, trade_day, quantity, dividend FROM ledger_cycle_lots WHERE cycle_id = ? AND seq >= ? ORDER BY seq";
constexpr std::string_view kInsertLotSql =
    "INSERT OR REPLACE INTO ledger_cycle_lots (cycle_id, seq, trade_day, quantity, dividend) VALUES (?, ?, ?, ?, ?)";
// The trade day is left out because sales, dividends and bonus shares change a lot's quantity or
// dividend but not the day it was bought.
constexpr std::string_view kUpdateLotSql =
    "UPDATE ledger_cycle_lots SET quantity = ?, dividend = ? WHERE cycle_id = ? AND seq = ?";

// Rows with the same txn_date are ranked by id, the higher one being newer. An empty cycle gives
// nullopt.
Result<std::optional<std::int64_t>> newest_row_of_cycle(sqlite::Connection& conn, std::int64_t cycle_id) {
  auto stmt = prepare_bound(conn,
                            "SELECT id FROM transactions WHERE cycle_id = ? ORDER BY txn_date DESC, id DESC LIMIT 1",
                            cycle_id);
  if (!stmt) return fail(stmt.error());
  auto step = stmt->step();
  if (!step) return fail(step.error());
  if (*step == sqlite::Step::Done) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt->column_i64(0));
}

}  // namespace

// Starts from an empty state with lot numbers at 0 and applies each row without computing tax. The
// query must deliver the rows oldest first, since sales take lots from the front and the last row
// read becomes last_transaction_id. Buys of 100 and 200 followed by a sale of 150 leave one lot of
// 150, with first_lot 1 and next_lot 2.
Result<CycleState> replay_cycle_state(sqlite::Connection& conn, std::int64_t platform_id, std::int64_t security_id,
                                      std::int64_t cycle_id) {
  CycleState state;
  state.cycle_id = cycle_id;
  auto stmt = prepare_bound(conn, kOpenCycleRowsSql, platform_id, security_id, cycle_id);
  if (!stmt) return fail(stmt.error());
  auto rows = read_rows<CycleStateTradeRow>(*stmt);
  if (!rows) return fail(rows.error());
  for (const auto& r : *rows) {
    auto lots = advance_lots(state, r.txn_type, r.txn_date.day(), r.quantity, r.amount, nullptr);
    if (!lots) return fail(lots.error());
    if (auto p = advance_position(state, r.txn_type, r.price, r.quantity, r.fee_total); !p) return fail(p.error());
    state.last_transaction_id = r.id;
  }
  return state;
}

namespace {

// The stored lots from number `from` on; with `enough` set, only until they hold that
// many shares.
Status load_lots(sqlite::Connection& conn, CycleState& state, std::optional<Decimal> enough) {
  auto stmt = prepare_bound(conn, kLotsFromSql, state.cycle_id, state.first_lot);
  if (!stmt) return fail(stmt.error());
  std::optional<std::vector<int>> at;
  Decimal held;
  for (;;) {
    // Tested before each step, so reading stops as soon as the lots cover the sale: with lots of
    // 100, 100 and 100 and a sale of 150, two are loaded. lots_complete then stays false even if
    // no further lot exists. If the cycle holds fewer shares than asked for, the rows run out
    // first and the list counts as complete.
    if (enough && !(held < *enough)) {
      state.lots_complete = false;
      return {};
    }
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (*step == sqlite::Step::Done) break;
    if (!at) at = row_detail::located_columns<StoredLotRow>(*stmt);
    auto row = row_detail::decode_located<StoredLotRow>(*stmt, *at);
    if (!row) return fail(row.error().to_app_error());
    const auto day = parse_day_text(row->trade_day);
    if (!day) return fail(AppError::date_parse(row->trade_day));
    // A lot without a positive quantity adds nothing to the shares held but is still appended
    // below; leaving it out would shift the numbers of the lots after it.
    if (row->quantity.signum() > 0) {
      auto sum = checked(held + row->quantity);
      if (!sum) return fail(sum.error());
      held = *sum;
    }
    state.lots.push_back(TaxLot{*day, row->quantity, row->dividend});
  }
  state.lots_complete = true;
  return {};
}

}  // namespace

// A buy of 100 at 10.00 with a fee of 5.00 makes the cost 1005.00; selling 50 at 12.00 with a fee
// of 6.00 then gives 1005.00 - 600.00 + 6.00 = 411.00 for the 50 shares left. The share count
// changes before the cost is checked, so a state must be dropped after a failure.
Status advance_position(CycleState& state, TransactionType type, const Decimal& price, std::int64_t quantity,
                        const Decimal& fee_total) {
  // Computed for every type, so a price times quantity that overflows fails the row even where the
  // cost does not use it.
  auto gross = checked(price * Decimal::from_i64(quantity));
  if (!gross) return fail(gross.error());
  const Decimal g = gross->round_dp(4);
  DecimalResult next = state.cost;
  Status counted;
  switch (type) {
    case TransactionType::Buy:
      next = state.cost + g + fee_total;
      counted = add_checked(state.quantity, quantity);
      break;
    case TransactionType::Sell:
      // The proceeds leave the cost, the sale's fees stay in it: what remains is the
      // net cash put into the shares still held.
      next = state.cost - g + fee_total;
      counted = sub_checked(state.quantity, quantity);
      break;
    case TransactionType::DividendStock:
      counted = add_checked(state.quantity, quantity);
      break;
    case TransactionType::Dividend:
      break;
  }
  if (!counted) return counted;
  auto c = checked(next);
  if (!c) return fail(c.error());
  state.cost = c->round_dp(4);
  return {};
}

Result<Decimal> advance_lots(CycleState& state, TransactionType type, std::chrono::local_days day,
                             std::int64_t quantity, const Decimal& amount, const SystemSettings* tax_settings) {
  const Decimal qty = Decimal::from_i64(quantity);
  switch (type) {
    case TransactionType::Buy:
      // next_lot moves only together with a lot, so a buy of no shares uses up no number;
      // save_cycle_state relies on this to see whether there is a lot to insert.
      if (quantity > 0) {
        state.lots.push_back(TaxLot{day, qty, Decimal()});
        ++state.next_lot;
      }
      return Decimal();
    case TransactionType::Sell: {
      // consume_fifo_lots needs a settings reference even when no tax is wanted, so the defaults
      // are passed along with a false flag.
      static const SystemSettings kUntaxed = default_system_settings();
      const std::size_t before = state.lots.size();
      auto tax = consume_fifo_lots(state.lots, qty, day, tax_settings != nullptr ? *tax_settings : kUntaxed,
                                   tax_settings != nullptr);
      // Each lot that left the front moves first_lot on by one. Only the change in size counts, so
      // this also holds when just the front lots were loaded.
      state.first_lot += static_cast<std::int64_t>(before - state.lots.size());
      return tax;
    }
    // Dividends and bonus shares are spread over the lots in the list, so a partly loaded list
    // would give the wrong shares; load_cycle_state loads all lots for these types.
    case TransactionType::Dividend:
      if (auto s = spread_lot_dividend(state.lots, amount); !s) return fail(s.error());
      return Decimal();
    case TransactionType::DividendStock:
      if (auto s = spread_lot_bonus_shares(state.lots, qty); !s) return fail(s.error());
      return Decimal();
  }
  return Decimal();
}

Result<CycleState> load_cycle_state(sqlite::Connection& conn, std::int64_t platform_id, std::int64_t security_id,
                                    std::int64_t cycle_id, TransactionType type, std::int64_t quantity) {
  auto newest = newest_row_of_cycle(conn, cycle_id);
  if (!newest) return fail(newest.error());
  auto stmt = prepare_bound(conn, kStateSql, cycle_id);
  // A statement that cannot be prepared is taken to mean that the state tables are absent, so this
  // is not reported as an error.
  if (!stmt) return replay_cycle_state(conn, platform_id, security_id, cycle_id);  // no state tables
  auto step = stmt->step();
  if (!step) return fail(step.error());
  // An empty cycle has no newest row and counts as id 0, which matches the initial
  // last_transaction_id. If the stored id is 7 and the newest row is 9, the stored figures miss a
  // row and the replay takes over.
  if (*step == sqlite::Step::Done || stmt->column_i64(0) != newest->value_or(0)) {
    auto replayed = replay_cycle_state(conn, platform_id, security_id, cycle_id);
    // Tells save_cycle_state that the lots in the table may not match these numbers, so that it
    // replaces all of them.
    if (replayed) replayed->stored = false;
    return replayed;
  }
  CycleState state;
  state.cycle_id = cycle_id;
  state.stored = true;
  state.last_transaction_id = stmt->column_i64(0);
  state.quantity = stmt->column_i64(1);
  auto cost = ColumnCodec<Decimal>::read(*stmt, 2);
  if (!cost) return fail(AppError::db("ledger_cycle_state.cost: " + cost.error().detail));
  state.cost = *cost;
  state.first_lot = stmt->column_i64(3);
  state.next_lot = stmt->column_i64(4);
  state.lots_complete = false;
  switch (type) {
    case TransactionType::Buy:
      return state;  // a new lot goes on the back; the others are not touched
    case TransactionType::Sell:
      if (auto s = load_lots(conn, state, Decimal::from_i64(quantity)); !s) return fail(s.error());
      return state;
    case TransactionType::Dividend:
    case TransactionType::DividendStock:
      if (auto s = load_lots(conn, state, std::nullopt); !s) return fail(s.error());
      return state;
  }
  return state;
}

// `before` must be the state as loaded, not the advanced one, because the differences in first_lot
// and next_lot decide what is written. The lots and the state row have to be committed together,
// or later loads would pair figures from different rows.
Status save_cycle_state(sqlite::Connection& conn, const CycleState& before, const CycleState& after,
                        TransactionType type, std::int64_t transaction_id) {
  // Prepared ahead of any write, so it also serves as the test for the state tables.
  auto upsert = conn.prepare(
      "INSERT OR REPLACE INTO ledger_cycle_state (cycle_id, last_transaction_id, quantity, cost, first_lot, "
      "next_lot) VALUES (?, ?, ?, ?, ?, ?)");
  if (!upsert) return {};  // no state tables: the replay serves this database
  const std::int64_t cycle = after.cycle_id;
  auto write_lot = [&](sqlite::Statement& insert, std::int64_t seq, const TaxLot& lot) {
    return rerun_bound(insert, cycle, seq, day_text(lot.trade_day), lot.quantity, lot.dividend);
  };
  if (!before.stored) {
    // The stored lots, if any, are not these: all of them are written anew.
    if (auto s = run_bound(conn, "DELETE FROM ledger_cycle_lots WHERE cycle_id = ?", cycle); !s) return s;
    auto insert = conn.prepare(kInsertLotSql);
    if (!insert) return fail(insert.error());
    for (std::size_t i = 0; i < after.lots.size(); ++i) {
      if (auto s = write_lot(*insert, after.first_lot + static_cast<std::int64_t>(i), after.lots[i]); !s) return s;
    }
  } else {
    switch (type) {
      case TransactionType::Buy:
        if (after.next_lot != before.next_lot) {
          auto insert = conn.prepare(kInsertLotSql);
          if (!insert) return fail(insert.error());
          // The new lot is the last in the list, often the only one loaded, and next_lot has
          // already moved past its number.
          if (auto s = write_lot(*insert, after.next_lot - 1, after.lots.back()); !s) return s;
        }
        break;
      case TransactionType::Sell:
        // A sale that only cuts into the front lot leaves first_lot unchanged, and then there is
        // nothing to delete.
        if (after.first_lot != before.first_lot) {
          if (auto s = run_bound(conn, "DELETE FROM ledger_cycle_lots WHERE cycle_id = ? AND seq < ?", cycle,
                                 after.first_lot);
              !s) {
            return s;
          }
        }
        // A sale can leave only the front lot partly used, so the lots behind it need no write. An
        // empty list means only that the loaded lots are used up: with stored lots of 100 and 200,
        // a sale of 100 loads and consumes the first, and the second stays correct in the table.
        if (!after.lots.empty()) {
          if (auto s = run_bound(conn, kUpdateLotSql, after.lots.front().quantity, after.lots.front().dividend, cycle,
                                 after.first_lot);
              !s) {
            return s;
          }
        }
        break;
      case TransactionType::Dividend:
      // These rows may change every lot but add or remove none, so each is updated under its
      // existing number.
      case TransactionType::DividendStock: {
        auto update = conn.prepare(kUpdateLotSql);
        if (!update) return fail(update.error());
        for (std::size_t i = 0; i < after.lots.size(); ++i) {
          if (auto s = rerun_bound(*update, after.lots[i].quantity, after.lots[i].dividend, cycle,
                                   after.first_lot + static_cast<std::int64_t>(i));
              !s) {
            return s;
          }
        }
        break;
      }
    }
  }
  // Stores the id given by the caller, since the advance functions do not set last_transaction_id.
  // The next load accepts this state only while that id is still the cycle's newest row.
  return rerun_bound(*upsert, cycle, transaction_id, after.quantity, after.cost, after.first_lot, after.next_lot);
}

// With the state row gone, the next load replays the cycle. Forgetting a cycle that has nothing
// stored deletes no rows and succeeds.
Status forget_cycle_state(sqlite::Connection& conn, std::int64_t cycle_id) {
  for (std::string_view sql : {std::string_view("DELETE FROM ledger_cycle_lots WHERE cycle_id = ?"),
                               std::string_view("DELETE FROM ledger_cycle_state WHERE cycle_id = ?")}) {
    auto stmt = prepare_bound(conn, sql, cycle_id);
    if (!stmt) continue;  // no state tables
    if (auto s = stmt->run(); !s) return s;
  }
  return {};
}

// Must run while the pair's trade_cycles rows still exist: the subqueries find the cycle ids
// there, and once those rows are gone nothing would match and the state would stay behind.
Status forget_pair_cycle_states(sqlite::Connection& conn, std::int64_t platform_id, std::int64_t security_id) {
  for (std::string_view sql :
       {std::string_view("DELETE FROM ledger_cycle_lots WHERE cycle_id IN (SELECT id FROM trade_cycles WHERE "
                         "platform_id = ? AND security_id = ?)"),
        std::string_view("DELETE FROM ledger_cycle_state WHERE cycle_id IN (SELECT id FROM trade_cycles WHERE "
                         "platform_id = ? AND security_id = ?)")}) {
    auto stmt = prepare_bound(conn, sql, platform_id, security_id);
    if (!stmt) continue;  // no state tables
    if (auto s = stmt->run(); !s) return s;
  }
  return {};
}

Status write_position(sqlite::Connection& conn, const Clock& clock, std::int64_t platform_id,
                      std::int64_t security_id, const CycleState& state) {
  // Also keeps the division below from meeting a zero quantity.
  if (state.quantity < 1) {
    return run_bound(conn, "DELETE FROM positions WHERE platform_id = ? AND security_id = ?", platform_id,
                     security_id);
  }
  // A cost of 411.00 over 50 shares gives 8.2200. The average has no floor: after sales that
  // brought in more than was paid, the cost is negative and so is the average.
  auto average = checked(state.cost / Decimal::from_i64(state.quantity));
  if (!average) return fail(average.error());
  return run_bound(conn,
                   "INSERT INTO positions (platform_id, security_id, quantity, average_cost, updated_at) VALUES (?, "
                   "?, ?, ?, ?) ON CONFLICT(platform_id, security_id) DO UPDATE SET quantity = excluded.quantity, "
                   "average_cost = excluded.average_cost, updated_at = excluded.updated_at",
                   platform_id, security_id, state.quantity, average->round_dp(4), now_cst_text(clock));
}

}  // namespace vorlane
