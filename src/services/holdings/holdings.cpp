#include "services/holdings/holdings.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <string_view>
#include <utility>

#include "db/row.hpp"
#include "domain/models/ledger_rows.hpp"
#include "services/analysis_dates.hpp"
#include "services/asset_series/sql_sum.hpp"
#include "services/ledger/cycle_state.hpp"
#include "services/ledger/pair_activity.hpp"
#include "services/quote_history/kline_history.hpp"
#include "services/statistics/decimal_steps.hpp"

namespace vorlane {

namespace {

constexpr std::string_view kPositions =
    "SELECT p.platform_id, p.security_id, p.quantity, p.average_cost, s.code, s.name, s.current_price, "
    "s.prev_close, s.sec_type, s.industry, pl.name as platform_name FROM positions p JOIN securities s ON "
    "s.id = p.security_id JOIN platforms pl ON pl.id = p.platform_id ORDER BY pl.name, s.code";
// Every pair gets the same day: the latest snapshot day strictly before the session day
// whose figures the list shows.
constexpr std::string_view kPreviousSnapshotDay =
    "SELECT platform_id, security_id, daily_profit FROM holding_daily_snapshots WHERE trade_date = "
    "(SELECT MAX(trade_date) FROM holding_daily_snapshots WHERE trade_date < date(?))";
// The stored holding_days of an open cycle stays 0 until the cycle closes, so the live
// count is taken from the start of the pair's open cycle.
constexpr std::string_view kOpenCycleStarts =
    "SELECT platform_id, security_id, MIN(start_date) AS start_date FROM trade_cycles WHERE status = 'OPEN' "
    "GROUP BY platform_id, security_id";
constexpr std::string_view kClosedHistory =
    "SELECT platform_id, security_id, COALESCE(CAST(SUM(net_profit) AS TEXT), '0.0') as closed_profit, "
    "COUNT(*) as closed_count FROM trade_cycles WHERE status = 'CLOSED' GROUP BY platform_id, security_id";
// The transactions of the open cycle of every listed pair that holds shares (a pair has
// at most one open cycle), in one statement: each cycle's rows together, by txn_date, id.
// The pair's columns of the transactions are only checked (the unary +), so the rows
// are read along the cycle's own index, not along every trade of the pair.
constexpr std::string_view kOpenCycleTrades =
    "SELECT c.platform_id, c.security_id, t.txn_type, t.price, t.quantity, t.amount, t.fee_total, t.txn_date FROM "
    "positions p JOIN "
    "securities s ON s.id = p.security_id JOIN platforms pl ON pl.id = p.platform_id JOIN trade_cycles c ON "
    "c.platform_id = p.platform_id AND c.security_id = p.security_id AND c.status = 'OPEN' JOIN transactions t "
    "ON t.cycle_id = c.id AND +t.platform_id = c.platform_id AND +t.security_id = c.security_id WHERE "
    "p.quantity >= 1 ORDER BY c.id, t.txn_date ASC, t.id ASC";
constexpr std::string_view kTrendCloses =
    "SELECT trade_date, close FROM quotes WHERE security_id = ? ORDER BY trade_date DESC LIMIT 7";

constexpr std::size_t kTrendPoints = 7;

struct OpenCycleStartRow {
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  std::string start_date;  // "%Y-%m-%d", possibly followed by a time
};

// The closed profit is SQLite's sum of the stored texts, which may be in exponent form.
struct ClosedHistoryRow {
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  SqlSum closed_profit;
  std::int64_t closed_count = 0;
};

struct PairCycleTradeRow {
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  TransactionType txn_type = TransactionType::Buy;
  Decimal price;
  std::int64_t quantity = 0;
  Decimal amount;
  Decimal fee_total;
  DateTime txn_date;
};

}  // namespace

template <>
inline constexpr auto kRecord<OpenCycleStartRow> = record<OpenCycleStartRow>(
    "OpenCycleStartRow", field("platform_id", &OpenCycleStartRow::platform_id),
    field("security_id", &OpenCycleStartRow::security_id), field("start_date", &OpenCycleStartRow::start_date));
template <>
inline constexpr auto kRecord<PairCycleTradeRow> = record<PairCycleTradeRow>(
    "PairCycleTradeRow", field("platform_id", &PairCycleTradeRow::platform_id),
    field("security_id", &PairCycleTradeRow::security_id), field("txn_type", &PairCycleTradeRow::txn_type),
    field("price", &PairCycleTradeRow::price), field("quantity", &PairCycleTradeRow::quantity),
    field("amount", &PairCycleTradeRow::amount), field("fee_total", &PairCycleTradeRow::fee_total),
    field("txn_date", &PairCycleTradeRow::txn_date));
template <>
inline constexpr auto kRecord<ClosedHistoryRow> = record<ClosedHistoryRow>(
    "ClosedHistoryRow", field("platform_id", &ClosedHistoryRow::platform_id),
    field("security_id", &ClosedHistoryRow::security_id), field("closed_profit", &ClosedHistoryRow::closed_profit),
    field("closed_count", &ClosedHistoryRow::closed_count));


namespace {

struct ClosedHistory {
  Decimal profit;
  std::int64_t count = 0;
};

// What the open cycle's trades of a pair come to: the net cost paid (buys less sells
// and cash dividends, rounded to 4 places after each), the shares bought today, and the
// position's running cost and shares as the ledger keeps them. The stored average cost
// is that cost over the shares rounded to 4 places; valued through it, a position's cost
// drifts by cents from what was paid.
struct OpenCycleSums {
  Decimal net_cost;
  std::int64_t bought_today = 0;
  CycleState position;
  bool position_failed = false;
};

struct SharedLookups {
  std::map<PairKey, Decimal> previous_day;
  std::map<PairKey, std::chrono::year_month_day> open_starts;
  std::map<PairKey, ClosedHistory> closed;
  // Only pairs whose open cycle has trades.
  std::map<PairKey, OpenCycleSums> open_cycles;
};

// One trade of an open cycle added to its sums, in the cycle's order.
void add_open_trade(OpenCycleSums& sums, const PairCycleTradeRow& t, const HoldingsView& view, DecimalSteps& steps) {
  switch (t.txn_type) {
    case TransactionType::Buy:
      sums.net_cost = steps.checked(sums.net_cost + t.amount).round_dp(4);
      if (t.txn_date.date() == view.today) sums.bought_today += t.quantity;
      break;
    case TransactionType::Sell:
    case TransactionType::Dividend:
      sums.net_cost = steps.checked(sums.net_cost - t.amount).round_dp(4);
      break;
    case TransactionType::DividendStock:
      break;
  }
  if (!sums.position_failed && !advance_position(sums.position, t.txn_type, t.price, t.quantity, t.fee_total)) {
    sums.position_failed = true;
  }
}

// Binds the integers in order and reads every row.
template <class Row, class... Ints>
Result<std::vector<Row>> rows_of(sqlite::Statement& stmt, Ints... values) {
  if (auto reset = stmt.reset(); !reset) return fail(std::move(reset.error()));
  int at = 1;
  Status bound;
  ((bound = bound ? stmt.bind_i64(at++, values) : bound), ...);
  if (!bound) return fail(std::move(bound.error()));
  return read_rows<Row>(stmt);
}

Result<SharedLookups> shared_lookups(sqlite::Connection& conn, const HoldingsView& view, DecimalSteps& steps) {
  SharedLookups out;
  auto previous = read_statement<PreviousDayProfitRow>(conn, kPreviousSnapshotDay, view.session_day_text);
  if (!previous) return fail(std::move(previous.error()));
  for (const auto& row : *previous) out.previous_day[{row.platform_id, row.security_id}] = row.daily_profit;
  auto starts = read_statement<OpenCycleStartRow>(conn, kOpenCycleStarts);
  if (!starts) return fail(std::move(starts.error()));
  for (const auto& row : *starts) {
    const auto day = parse_query_day(std::string_view(row.start_date).substr(0, 10));
    if (!day) return fail(AppError::db("column \"start_date\": not a date: " + row.start_date));
    out.open_starts[{row.platform_id, row.security_id}] = *day;
  }
  auto closed = read_statement<ClosedHistoryRow>(conn, kClosedHistory);
  if (!closed) return fail(std::move(closed.error()));
  for (const auto& row : *closed) {
    // The stored profits carry 2 places; a sum that nearly cancels reads as 0.00.
    out.closed[{row.platform_id, row.security_id}] = ClosedHistory{row.closed_profit.value.round_dp(2), row.closed_count};
  }
  // Summed as they come: a cycle's rows are adjacent and a pair has one open cycle.
  auto trades = conn.prepare(kOpenCycleTrades);
  if (!trades) return fail(std::move(trades.error()));
  std::optional<PairKey> current;
  OpenCycleSums* sums = nullptr;
  bool adjacent = true;
  auto summed = for_each_row<PairCycleTradeRow>(*trades, [&](PairCycleTradeRow&& row) {
    const PairKey pair{row.platform_id, row.security_id};
    if (pair != current) {
      auto [at, added] = out.open_cycles.try_emplace(pair);
      if (!added) adjacent = false;
      current = pair;
      sums = &at->second;
    }
    add_open_trade(*sums, row, view, steps);
  });
  if (!summed) return fail(std::move(summed.error()));
  if (!adjacent) return fail(AppError::db("open cycle rows of a pair are not adjacent"));
  return out;
}

// The statement each position needs, prepared once per call.
struct RowStatements {
  sqlite::Statement trend_closes;

