/*
 * Runs the SELECTs for cycles, their transactions and daily quotes on the caller's connection,
 * through two small templates that prepare, bind and read a statement. The row type named by each
 * function decides how the result is decoded, so one SELECT text can serve two forms. No function
 * here opens a transaction of its own.
 */
#include "services/cycle_views/cycle_reads.hpp"

#include <string>
#include <utility>

#include "db/row.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

namespace {

using ledger_sql::prepare_bound;

// Stops after the joins so that each reader can append its own WHERE, which must start with a
// space. The alias keeps the account's name apart from the security's plain name.
constexpr std::string_view kCycleSelect =
    "SELECT c.id as cycle_id, c.platform_id, p.name as platform_name, c.security_id, s.code, s.name, c.status, "
    "c.start_date, c.end_date, c.holding_days, c.total_buy_amount, c.total_sell_amount, c.total_dividend_amount, "
    "c.total_cost, c.total_revenue, c.net_profit, c.return_rate, c.annualized_return_rate, c.buy_count, "
    "c.sell_count, c.dividend_count, c.avg_buy_price, c.avg_sell_price FROM trade_cycles c JOIN platforms p ON "
    "p.id = c.platform_id JOIN securities s ON s.id = c.security_id";

// The id breaks ties between transactions with an equal txn_date, so their order is repeatable.
constexpr std::string_view kTransactionSelect =
    "SELECT id, txn_date, txn_type, price, quantity, amount, fee_total, note FROM transactions WHERE cycle_id = ? "
    "ORDER BY txn_date ASC, id ASC";

// Arguments bind to the ? marks in the order given. A statement that cannot be prepared fails
// here.
template <class Row, class... Args>
Result<std::optional<Row>> first_row(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = prepare_bound(conn, sql, args...);
  if (!stmt) return fail(std::move(stmt.error()));
  return read_first_row<Row>(*stmt);
}

template <class Row, class... Args>
Result<std::vector<Row>> all_rows(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = prepare_bound(conn, sql, args...);
  if (!stmt) return fail(std::move(stmt.error()));
  return read_rows<Row>(*stmt);
}

}  // namespace

Result<std::optional<TradeCycleDetail>> read_trade_cycle(sqlite::Connection& conn, std::int64_t cycle_id) {
  static const std::string sql = std::string(kCycleSelect) + " WHERE c.id = ?";
  return first_row<TradeCycleDetail>(conn, sql, cycle_id);
}

Result<std::optional<TradeCycleDetail>> read_pair_trade_cycle(sqlite::Connection& conn, std::int64_t platform_id,
                                                              std::int64_t security_id) {
  // The CASE puts an open cycle first whatever its id. With closed cycles 7 and 9 and open cycle 8
  // it picks 8; with no open one it picks 9.
  static const std::string sql =
      std::string(kCycleSelect) +
      " WHERE c.platform_id = ? AND c.security_id = ? ORDER BY CASE WHEN c.status = 'OPEN' THEN 0 ELSE 1 END, "
      "c.id DESC LIMIT 1";
  return first_row<TradeCycleDetail>(conn, sql, platform_id, security_id);
}

Result<std::vector<CycleDetailTransaction>> read_cycle_transactions(sqlite::Connection& conn, std::int64_t cycle_id) {
  return all_rows<CycleDetailTransaction>(conn, kTransactionSelect, cycle_id);
}

Result<std::vector<CycleDetailTransactionText>> read_cycle_transaction_texts(sqlite::Connection& conn,
                                                                             std::int64_t cycle_id) {
  return all_rows<CycleDetailTransactionText>(conn, kTransactionSelect, cycle_id);
}

Result<std::vector<DailyQuoteRow>> read_window_quotes(sqlite::Connection& conn, std::int64_t security_id,
                                                      std::string_view start, std::string_view end) {
  // date() also drops the time of day from the stored value, so a quote stamped 15:00 on the end
  // day still matches. Wrapping the column keeps SQLite from using a plain index on trade_date for
  // the range.
  return all_rows<DailyQuoteRow>(conn,
                                 "SELECT trade_date, open, high, low, close, volume FROM quotes WHERE security_id = ? "
                                 "AND date(trade_date) BETWEEN date(?) AND date(?) ORDER BY trade_date ASC",
                                 security_id, start, end);
}

}  // namespace vorlane
