/*
 * Derives trade cycles and positions from the transactions of one platform and security pair, with
 * SQL on the connection passed in. A recorded trade first gets its cycle id from the open cycle,
 * or from a new one when it is a buy. Closing a cycle reads its start day and rows, works out
 * every figure in memory and writes them in one UPDATE. Rebuilding a position replays the open
 * cycle's rows through a fresh CycleState and passes the result to write_position. Each step
 * returns at its first error, and undoing earlier writes is left to the caller's transaction.
 */
#include "services/ledger/cycles.hpp"

#include <optional>
#include <string>

#include "db/row.hpp"
#include "domain/models/ledger_rows.hpp"
#include "services/ledger/cycle_state.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

using ledger_sql::checked;
using ledger_sql::prepare_bound;
using ledger_sql::run_bound;

namespace {

// An empty optional means the pair has no open cycle, which is kept apart from a failed query.
// With more than one match the highest id would win.
Result<std::optional<std::int64_t>> open_cycle_id(sqlite::Connection& conn, std::int64_t platform_id,
                                                  std::int64_t security_id) {
  auto stmt = prepare_bound(conn,
                            "SELECT id FROM trade_cycles WHERE platform_id = ? AND security_id = ? AND status = "
                            "'OPEN' ORDER BY id DESC LIMIT 1",
                            platform_id, security_id);
  if (!stmt) return fail(stmt.error());
  auto step = stmt->step();
  if (!step) return fail(step.error());
  if (*step == sqlite::Step::Done) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt->column_i64(0));
}

// A running sum of the cycle figures: every addition rounded to 4 places.
Status add4(Decimal& sum, const DecimalResult& term) {
  // The sum is assigned only after the range check, so a refused addition leaves it as it was. For
  // example 0.3333 + 0.33338 is kept as 0.6667.
  auto v = checked(sum + term);
  if (!v) return fail(v.error());
  sum = v->round_dp(4);
  return {};
}

// The denominator must not be zero; both kinds of caller test it first. 10 / 3 gives 3.3333.
Result<Decimal> ratio4(const Decimal& numerator, const Decimal& denominator) {
  auto v = checked(numerator / denominator);
  if (!v) return v;
  return v->round_dp(4);
}

}  // namespace

// Start dates are written in this form and read back by parse_day_text when the cycle closes, so
// the two must keep the same format.
std::string day_text(std::chrono::local_days day) { return format_date(std::chrono::year_month_day(day)); }

std::optional<std::chrono::local_days> parse_day_text(std::string_view text) {
  // The length test comes first, so the fixed positions read here and in the loop below are within
  // the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int fields[3] = {0, 0, 0};
  // Each pair is an offset and a length: year at 0, month at 5, day at 8.
  const std::pair<std::size_t, std::size_t> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
  for (int f = 0; f < 3; ++f) {
    for (std::size_t i = spans[f].first; i < spans[f].first + spans[f].second; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      fields[f] = fields[f] * 10 + (text[i] - '0');
    }
  }
  const std::chrono::year_month_day ymd{std::chrono::year(fields[0]), std::chrono::month(fields[1]),
                                        std::chrono::day(fields[2])};
  // Digits alone do not make a date: "2024-02-30" passes the loop as 2024, 2 and 30 and is turned
  // down here, as February has no 30th.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::local_days(ymd);
}


Result<std::int64_t> get_or_create_open_cycle(sqlite::Connection& conn, const Clock& clock, std::int64_t platform_id,
                                              std::int64_t security_id, const DateTime& trade_date,
                                              TransactionType type) {
  auto open = open_cycle_id(conn, platform_id, security_id);
  if (!open) return fail(open.error());
  // An open cycle is reused whatever the trade's type or date; both matter only when a cycle has
  // to be created.
  if (*open) return **open;
  if (type != TransactionType::Buy) return fail(AppError::invalid_argument(std::string(kNoOpenCycleMessage)));
  // Taken once, so created_at and updated_at of the new cycle are equal.
  const std::string now = now_cst_text(clock);
  auto inserted = run_bound(conn,
                            "INSERT INTO trade_cycles (security_id, platform_id, status, start_date, created_at, "
                            "updated_at) VALUES (?, ?, 'OPEN', ?, ?, ?)",
                            security_id, platform_id, day_text(trade_date.day()), now, now);
  if (!inserted) return fail(inserted.error());
  // The rowid belongs to the latest insert on this connection, so no other insert may come
  // between.
  return conn.last_insert_rowid();
}