  static Result<RowStatements> prepare(sqlite::Connection& conn) {
    auto prepared = conn.prepare(kTrendCloses);
    if (!prepared) return fail(std::move(prepared.error()));
    return RowStatements{std::move(*prepared)};
  }
};

struct CostAndAvailability {
  Decimal diluted_cost;
  std::int64_t available = 0;
  // The costs of the shares held, unrounded: the position's running cost and the open
  // cycle's net cost; the unit cost times the shares where the cycle does not give them.
  Decimal average_amount;
  Decimal diluted_amount;
};

CostAndAvailability cost_and_availability(const SharedLookups& shared, const PairKey& pair, const HoldingRow& row,
                                          DecimalSteps& steps) {
  const Decimal quantity = Decimal::from_i64(row.quantity);
  const Decimal unit_amount = steps.checked(row.average_cost * quantity);
  CostAndAvailability out{row.average_cost, row.quantity, unit_amount, unit_amount};
  if (row.quantity < 1) return CostAndAvailability{row.average_cost, 0, unit_amount, unit_amount};
  const auto it = shared.open_cycles.find(pair);
  if (it == shared.open_cycles.end()) return out;
  const OpenCycleSums& sums = it->second;
  out.diluted_cost = steps.quotient(sums.net_cost, quantity, 4);
  out.diluted_amount = sums.net_cost;
  if (!sums.position_failed && sums.position.quantity == row.quantity) out.average_amount = sums.position.cost;
  out.available = row.sec_type == SecurityType::Stock ? std::max<std::int64_t>(row.quantity - sums.bought_today, 0)
                                                      : row.quantity;
  return out;
}

Result<std::vector<Decimal>> trend_of(RowStatements& s, const HoldingRow& row, const HoldingsView& view,
                                      const Decimal& current, const std::optional<Decimal>& display) {
  auto closes = rows_of<TrendCloseRow>(s.trend_closes, row.security_id);
  if (!closes) return fail(std::move(closes.error()));
  std::reverse(closes->begin(), closes->end());
  std::vector<Decimal> trend;
  trend.reserve(kTrendPoints);
  for (const auto& c : *closes) trend.push_back(c.close);
  if (view.in_session && current.signum() > 0) {
    const Decimal live = current.round_dp(4);
    if (!closes->empty() && closes->back().trade_date == view.today_text) {
      trend.back() = live;
    } else {
      if (trend.size() >= kTrendPoints) trend.erase(trend.begin());
      trend.push_back(live);
    }
  } else if (trend.empty() && display) {
    trend.push_back(*display);
  }
  return trend;
}

std::int64_t holding_days_of(const SharedLookups& shared, const PairKey& pair, const HoldingsView& view) {
  const auto it = shared.open_starts.find(pair);
  if (it == shared.open_starts.end()) return 0;
  const auto days = (std::chrono::sys_days(view.today) - std::chrono::sys_days(it->second)).count();
  return std::max<std::int64_t>(days, 1);
}

Result<HoldingItem> item_of(RowStatements& s, const HoldingRow& row, const HoldingsView& view,
                            const std::unordered_map<std::int64_t, Decimal>& latest,
                            const std::map<PairKey, Decimal>& traded, const PairActivityMap& activity,
                            const SharedLookups& shared, DecimalSteps& steps) {
  const PairKey pair{row.platform_id, row.security_id};
  HoldingItem item;
  item.platform_id = row.platform_id;
  item.platform_name = row.platform_name;
  item.security_id = row.security_id;
  item.code = row.code;
  item.name = row.name;
  item.holding_days = holding_days_of(shared, pair, view);
  item.quantity = row.quantity;
  item.average_cost = row.average_cost;
  item.industry = row.industry;

  const PriceCandidates candidates =
      price_candidates(row.security_id, row.current_price, row.prev_close, view.prices, latest);
  const auto& [current, previous, display] = candidates;
  // The trend draws prices the market gave; the value takes the trade price when it gave none.
  const std::optional<Decimal> valued = valuation_price(candidates, pair, traded);
  const Decimal price = valued.value_or(Decimal());
  item.current_price = price;
  item.display_current_price = valued;

  const auto cost = cost_and_availability(shared, pair, row, steps);
  item.diluted_cost = cost.diluted_cost;
  item.available_quantity = cost.available;
  item.average_cost_amount = cost.average_amount;
  item.diluted_cost_amount = cost.diluted_amount;

  auto trend = trend_of(s, row, view, current, display);
  if (!trend) return fail(std::move(trend.error()));
  item.trend7d = std::move(*trend);

  const Decimal quantity = Decimal::from_i64(row.quantity);
  item.market_value = steps.checked(price * quantity).round_dp(2);
  const Decimal cost_value = cost.average_amount.round_dp(2);
  item.floating_profit = steps.checked(item.market_value - cost_value).round_dp(2);
  if (cost_value.signum() > 0) item.profit_rate = steps.quotient(item.floating_profit, cost_value, 4);

  PairActivity today;
  if (const auto it = activity.find(pair); it != activity.end()) today = it->second;
  item.today_buy_quantity = today.bought_quantity;
  item.today_sell_quantity = today.sold_quantity;
  const Decimal base_quantity = Decimal::from_i64(std::max<std::int64_t>(row.quantity - today.net_quantity_change, 0));
  const Decimal previous_used = previous.signum() > 0 ? previous : valued.value_or(current);
  item.prev_close = previous_used;
  const Decimal base = steps.checked(previous_used * base_quantity).round_dp(8);
  item.daily_profit = steps.checked((item.market_value - base) + today.cash).round_dp(2);
  if (base.signum() > 0) {
    item.daily_profit_base = base.round_dp(2);
  } else {
    const Decimal paid = steps.checked(item.market_value - item.daily_profit);
    item.daily_profit_base = paid.signum() > 0 ? paid.round_dp(2) : Decimal();
  }

  if (const auto it = shared.previous_day.find(pair); it != shared.previous_day.end()) {
    item.yesterday_daily_profit = it->second;
  }
  if (const auto it = shared.closed.find(pair); it != shared.closed.end()) {
    item.historical_closed_profit = it->second.profit;
    item.historical_closed_cycles_count = it->second.count;
  }
  return item;
}

}  // namespace

Result<std::vector<HoldingItem>> load_holdings(const HoldingsView& view) {
  auto rows = view.pool.with_connection([](sqlite::Connection& conn) { return read_statement<HoldingRow>(conn, kPositions); });
  if (!rows) return fail(std::move(rows.error()));
  std::vector<std::int64_t> security_ids;
  security_ids.reserve(rows->size());
  for (const auto& row : *rows) security_ids.push_back(row.security_id);
  auto latest = load_latest_closes(view.pool, security_ids);
  if (!latest) return fail(std::move(latest.error()));
  auto traded = unpriced_trade_prices(view, *rows, *latest);
  if (!traded) return fail(std::move(traded.error()));
  auto activity = load_today_pair_activity(view.pool, view.session_day_text);
  if (!activity) return fail(std::move(activity.error()));

  DecimalSteps steps;
  auto items = view.pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<HoldingItem>> {
    auto shared = shared_lookups(conn, view, steps);
    if (!shared) return fail(std::move(shared.error()));
    auto statements = RowStatements::prepare(conn);
    if (!statements) return fail(std::move(statements.error()));
    std::vector<HoldingItem> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
      auto item = item_of(*statements, row, view, *latest, *traded, *activity, *shared, steps);
      if (!item) return fail(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  });
  if (!items) return fail(std::move(items.error()));
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return items;
}

void holdings_trend_fill(const DbPool& pool, const std::string& kline_base, const std::string& last_closed_day,
                         EventSink* events) {
  auto filled = backfill_held_history(pool, kline_base, last_closed_day, events);
  if (!filled) std::fprintf(stderr, "持仓趋势历史补齐失败: %s\n", filled.error().text().c_str());
}

}  // namespace vorlane
