/*
 * Rewrites everything derived from the stored trades of one platform and security pair, inside a
 * transaction the caller owns. A small state machine walks the rows in date order and tells where
 * a holding cycle opens, closes or becomes impossible. The rebuild pairs it with a list of tax
 * lots that each row consumes, extends or adjusts, and writes cycle link, price, amount and fees
 * back row by row. The dry check runs the same state machine alone, so both accept the same
 * sequences of types and quantities. Around edits, the cash effect of the pairs is measured before
 * the change and after the replay, and the difference goes to the balances.
 */
#include "services/ledger/pair_ledger.hpp"

#include <string>

#include "core/enum_text.hpp"
#include "db/row.hpp"
#include "domain/models/ledger_rows.hpp"
#include "services/ledger/cycle_state.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/fees.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/ledger/platforms.hpp"
#include "services/ledger/securities.hpp"
#include "services/ledger/transactions.hpp"

namespace vorlane {

using ledger_sql::add_checked;
using ledger_sql::checked;
using ledger_sql::prepare_bound;
using ledger_sql::rerun_bound;
using ledger_sql::run_bound;
using ledger_sql::sub_checked;

namespace {

// The id settles the order of rows with equal txn_date, so that two replays of the same rows walk
// them alike. The stored amount is read only to detect whether the replay changes it.
constexpr std::string_view kPairRowsSql =
    "SELECT id, txn_date, txn_type, price, quantity, amount, fee_commission, fee_tax, fee_transfer, fee_other, fee_misc, "
    "fees_given FROM transactions WHERE platform_id = ? AND security_id = ? ORDER BY txn_date ASC, id ASC";

// Collects all rows before returning, so no read cursor is open on transactions while the rebuild
// updates that same table.
Result<std::vector<PairReplayTradeRow>> pair_rows(sqlite::Connection& conn, std::int64_t platform_id,
                                                  std::int64_t security_id) {
  auto stmt = prepare_bound(conn, kPairRowsSql, platform_id, security_id);
  if (!stmt) return fail(stmt.error());
  return read_rows<PairReplayTradeRow>(*stmt);
}

// Only the first two faults name the row; an out-of-range count breaks out of the switch to the
// shared message without an id.
AppError replay_fault(PairWalk::Fault fault, std::int64_t row_id) {
  const std::string row = "交易 " + std::to_string(row_id);
  switch (fault) {
    case PairWalk::Fault::NoOpenCycle:
      return AppError::invalid_argument(row + " 无法建立有效持仓周期，请先录入买入交易");
    case PairWalk::Fault::Oversell:
      return AppError::invalid_argument(row + " 卖出数量超出当前持仓，无法完成重建");
    case PairWalk::Fault::OutOfRange:
      break;
  }
  return AppError::invalid_argument(std::string(ledger_sql::kOutOfRangeMessage));
}

struct Figures {
  Decimal price;
  Decimal amount;
  TradeFees fees;
  bool given = false;  // the fees are a statement's, written back as they are
};

// Fees, tax and amount of one row, the lots moved along. A row whose fees a statement
// gave keeps them; its sale still gets the withholding tax of the lots as they stand.
Result<Figures> replay_figures(const PairReplayTradeRow& row, const Platform& platform, const Security& security,
                               TaxLots& lots, const SystemSettings& settings) {
  Figures f;
  // Bonus shares keep the default price, which the caller then writes over whatever price the row
  // had stored.
  if (row.txn_type != TransactionType::DividendStock) f.price = row.price;
  const Decimal quantity = Decimal::from_i64(row.quantity);
  const auto day = row.txn_date.day();
  std::optional<GivenFees> given;
  if (row.fees_given != 0) {
    auto stored = stored_given_fees(row.fee_commission, row.fee_tax, row.fee_transfer, row.fee_other, row.fee_misc);
    if (!stored) return fail(stored.error());
    given = *stored;
    f.given = true;
  }
  std::optional<Decimal> withholding_tax;
  if (row.txn_type == TransactionType::Sell) {
    // Only sales on SH and SZ pass a withholding tax on to the charge. Other markets still consume
    // their lots here, so later sales find the right shares left, but the tax stays absent.
    const bool taxed = security.market == Market::SH || security.market == Market::SZ;
    // Added as the lots gave it, then the sums rounded: a sale's withholding tax is
    // never rounded on its own (given fees round it first, see charge_trade).
    auto tax = consume_fifo_lots(lots, quantity, day, settings, taxed);
    if (!tax) return fail(tax.error());
    if (taxed) withholding_tax = *tax;
  }
  // The order matters: a sale must have consumed its lots first, since their tax enters the
  // charge, while a dividend is spread over the lots only afterwards, since it needs the charged
  // amount.
  auto charged = charge_trade(row.txn_type, f.price, row.quantity, platform, security.market, security.sec_type,
                              given, withholding_tax);
  if (!charged) return fail(charged.error());
  f.fees = charged->fees;
  f.amount = charged->amount;
  switch (row.txn_type) {
    case TransactionType::Buy:
      // Appending in replay order keeps the lots oldest first, which first-in, first-out
      // consumption depends on.
      lots.push_back(TaxLot{day, quantity, Decimal()});
      break;
    case TransactionType::Dividend:
      if (auto spread = spread_lot_dividend(lots, f.amount); !spread) return fail(spread.error());
      break;
    case TransactionType::DividendStock:
      if (auto spread = spread_lot_bonus_shares(lots, quantity); !spread) return fail(spread.error());
      break;
    case TransactionType::Sell:
      break;
  }
  return f;
}

}  // namespace

// Works on a copy of the running quantity and stores it only at the end, so each early return
// leaves the state untouched. For example, BUY 100 opens at 100, SELL 40 leaves 60, and SELL 60
// reaches 0 and closes; SELL 61 at that point would be an Oversell.
std::expected<PairWalk::Step, PairWalk::Fault> PairWalk::step(TransactionType type, std::int64_t quantity) {
  Step s;
  std::int64_t running = running_;
  if (!open_) {
    if (type != TransactionType::Buy) return std::unexpected(Fault::NoOpenCycle);
    s.opens = true;
    running = 0;
  }
  switch (type) {
    case TransactionType::Buy:
    case TransactionType::DividendStock:
      if (!add_checked(running, quantity)) return std::unexpected(Fault::OutOfRange);
      break;
    case TransactionType::Sell:
      if (quantity > running) return std::unexpected(Fault::Oversell);
      if (!sub_checked(running, quantity)) return std::unexpected(Fault::OutOfRange);
      s.closes = running == 0;
      break;
    case TransactionType::Dividend:
      break;
  }
  running_ = running;
  // Any row that gets this far either found a cycle open or opened one, so the cycle stays open
  // unless this row closed it.
  open_ = !s.closes;
  return s;
}

Status rebuild_pair_ledger(sqlite::Connection& conn, const Clock& clock, std::int64_t platform_id,
                           std::int64_t security_id, const SystemSettings& settings, RecalcStarts* repriced) {
  // The replay makes new cycles; the running state of the old ones goes with them.
  if (auto forgot = forget_pair_cycle_states(conn, platform_id, security_id); !forgot) return forgot;
  // The links go first: transactions.cycle_id references the cycles, and foreign keys
  // are enforced.
  if (auto unlinked =
          run_bound(conn, "UPDATE transactions SET cycle_id = NULL WHERE platform_id = ? AND security_id = ?",
                    platform_id, security_id);
      !unlinked) {
    return unlinked;
  }
  if (auto dropped =
          run_bound(conn, "DELETE FROM trade_cycles WHERE platform_id = ? AND security_id = ?", platform_id, security_id);
      !dropped) {
    return dropped;
  }
  auto rows = pair_rows(conn, platform_id, security_id);
  if (!rows) return fail(rows.error());
  // Returns before the platform and security are loaded, so a pair without rows can be cleared
  // even when either of them no longer exists.
  if (rows->empty()) {
    return run_bound(conn, "DELETE FROM positions WHERE platform_id = ? AND security_id = ?", platform_id,
                     security_id);
  }
  auto platform = load_platform_tx(conn, platform_id);
  if (!platform) return fail(platform.error());
  auto security = load_security_tx(conn, security_id);
  if (!security) return fail(security.error());

  // Prepared once and rebound for each row. Date, type, quantity and the given-fees flag are not
  // in the SET list: they are the inputs of the replay, and a later replay starts from them again.
  auto update = conn.prepare(
      "UPDATE transactions SET cycle_id = ?, price = ?, amount = ?, fee_total = ?, fee_commission = ?, fee_tax = ?, "
      "fee_transfer = ?, fee_other = ?, fee_misc = ? WHERE id = ?");
  if (!update) return fail(update.error());

  PairWalk walk;
  std::int64_t cycle_id = 0;
  TaxLots lots;
  for (const auto& row : *rows) {
    auto step = walk.step(row.txn_type, row.quantity);
    if (!step) return fail(replay_fault(step.error(), row.id));
    // The id obtained here links this row and the following ones until the cycle closes. After a
    // close it is stale but never written, because the walk refuses any row that does not open a
    // new cycle first.
    if (step->opens) {
      auto opened = get_or_create_open_cycle(conn, clock, platform_id, security_id, row.txn_date, TransactionType::Buy);
      if (!opened) return fail(opened.error());
      cycle_id = *opened;
      lots.clear();
    }
    auto figures = replay_figures(row, *platform, *security, lots, settings);
    if (!figures) return fail(figures.error());
    // Computed fees are written to the fen; a statement's stay exactly as it gave them.
    const auto money = [&](const Decimal& v) { return figures->given ? v : v.round_dp(2); };
    const TradeFees& fee = figures->fees;
    // The amount is rounded to 2 places even when the fees were given. A given fee of 1.234 is
    // written as 1.234, a computed one as 1.23.
    const Decimal amount = figures->amount.round_dp(2);
    // Compares with the amount read before the replay began, after rounding, so a difference
    // beyond the second decimal place alone does not count as a change.
    if (repriced != nullptr && amount != row.amount) keep_earliest_date(*repriced, platform_id, row.txn_date.day());
    if (auto written = rerun_bound(*update, cycle_id, figures->price, amount,
                                   money(fee.fee_total), money(fee.fee_commission), money(fee.fee_tax),
                                   money(fee.fee_transfer), money(fee.fee_other), money(fee.fee_misc), row.id);
        !written) {
      return written;
    }
    if (step->closes) {
      if (auto closed = close_trade_cycle(conn, clock, cycle_id, row.txn_date.day()); !closed) return closed;
      lots.clear();
    }
  }
  return rebuild_position(conn, clock, platform_id, security_id);
}

// Writes nothing and computes no fees: only type and quantity go through the walk. It stops at the
// first fault, and a pair without rows passes.
Status check_pair_replayable(sqlite::Connection& conn, std::int64_t platform_id, std::int64_t security_id) {
  auto stmt = prepare_bound(conn,
                            "SELECT txn_type, quantity FROM transactions WHERE platform_id = ? AND security_id = ? "
                            "ORDER BY txn_date ASC, id ASC",
                            platform_id, security_id);
  if (!stmt) return fail(stmt.error());
  PairWalk walk;
  for (;;) {
    auto next = stmt->step();
    if (!next) return fail(next.error());
    if (*next == sqlite::Step::Done) return {};
    auto type = enum_from_db_text<TransactionType>(stmt->column_text(0));
    if (!type) return fail(AppError::db("transactions.txn_type does not decode"));
    auto step = walk.step(*type, stmt->column_i64(1));
    if (step) continue;
    switch (step.error()) {
      case PairWalk::Fault::NoOpenCycle:
        return fail(AppError::invalid_argument(std::string(kNoOpenCycleMessage)));
      case PairWalk::Fault::Oversell:
        return fail(AppError::invalid_argument(std::string(kOversellMessage)));
      case PairWalk::Fault::OutOfRange:
        return fail(AppError::invalid_argument(std::string(ledger_sql::kOutOfRangeMessage)));
    }
  }
}

// Both cash effects cover exactly the listed pairs, so an edit that moves a trade to another pair
// has to list the old and the new one; a pair left out is neither replayed nor settled. If a BUY's
// amount goes from 1000.00 to 1200.00, the account moves by -200.00, not by the whole new amount.
Status change_and_replay(sqlite::Connection& conn, const Clock& clock, const std::vector<LedgerPair>& pairs,
                         const SystemSettings& settings, const std::function<Status()>& change,
                         RecalcStarts* repriced) {
  auto balances = load_platform_map(conn, pairs);
  if (!balances) return fail(balances.error());
  // Must be taken before the change runs, or the edit itself would be missing from the difference.
  auto before = pair_cash_effect(conn, pairs);
  if (!before) return fail(before.error());
  if (auto changed = change(); !changed) return changed;
  for (const auto& [platform_id, security_id] : pairs) {
    if (auto replayed = rebuild_pair_ledger(conn, clock, platform_id, security_id, settings, repriced); !replayed) {
      return replayed;
    }
  }
  // Measured only after every pair is replayed, so that amounts altered by recomputed fees or
  // taxes on other rows reach the balance too.
  auto after = pair_cash_effect(conn, pairs);
  if (!after) return fail(after.error());
  return apply_cash_deltas(conn, clock, *balances, pairs, *before, *after);
}

}  // namespace vorlane