Status close_trade_cycle(sqlite::Connection& conn, const Clock& clock, std::int64_t cycle_id,
                         std::chrono::local_days end_day) {
  auto start_stmt = prepare_bound(conn, "SELECT start_date FROM trade_cycles WHERE id = ?", cycle_id);
  if (!start_stmt) return fail(start_stmt.error());
  auto step = start_stmt->step();
  if (!step) return fail(step.error());
  if (*step == sqlite::Step::Done) return fail(AppError::not_found("交易周期 " + std::to_string(cycle_id)));
  const std::string start_text(start_stmt->column_text(0));
  const auto start_day = parse_day_text(start_text);
  if (!start_day) return fail(AppError::date_parse(start_text));
  const auto span = (end_day - *start_day).count();
  // Both end days count: 1 March to 10 March is a span of 9 and 10 holding days, and an end before
  // the start counts as 1. The result is at least 1, so the annualized rate below never divides by
  // zero.
  const std::int64_t holding_days = (span < 0 ? 0 : span) + 1;

  auto rows_stmt =
      prepare_bound(conn, "SELECT txn_type, price, quantity, amount FROM transactions WHERE cycle_id = ?", cycle_id);
  if (!rows_stmt) return fail(rows_stmt.error());
  auto rows = read_rows<CycleCloseTradeRow>(*rows_stmt);
  if (!rows) return fail(rows.error());

  Decimal buy_amount, buy_gross, buy_quantity, sell_amount, sell_gross, sell_quantity, dividend_amount;
  std::int64_t buy_count = 0, sell_count = 0, dividend_count = 0;
  for (const auto& r : *rows) {
    const Decimal qty = Decimal::from_i64(r.quantity);
    Status added;
    switch (r.txn_type) {
      case TransactionType::Buy:
        added = add4(buy_amount, r.amount);
        // Price times quantity is summed apart from the amount, which includes fees, so that the
        // average prices leave the charges out.
        if (added) added = add4(buy_gross, r.price * qty);
        if (added) added = add4(buy_quantity, qty);
        ++buy_count;
        break;
      case TransactionType::Sell:
        added = add4(sell_amount, r.amount);
        if (added) added = add4(sell_gross, r.price * qty);
        if (added) added = add4(sell_quantity, qty);
        ++sell_count;
        break;
      case TransactionType::Dividend:
        added = add4(dividend_amount, r.amount);
        ++dividend_count;
        break;
      case TransactionType::DividendStock:
        // Bonus shares count as a dividend but add nothing to the money or quantity sums, so the
        // average buy price covers bought shares only.
        ++dividend_count;
        break;
    }
    // One test serves all the cases, since each stops adding at its first failure and leaves the
    // error in `added`.
    if (!added) return added;
  }

  const Decimal total_buy = buy_amount.round_dp(2);
  const Decimal total_sell = sell_amount.round_dp(2);
  const Decimal total_dividend = dividend_amount.round_dp(2);
  const Decimal total_cost = total_buy;
  // Revenue comes from the 4-place sums, not from the rounded totals. Sales of 10.004 and
  // dividends of 0.004 are stored as 10.00 and 0.00, while the revenue is 10.008 rounded to 10.01.
  auto revenue = checked(sell_amount + dividend_amount);
  if (!revenue) return fail(revenue.error());
  const Decimal total_revenue = revenue->round_dp(2);
  auto profit = checked(total_revenue - total_cost);
  if (!profit) return fail(profit.error());
  const Decimal net_profit = profit->round_dp(2);
  Decimal return_rate;
  // A cycle with no buy cost has no meaningful rate; it stays at zero, and so does the annualized
  // one.
  if (!total_cost.is_zero()) {
    auto r = ratio4(net_profit, total_cost);
    if (!r) return fail(r.error());
    return_rate = *r;
  }
  // Scaled linearly, without compounding: a return of 0.05 over 73 days becomes 0.05 x 365 / 73 =
  // 0.25.
  auto annual = checked(return_rate * Decimal::from_i64(365) / Decimal::from_i64(holding_days));
  if (!annual) return fail(annual.error());
  const Decimal annualized = annual->round_dp(4);
  Decimal avg_buy, avg_sell;
  // Weighted by quantity: 100 shares at 10 and 200 at 13 give 3600 / 300 = 12. A side without
  // shares keeps its default and is not divided.
  if (buy_quantity.signum() > 0) {
    auto a = ratio4(buy_gross, buy_quantity);
    if (!a) return fail(a.error());
    avg_buy = *a;
  }
  if (sell_quantity.signum() > 0) {
    auto a = ratio4(sell_gross, sell_quantity);
    if (!a) return fail(a.error());
    avg_sell = *a;
  }

  // The state of an open cycle is of no use once it is closed.
  if (auto forgot = forget_cycle_state(conn, cycle_id); !forgot) return forgot;
  // The values are bound in the order of the placeholders, so a column added to the SET list needs
  // its value at the same place below.
  return run_bound(conn,
                   "UPDATE trade_cycles SET status = 'CLOSED', end_date = ?, total_buy_amount = ?, "
                   "total_sell_amount = ?, total_dividend_amount = ?, total_cost = ?, total_revenue = ?, "
                   "net_profit = ?, return_rate = ?, annualized_return_rate = ?, buy_count = ?, sell_count = ?, "
                   "dividend_count = ?, holding_days = ?, avg_buy_price = ?, avg_sell_price = ?, updated_at = ? "
                   "WHERE id = ?",
                   day_text(end_day), total_buy, total_sell, total_dividend, total_cost, total_revenue, net_profit,
                   return_rate, annualized, buy_count, sell_count, dividend_count, holding_days, avg_buy, avg_sell,
                   now_cst_text(clock), cycle_id);
}

