#include "services/ledger/transaction_edit.hpp"

#include <string>
#include <vector>

#include "services/ledger/cash_deltas.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/ledger/pair_ledger.hpp"
#include "services/ledger/platforms.hpp"
#include "services/ledger/securities.hpp"

namespace vorlane {

using ledger_sql::run_bound;

namespace {

// Inside the caller's transaction: the balances and cash effects before `change`, the
// change, every pair replayed, and the cash moved by the difference.
template <class Change>
Status change_and_replay(sqlite::Connection& conn, const LedgerEnv& env, const std::vector<LedgerPair>& pairs,
                         const SystemSettings& settings, Change&& change) {
  auto balances = load_platform_map(conn, pairs);
  if (!balances) return fail(balances.error());
  auto before = pair_cash_effect(conn, pairs);
  if (!before) return fail(before.error());
  if (auto changed = change(); !changed) return changed;
  for (const auto& [platform_id, security_id] : pairs) {
    if (auto replayed = rebuild_pair_ledger(conn, *env.clock, platform_id, security_id, settings); !replayed) {
      return replayed;
    }
  }
  auto after = pair_cash_effect(conn, pairs);
  if (!after) return fail(after.error());
  return apply_cash_deltas(conn, *env.clock, *balances, pairs, *before, *after);
}

}  // namespace

Result<Transaction> update_transaction(const LedgerEnv& env, const UpdateTransactionInput& input) {
  if (input.quantity < 1) return fail(AppError::invalid_argument(std::string(kQuantityNotPositiveMessage)));
  auto stored = load_transaction_tx(env.securities_pool(), input.id);
  if (!stored) return fail(stored.error());
  auto trade_date = parse_trade_date_time(input.txn_date);
  if (!trade_date) return fail(trade_date.error());
  auto price = choose_trade_price(env, input.txn_type, input.price, input.security_id);
  if (!price) return fail(price.error());
  auto settings = env.settings();
  if (!settings) return fail(settings.error());

  std::vector<LedgerPair> pairs{{stored->platform_id, stored->security_id}};
  if (LedgerPair after{input.platform_id, input.security_id}; after != pairs.front()) pairs.push_back(after);
  RecalcStarts starts;
  keep_earliest_date(starts, stored->platform_id, stored->txn_date.day());
  keep_earliest_date(starts, input.platform_id, trade_date->day());

  auto saved = env.securities_pool().transaction([&](sqlite::Connection& conn) -> Result<Transaction> {
    auto changed = change_and_replay(conn, env, pairs, *settings, [&]() -> Status {
      auto platform = load_platform_tx(conn, input.platform_id);
      if (!platform) return fail(platform.error());
      auto security = load_security_tx(conn, input.security_id);
      if (!security) return fail(security.error());
      auto current = load_transaction_on(conn, input.id);
      if (!current) return fail(current.error());
      // A statement's fees belong to the trade it booked: a new price, quantity, type or
      // account makes it another trade, whose fees come from the rates as for a hand
      // entry. A new date, security or note keeps them.
      const bool same_trade = current->price == *price && current->quantity == input.quantity &&
                              current->txn_type == input.txn_type && current->platform_id == input.platform_id;
      // The new pair's replay links the row to its cycle there.
      return run_bound(conn,
                       "UPDATE transactions SET platform_id = ?, security_id = ?, txn_date = ?, txn_type = ?, "
                       "price = ?, quantity = ?, note = ?, cycle_id = NULL, "
                       "fees_given = CASE WHEN ? THEN fees_given ELSE 0 END, "
                       "fee_misc = CASE WHEN ? THEN fee_misc ELSE '0' END WHERE id = ?",
                       input.platform_id, input.security_id, trade_date->to_stored_text(),
                       enum_db_text(input.txn_type), *price, input.quantity, input.note,
                       std::int64_t{same_trade ? 1 : 0}, std::int64_t{same_trade ? 1 : 0}, input.id);
    });
    if (!changed) return fail(changed.error());
    // Read back inside the writing transaction: the reply is exactly what was committed.
    return load_transaction_on(conn, input.id);
  });
  if (!saved) return fail(saved.error());
  recalc_after_trade_change(env.recalculate_pnl, *env.clock, starts, env.log);
  return saved;
}

Status delete_transaction(const LedgerEnv& env, std::int64_t id) {
  auto stored = load_transaction_tx(env.securities_pool(), id);
  if (!stored) return fail(stored.error());
  auto settings = env.settings();
  if (!settings) return fail(settings.error());
  const std::vector<LedgerPair> pairs{{stored->platform_id, stored->security_id}};
  RecalcStarts starts;
  keep_earliest_date(starts, stored->platform_id, stored->txn_date.day());

  auto saved = env.securities_pool().transaction([&](sqlite::Connection& conn) -> Status {
    return change_and_replay(conn, env, pairs, *settings,
                             [&] { return run_bound(conn, "DELETE FROM transactions WHERE id = ?", id); });
  });
  if (!saved) return fail(saved.error());
  recalc_after_trade_change(env.recalculate_pnl, *env.clock, starts, env.log);
  return {};
}

}  // namespace vorlane
