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


Result<Transaction> update_transaction(const LedgerEnv& env, const UpdateTransactionInput& input) {
  if (input.quantity < 1) return fail(AppError::invalid_argument(std::string(kQuantityNotPositiveMessage)));
  auto stored = load_transaction_tx(env.securities_pool(), input.id);
  if (!stored) return fail(stored.error());
  auto trade_date = parse_trade_date_time(input.txn_date);
  if (!trade_date) return fail(trade_date.error());
  if (auto checked = check_trade_values(given_trade_price(input.txn_type, input.price), input.quantity,
                                        *trade_date, input.note, *env.clock);
      !checked) {
    return fail(checked.error());
  }
  auto price = choose_trade_price(env, input.txn_type, input.price, input.security_id);
  if (!price) return fail(price.error());
  if (auto checked = check_trade_values(*price, input.quantity, *trade_date, input.note, *env.clock);
      !checked) {
    return fail(checked.error());
  }
  auto settings = env.settings();
  if (!settings) return fail(settings.error());

  std::vector<LedgerPair> pairs{{stored->platform_id, stored->security_id}};
  if (LedgerPair after{input.platform_id, input.security_id}; after != pairs.front()) pairs.push_back(after);
  RecalcStarts starts;
  keep_earliest_date(starts, stored->platform_id, stored->txn_date.day());
  keep_earliest_date(starts, input.platform_id, trade_date->day());

  // Rows the replay re-prices (rates changed since they were stored) may lie before the
  // edited one; the series is recalculated from the first of them.
  RecalcStarts repriced;
  auto saved = env.securities_pool().transaction([&](sqlite::Connection& conn) -> Result<Transaction> {
    repriced.clear();
    auto changed = change_and_replay(conn, *env.clock, pairs, *settings, [&]() -> Status {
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
    }, &repriced);
    if (!changed) return fail(changed.error());
    // Read back inside the writing transaction: the reply is exactly what was committed.
    return load_transaction_on(conn, input.id);
  });
  if (!saved) return fail(saved.error());
  for (const auto& [platform_id, day] : repriced) keep_earliest_date(starts, platform_id, day);
  // An edit of the note alone moves no share on any day: the stored closes value it,
  // and no history request holds the reply.
  const bool note_only = stored->platform_id == input.platform_id && stored->security_id == input.security_id &&
                         stored->txn_date == *trade_date && stored->txn_type == input.txn_type &&
                         stored->price == *price && stored->quantity == input.quantity;
  recalc_after_trade_change(env.recalculate_pnl, *env.clock, starts, env.log,
                            note_only ? HistoryFetch::None : HistoryFetch::Gaps);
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

  RecalcStarts repriced;
  auto saved = env.securities_pool().transaction([&](sqlite::Connection& conn) -> Status {
    repriced.clear();
    return change_and_replay(
        conn, *env.clock, pairs, *settings, [&] { return run_bound(conn, "DELETE FROM transactions WHERE id = ?", id); },
        &repriced);
  });
  if (!saved) return fail(saved.error());
  for (const auto& [platform_id, day] : repriced) keep_earliest_date(starts, platform_id, day);
  recalc_after_trade_change(env.recalculate_pnl, *env.clock, starts, env.log);
  return {};
}

}  // namespace vorlane