Status rebuild_position(sqlite::Connection& conn, const Clock& clock, std::int64_t platform_id,
                        std::int64_t security_id) {
  constexpr std::string_view kDelete = "DELETE FROM positions WHERE platform_id = ? AND security_id = ?";
  auto open = prepare_bound(
      conn, "SELECT id FROM trade_cycles WHERE platform_id = ? AND security_id = ? AND status = 'OPEN' LIMIT 1",
      platform_id, security_id);
  if (!open) return fail(open.error());
  auto step = open->step();
  if (!step) return fail(step.error());
  // Without an open cycle there is nothing to replay, and a position left from an earlier cycle is
  // removed.
  if (*step == sqlite::Step::Done) return run_bound(conn, kDelete, platform_id, security_id);
  const std::int64_t cycle_id = open->column_i64(0);

  auto rows_stmt = prepare_bound(conn, kOpenCycleRowsSql, platform_id, security_id, cycle_id);
  if (!rows_stmt) return fail(rows_stmt.error());
  auto rows = read_rows<PositionTradeRow>(*rows_stmt);
  if (!rows) return fail(rows.error());

  // Replay starts from an empty state and not from the stored position, so running it again on the
  // same rows gives the same state. The rows must come in date order, because each step builds on
  // the state left by the one before.
  CycleState state;
  for (const auto& r : *rows) {
    if (auto s = advance_position(state, r.txn_type, r.price, r.quantity, r.fee_total); !s) return s;
  }
  return write_position(conn, clock, platform_id, security_id, state);
}

}  // namespace vorlane
