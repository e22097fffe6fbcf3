#include "services/statistics/t_statistics_detail.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "db/row.hpp"
#include "domain/models/enums.hpp"
#include "services/analysis_dates.hpp"
#include "services/ledger/transaction_query.hpp"
#include "services/cycle_views/cycle_reads.hpp"
#include "services/cycle_views/cycle_review.hpp"
#include "services/statistics/decimal_steps.hpp"
#include "services/statistics/read_snapshot.hpp"
#include "services/statistics/t_statistics_rows.hpp"

namespace vorlane {

namespace {

struct SecurityTypeRow {
  std::string sec_type;
};

struct HoldingRow {
  std::int64_t platform_id = 0;
  std::string platform_name;
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  std::int64_t quantity = 0;
  Decimal average_cost;
  Decimal current_price;
  std::optional<Decimal> latest_close;
};

}  // namespace

template <>
inline constexpr auto kRecord<SecurityTypeRow> =
    record<SecurityTypeRow>("SecurityTypeRow", field("sec_type", &SecurityTypeRow::sec_type));

template <>
inline constexpr auto kRecord<HoldingRow> = record<HoldingRow>(
    "HoldingRow", field("platform_id", &HoldingRow::platform_id), field("platform_name", &HoldingRow::platform_name),
    field("security_id", &HoldingRow::security_id), field("code", &HoldingRow::code),
    field("name", &HoldingRow::name), field("quantity", &HoldingRow::quantity),
    field("average_cost", &HoldingRow::average_cost), field("current_price", &HoldingRow::current_price),
    field("latest_close", &HoldingRow::latest_close));

namespace {

constexpr std::string_view kHoldingSelect =
    "SELECT p.platform_id, pl.name AS platform_name, p.security_id, s.code, s.name, p.quantity, p.average_cost, "
    "s.current_price, (SELECT q.close FROM quotes q WHERE q.security_id = p.security_id ORDER BY "
    "q.trade_date DESC LIMIT 1) AS latest_close FROM positions p JOIN platforms pl ON pl.id = "
    "p.platform_id JOIN securities s ON s.id = p.security_id WHERE p.platform_id = ? AND p.security_id = ?";

template <class T>
Result<std::vector<T>> select_rows(sqlite::Connection& conn, const FilteredSelect& select) {
  auto stmt = select.prepare(conn);
  if (!stmt) return fail(std::move(stmt.error()));
  return read_rows<T>(*stmt);
}

template <class T>
Result<std::optional<T>> select_first(sqlite::Connection& conn, const FilteredSelect& select) {
  auto stmt = select.prepare(conn);
  if (!stmt) return fail(std::move(stmt.error()));
  return read_first_row<T>(*stmt);
}

// A stored type text as every reply writes it: the stock dividend stored as
// "DIVIDENDSTOCK" is "DIVIDEND_STOCK" in JSON, as the cycle review and the ledger answer
// it, so the drawer names it and charts it. A text outside the table stays as stored.
std::string type_json_text(std::string stored) {
  auto type = enum_from_db_text<TransactionType>(stored);
  return type ? std::string(enum_json_text(*type)) : std::move(stored);
}

// The cycle's transactions between the bounds (each optional), by trade day, then id;
// price to 4 places, amount and fees to 2.
Result<std::vector<CycleTransaction>> load_cycle_transactions(sqlite::Connection& conn, std::int64_t cycle_id,
                                                              const std::optional<std::string>& start,
                                                              const std::optional<std::string>& end) {
  FilteredSelect select(
      "SELECT id, txn_date, txn_type, price, quantity, amount, fee_total, fee_tax, note FROM transactions WHERE "
      "cycle_id = ");
  select.append("", cycle_id);
  if (start) {
    select.append(" AND date(txn_date) >= date(", *start);
    select.append(")");
  }
  if (end) {
    select.append(" AND date(txn_date) <= date(", *end);
    select.append(")");
  }
  select.append(" ORDER BY date(txn_date) ASC, id ASC");
  auto rows = select_rows<CycleTransaction>(conn, select);
  if (!rows) return rows;
  for (CycleTransaction& t : *rows) {
    t.price = t.price.round_dp(4);
    t.amount = t.amount.round_dp(2);
    t.fee_total = t.fee_total.round_dp(2);
    t.fee_tax = t.fee_tax.round_dp(2);
    t.txn_type = type_json_text(std::move(t.txn_type));
  }
  return rows;
}

// The cycle's totals over the transactions of the query's days; sums at 2 places.
// The stored totals of the cycle give way to those of the transactions of the days.
TradeCycleDetailEntry cycle_totals(const TradeCycleDetail& c, const std::vector<CycleTransaction>& txns,
                                   DecimalSteps& steps) {
  TradeCycleDetail d;
  d.cycle_id = c.cycle_id;
  d.platform_id = c.platform_id;
  d.platform_name = c.platform_name;
  d.security_id = c.security_id;
  d.code = c.code;
  d.name = c.name;
  d.status = c.status;
  d.open_date = c.open_date;
  d.close_date = c.close_date;
  d.holding_days = c.holding_days;
  std::vector<CycleDetailTransactionText> listed;
  auto add2 = [&](Decimal& sum, const DecimalResult& v) { sum = steps.checked(sum + steps.checked(v)).round_dp(2); };
  Decimal buy_value;
  Decimal sell_value;
  std::int64_t bought = 0;
  std::int64_t sold = 0;
  for (const CycleTransaction& t : txns) {
    const Decimal gross = steps.checked(t.price * Decimal::from_i64(t.quantity));
    if (t.txn_type == "BUY") {
      add2(d.total_buy_amount, t.amount);
      add2(buy_value, gross);
      ++d.buy_count;
      bought = saturating_add(bought, t.quantity);
    } else if (t.txn_type == "SELL") {
      add2(d.total_sell_amount, t.amount);
      add2(sell_value, gross);
      ++d.sell_count;
      sold = saturating_add(sold, t.quantity);
    } else if (t.txn_type == "DIVIDEND") {
      add2(d.total_dividend_amount, t.amount);
      ++d.dividend_count;
    } else if (t.txn_type == "DIVIDEND_STOCK") {
      ++d.dividend_count;
    }
    listed.push_back(
        CycleDetailTransactionText{t.id, t.txn_date, t.txn_type, t.price, t.quantity, t.amount, t.fee_total, t.note});
  }
  d.total_cost = d.total_buy_amount.round_dp(2);
  d.total_revenue = steps.checked(d.total_sell_amount + d.total_dividend_amount).round_dp(2);
  d.net_profit = steps.checked(d.total_revenue - d.total_cost).round_dp(2);
  d.return_rate = steps.quotient(d.net_profit, d.total_cost, 4);
  if (d.holding_days > 0)
    d.annualized_return_rate =
        steps.quotient(steps.checked(d.return_rate * Decimal::from_i64(365)), Decimal::from_i64(d.holding_days), 4);
  if (bought > 0) d.avg_buy_price = steps.quotient(buy_value, Decimal::from_i64(bought), 4);
  if (sold > 0) d.avg_sell_price = steps.quotient(sell_value, Decimal::from_i64(sold), 4);
  return trade_cycle_detail_entry(std::move(d), std::move(listed));
}

// Without query dates: five days before the open to five after the close; else the
// query's days, the cycle's own filling an absent bound. A held cycle's T days come after
// its open day, so while it is open its chart runs to today, never to its open day.
Result<ReviewWindow> review_window(const TradeCycleDetail& c, const TStatisticsQuery& q, std::string_view today) {
  if (!q.start_date && !q.end_date) {
    if (c.close_date) return cycle_review_window(c.open_date, c.close_date, 5);
    auto start = shift_date_text(c.open_date, -5);
    if (!start) return fail(std::move(start.error()));
    return ReviewWindow{std::move(*start), std::string(today)};
  }
  return ReviewWindow{q.start_date ? *q.start_date : c.open_date,
                      q.end_date ? *q.end_date : (c.close_date ? *c.close_date : std::string(today))};
}

std::optional<HoldingView> holding_view_of(const HoldingRow& h, DecimalSteps& steps) {
  const bool close_usable = h.latest_close && h.latest_close->signum() > 0;
  const Decimal price = close_usable ? *h.latest_close : h.current_price;
  HoldingView v;
  v.platform_id = h.platform_id;
  v.platform_name = h.platform_name;
  v.security_id = h.security_id;
  v.code = h.code;
  v.name = h.name;
  v.quantity = h.quantity;
  const Decimal quantity = Decimal::from_i64(h.quantity);
  v.market_value = steps.product(price, quantity, 2);
  v.floating_profit = steps.checked(v.market_value - steps.checked(h.average_cost * quantity)).round_dp(2);
  v.average_cost = h.average_cost.round_dp(4);
  v.latest_price = price.round_dp(4);
  return v;
}

struct Snapshot {
  TStatisticsDetail detail;
  std::optional<ReviewWindow> window;
};

Result<Snapshot> read_detail(sqlite::Connection& conn, std::int64_t cycle_id, const TStatisticsQuery& q,
                             const TDetailEnvironment& env) {
  auto rows = compute_t_statistics_rows(conn, cycle_id, q, env.today);
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return fail(AppError::not_found(fmt::format("做T周期 {}", cycle_id)));
  Snapshot out;
  TStatisticsDetail& d = out.detail;
  d.summary = std::move(rows->front().row);

  auto in_range_txns = load_cycle_transactions(conn, cycle_id, q.start_date, q.end_date);
  if (!in_range_txns) return fail(std::move(in_range_txns.error()));
  d.transactions = std::move(*in_range_txns);
  auto context = load_cycle_transactions(conn, cycle_id, std::nullopt, q.end_date);
  if (!context) return fail(std::move(context.error()));
  d.matching_context_transactions = std::move(*context);

  FilteredSelect type_select("SELECT sec_type FROM securities WHERE id = ");
  type_select.append("", d.summary.security_id);
  auto sec_type = select_first<SecurityTypeRow>(conn, type_select);
  if (!sec_type) return fail(std::move(sec_type.error()));
  if (!*sec_type) return fail(AppError::db("the security of the cycle is missing"));
  auto matching = match_t_legs(d.matching_context_transactions, (*sec_type)->sec_type, q.start_date, q.end_date);
  if (!matching) return fail(std::move(matching.error()));
  d.matching = std::move(*matching);

  auto cycle = read_trade_cycle(conn, cycle_id);
  if (!cycle) return fail(std::move(cycle.error()));
  DecimalSteps steps;
  if (*cycle) {
    // Inside one read transaction a second read of the same days gives the same list.
    d.trade_cycle_detail = cycle_totals(**cycle, d.transactions, steps);

    auto window = review_window(**cycle, q, env.today);
    if (!window) return fail(std::move(window.error()));
    // Every transaction of the cycle by its full date text, then id; kept by the
    // query's days, not by the window.
    auto marked = read_cycle_transaction_texts(conn, cycle_id);
    if (!marked) return fail(std::move(marked.error()));
    std::vector<TradeMarker> markers;
    for (CycleDetailTransactionText& t : *marked) {
      if (!day_in_range(trade_day_of(t.txn_date), q.start_date, q.end_date)) continue;
      markers.push_back(TradeMarker{t.id, std::move(t.txn_date), type_json_text(std::move(t.txn_type)), t.price.round_dp(4),
                                    t.quantity, t.amount.round_dp(2), t.fee_total.round_dp(2), std::move(t.note)});
    }
    d.trade_cycle_review = assemble_trade_cycle_review(**cycle, *window, {}, std::move(markers));
    out.window = std::move(*window);
  }

  FilteredSelect holding_select(kHoldingSelect.substr(0, kHoldingSelect.find('?')));
  holding_select.append("", d.summary.platform_id);
  holding_select.append(" AND p.security_id = ", d.summary.security_id);
  auto holding = select_first<HoldingRow>(conn, holding_select);
  if (!holding) return fail(std::move(holding.error()));
  if (*holding) d.holding_view = holding_view_of(**holding, steps);
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace

Result<TStatisticsDetail> build_t_statistics_detail(const DbPool& pool, std::int64_t cycle_id,
                                                    const std::optional<TStatisticsQuery>& query,
                                                    const TDetailEnvironment& env) {
  auto checked = check_t_query_range(normalize_t_statistics_query(query));
  if (!checked) return fail(std::move(checked.error()));
  // The window's quotes are completed before the detail is read, so the holding view
  // and the row's latest price value the position at the closes the chart shows.
  // A cycle without a T row under the query answers NOT_FOUND before anything is
  // fetched: a stalled history service must not hold up an answer that needs no quotes.
  auto cycle = pool.with_connection([&](sqlite::Connection& conn) -> Result<std::optional<TradeCycleDetail>> {
    auto rows = compute_t_statistics_rows(conn, cycle_id, *checked, env.today);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(AppError::not_found(fmt::format("做T周期 {}", cycle_id)));
    return read_trade_cycle(conn, cycle_id);
  });
  if (!cycle) return fail(std::move(cycle.error()));
  if (*cycle) {
    if (auto window = review_window(**cycle, *checked, env.today)) {
      // Best effort: the chart goes on with whatever quotes are stored.
      complete_window_quotes(pool, (*cycle)->security_id, window->start, window->end, env.kline_base, env.last_closed_day,
                             "补齐做T详情复盘行情失败: ");
    }
  }
  auto snapshot = read_snapshot(pool, [&](sqlite::Connection& conn) { return read_detail(conn, cycle_id, *checked, env); });
  if (!snapshot) return fail(std::move(snapshot.error()));
  TStatisticsDetail detail = std::move(snapshot->detail);
  if (snapshot->window && detail.trade_cycle_review) {
    const ReviewWindow& window = *snapshot->window;
    const std::int64_t security_id = detail.trade_cycle_review->security_id;
    auto candles = read_window_candles(pool, security_id, window.start, window.end);
    if (!candles) return fail(std::move(candles.error()));
    for (Candle& c : *candles) {
      c.open = c.open.round_dp(4);
      c.high = c.high.round_dp(4);
      c.low = c.low.round_dp(4);
      c.close = c.close.round_dp(4);
    }
    detail.trade_cycle_review->candles = std::move(*candles);
  }
  return detail;
}

}  // namespace vorlane
