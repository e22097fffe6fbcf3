/*
 * Writes one day's rows in the quotes table from live prices, building open, high and low from the
 * price and the previous close, all in one transaction with one statement that is prepared once
 * and run again for each item.
 */
#include "services/quote_history/quote_rows.hpp"

#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

Status upsert_quote_row(const DbPool& pool, std::string_view trade_date, std::span<const QuoteRowItem> items) {
  if (items.empty()) return {};
  return pool.transaction([&](sqlite::Connection& conn) -> Status {
    auto upsert = conn.prepare(
        "INSERT INTO quotes (security_id, trade_date, open, high, low, close) VALUES (?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(security_id, trade_date) DO UPDATE SET open = excluded.open, high = excluded.high, "
        "low = excluded.low, close = excluded.close");
    if (!upsert) return fail(upsert.error());
    for (const auto& item : items) {
      if (item.price.signum() <= 0) continue;
      const Decimal close = item.price.round_dp(4);
      // With price 10.50 and previous close 10.20, the row gets open 10.20, high 10.50 and low
      // 10.20; without a positive previous close all four are 10.50.
      const Decimal open = item.prev_close.signum() > 0 ? item.prev_close.round_dp(4) : close;
      const Decimal& high = open > close ? open : close;
      const Decimal& low = open < close ? open : close;
      if (auto written =
              ledger_sql::rerun_bound(*upsert, item.security_id, trade_date, open, high, low, close);
          !written) {
        return written;
      }
    }
    return {};
  });
}

}  // namespace vorlane
