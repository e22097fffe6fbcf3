#include "services/ledger/pair_activity.hpp"

#include <string>

#include "db/row.hpp"
#include "domain/models/ledger_rows.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

using ledger_sql::checked;

Result<PairActivityMap> load_today_pair_activity(const DbPool& pool, std::string_view day) {
  return pool.with_connection([day](sqlite::Connection& conn) -> Result<PairActivityMap> {
    // date() of a stored text with a zone suffix may fall a day either side of the date
    // it starts with, so the index range takes the day before and after and date() on
    // both sides still decides; the rows come in id order, as a scan of the table gives
    // them, so the cash sums round in the same order.
    auto stmt = ledger_sql::prepare_bound(
        conn,
        "SELECT platform_id, security_id, txn_type, quantity, amount FROM transactions WHERE txn_date >= "
        "date(?1, '-1 day') AND txn_date < date(?1, '+2 days') AND date(txn_date) = date(?1) ORDER BY id",
        day);
    if (!stmt) return fail(stmt.error());
    auto rows = read_rows<DayTradeRow>(*stmt);
    if (!rows) return fail(rows.error());
    PairActivityMap out;
    for (const auto& r : *rows) {
      PairActivity& a = out[{r.platform_id, r.security_id}];
      DecimalResult cash = a.cash;
      switch (r.txn_type) {
        case TransactionType::Buy:
          a.bought_quantity += r.quantity;
          a.net_quantity_change += r.quantity;
          cash = a.cash - r.amount;
          break;
        case TransactionType::Sell:
          a.sold_quantity += r.quantity;
          a.net_quantity_change -= r.quantity;
          cash = a.cash + r.amount;
          break;
        case TransactionType::Dividend:
          cash = a.cash + r.amount;
          break;
        case TransactionType::DividendStock:
          a.net_quantity_change += r.quantity;
          continue;
      }
      auto c = checked(cash);
      if (!c) return fail(c.error());
      a.cash = c->round_dp(8);
    }
    return out;
  });
}

Result<std::unordered_map<std::int64_t, Decimal>> load_latest_closes(const DbPool& pool,
                                                                     std::span<const std::int64_t> security_ids) {
  using CloseMap = std::unordered_map<std::int64_t, Decimal>;
  if (security_ids.empty()) return CloseMap{};
  // One ordered look-up of the quotes key per listed id: the latest day's row is found by
  // walking the key backwards from the id, never by comparing every stored day of it
  // against its maximum, so ten years of closes cost what ten days do.
  std::string sql = "WITH wanted(security_id) AS (VALUES ";
  for (std::size_t i = 0; i < security_ids.size(); ++i) sql += i == 0 ? "(?)" : ", (?)";
  sql += ") SELECT w.security_id, q.close FROM wanted w JOIN quotes q ON q.rowid = (SELECT q2.rowid FROM quotes q2 "
         "WHERE q2.security_id = w.security_id ORDER BY q2.trade_date DESC LIMIT 1)";
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<CloseMap> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    for (std::size_t i = 0; i < security_ids.size(); ++i) {
      if (auto bound = stmt->bind_i64(static_cast<int>(i) + 1, security_ids[i]); !bound) return fail(bound.error());
    }
    auto rows = read_rows<LatestCloseRow>(*stmt);
    if (!rows) return fail(rows.error());
    CloseMap out;
    for (const auto& r : *rows) {
      if (r.close.signum() > 0) out[r.security_id] = r.close.round_dp(4);
    }
    return out;
  });
}

Result<std::map<PairKey, Decimal>> load_last_trade_prices(const DbPool& pool, std::span<const PairKey> pairs) {
  using TradePrices = std::map<PairKey, Decimal>;
  if (pairs.empty()) return TradePrices{};
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<TradePrices> {
    auto stmt = conn.prepare(
        "SELECT price FROM transactions WHERE platform_id = ? AND security_id = ? AND upper(txn_type) IN ('BUY', "
        "'SELL') ORDER BY txn_date DESC, id DESC");
    if (!stmt) return fail(stmt.error());
    TradePrices out;
    for (const PairKey& pair : pairs) {
      if (auto bound = ledger_sql::bind_all(*stmt, pair.first, pair.second); !bound) return fail(bound.error());
      for (;;) {
        auto step = stmt->step();
        if (!step) return fail(step.error());
        if (*step == sqlite::Step::Done) break;
        // A price that does not parse or is not above 0 values nothing; an older trade's may.
        if (auto price = Decimal::parse(stmt->column_text(0)); price && price->signum() > 0) {
          out[pair] = *price;
          break;
        }
      }
      if (auto reset = stmt->reset(); !reset) return fail(reset.error());
    }
    return out;
  });
}

}  // namespace vorlane
