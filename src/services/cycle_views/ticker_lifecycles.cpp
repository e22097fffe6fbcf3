/*
 * Joins three result sets in memory into one profit summary per security, and numbers one
 * security's cycles as rounds. read_lifecycles reads securities, cycles and held positions on one
 * connection, groups the cycles by security, sums the floating result of the positions, and hands
 * each security its share in summarise. Whether a floating sum exists is what marks a security as
 * held throughout. The detail call loads all summaries first, picks its security from them, and
 * then uses the pool a second time for the timeline. Decimal arithmetic goes through checked, and
 * its first failure ends the whole load.
 */
#include "services/cycle_views/ticker_lifecycles.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>

#include "db/row.hpp"
#include "domain/models/ledger_rows.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

namespace {

struct SoldRow {
  std::int64_t sold = 0;
};

}  // namespace

template <>
inline constexpr auto kRecord<SoldRow> = record<SoldRow>("SoldRow", field("sold", &SoldRow::sold));
// The sum in the SELECT carries no alias, so there is no column called `sold` to match; the one
// value has to be taken by its place.
template <>
inline constexpr bool kRowByPosition<SoldRow> = true;

namespace {

using ledger_sql::checked;

// Asks for at least one argument, so that a call without any resolves to the overload below.
// Binding comes before the first read, and a failed bind returns without running the statement.
template <class Row, class Arg, class... Args>
Result<std::vector<Row>> rows_of(sqlite::Connection& conn, std::string_view sql, const Arg& arg,
                                 const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = ledger_sql::bind_all(*stmt, arg, args...); !bound) return fail(std::move(bound.error()));
  return read_rows<Row>(*stmt);
}

template <class Row>
Result<std::vector<Row>> rows_of(sqlite::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  return read_rows<Row>(*stmt);
}

// Either condition is enough: a cleared security comes in by its cycles, a holding without any
// cycle by its quantity. The order by code is what equal results fall back on in the final sort.
constexpr std::string_view kSecuritiesSql =
    "SELECT DISTINCT s.id, s.code, s.name FROM securities s "
    "WHERE s.id IN (SELECT DISTINCT security_id FROM trade_cycles) "
    "OR s.id IN (SELECT DISTINCT security_id FROM positions WHERE quantity > 0) ORDER BY s.code ASC";

// The inner join means that a cycle counts only when its platform row exists.
constexpr std::string_view kCyclesSql =
    "SELECT tc.security_id, tc.status, tc.net_profit, tc.holding_days, tc.total_dividend_amount, tc.start_date, "
    "tc.end_date, p.name as platform_name FROM trade_cycles tc JOIN platforms p ON tc.platform_id = p.id "
    "ORDER BY tc.start_date ASC, tc.id ASC";

// One row per position, so that every position is valued against its own cost.
constexpr std::string_view kPositionsSql =
    "SELECT p.security_id, p.quantity, p.average_cost, s.current_price, s.prev_close FROM positions p "
    "JOIN securities s ON p.security_id = s.id WHERE p.quantity > 0 ORDER BY p.security_id, p.id";

// Halves away from zero, to one place.
double one_place(double value) { return std::round(value * 10.0) / 10.0; }

// Passes over a price that is NULL or not above 0. With a cost of 10, a current price of 0 and a
// previous close of 9.5 the answer is 9.5, so 100 shares float at -50; with neither price the cost
// itself makes the floating result 0.
Decimal held_price(const TickerPositionRow& p) {
  for (const auto& candidate : {p.current_price, p.prev_close}) {
    if (candidate && candidate->signum() > 0) return *candidate;
  }
  return p.average_cost;
}

// `floating` must be empty for a security that is not held, since its presence alone decides the
// status; a held one may well float at 0.
Result<TickerLifecycleSummary> summarise(const TickerSecurityRow& security,
                                         const std::vector<const TickerCycleRow*>& cycles,
                                         const std::optional<Decimal>& floating) {
  TickerLifecycleSummary s;
  s.security_id = security.id;
  s.code = security.code;
  s.name = security.name;
  const bool held = floating.has_value();
  s.status = held ? "HOLDING" : "CLEARED";
  s.status_label = held ? "持仓中" : "已清仓";
  std::set<std::string> platforms;
  Decimal closed_sum, dividend_sum;
  std::int64_t day_sum = 0;
  bool any_open = false;
  for (const TickerCycleRow* c : cycles) {
    platforms.insert(c->platform_name);
    // Dates are compared as text, which follows the calendar as long as they are stored year first
    // with fixed widths. Open cycles take part here, while the last close date below looks at
    // closed ones only.
    if (!s.first_open_date || c->start_date < *s.first_open_date) s.first_open_date = c->start_date;
    if (c->status == "OPEN") any_open = true;
    // A cycle in any other state adds its platform, its start date and one to the total, but no
    // profit, dividend or days.
    if (c->status != "CLOSED") continue;
    ++s.closed_cycles;
    if (c->net_profit.signum() > 0) ++s.win_cycles;
    auto sum = checked(closed_sum + c->net_profit);
    if (!sum) return fail(std::move(sum.error()));
    closed_sum = *sum;
    auto dividends = checked(dividend_sum + c->total_dividend_amount);
    if (!dividends) return fail(std::move(dividends.error()));
    dividend_sum = *dividends;
    day_sum += c->holding_days;
    if (c->end_date && (!s.last_close_date || *c->end_date > *s.last_close_date)) s.last_close_date = c->end_date;
  }
  // A holding without an open cycle counts as one more: two closed cycles and such a position give
  // 3 in total, while the rates below still divide by 2.
  s.total_cycles = static_cast<std::int64_t>(cycles.size()) + (held && !any_open ? 1 : 0);
  if (s.closed_cycles > 0) {
    const double closed = static_cast<double>(s.closed_cycles);
    // Two wins in three closed cycles are 66.67 percent, shown as 66.7. A break-even cycle is
    // closed but no win.
    s.win_rate = one_place(static_cast<double>(s.win_cycles) / closed * 100.0);
    s.avg_holding_days = one_place(static_cast<double>(day_sum) / closed);
  }
  // Adds to the exact closed sum, not to the rounded closed_pnl, so the closed part is rounded
  // once.
  auto all_time = checked(closed_sum + floating.value_or(Decimal()));
  if (!all_time) return fail(std::move(all_time.error()));
  s.all_time_pnl = all_time->round_dp(2);
  s.closed_pnl = closed_sum.round_dp(2);
  s.total_dividend = dividend_sum.round_dp(2);
  s.floating_pnl = floating;
  s.platform_names.assign(platforms.begin(), platforms.end());
  return s;
}

Result<std::vector<TickerLifecycleSummary>> read_lifecycles(sqlite::Connection& conn) {
  auto securities = rows_of<TickerSecurityRow>(conn, kSecuritiesSql);
  if (!securities) return fail(std::move(securities.error()));
  auto cycles = rows_of<TickerCycleRow>(conn, kCyclesSql);
  if (!cycles) return fail(std::move(cycles.error()));
  auto positions = rows_of<TickerPositionRow>(conn, kPositionsSql);
  if (!positions) return fail(std::move(positions.error()));

  // The lists point into `cycles`, which must be neither changed nor released until the last
  // summary is made.
  std::unordered_map<std::int64_t, std::vector<const TickerCycleRow*>> by_security;
  for (const auto& c : *cycles) by_security[c.security_id].push_back(&c);
  std::unordered_map<std::int64_t, Decimal> floating;
  for (const auto& p : *positions) {
    // Positions at cost 10 with 100 shares and at cost 15 with 50, both priced 12, give 200 and
    // -150, together 50. The sum starts from the zero that the map creates, and is rounded only
    // after the last position.
    auto value = checked((held_price(p) - p.average_cost) * Decimal::from_i64(p.quantity));
    if (!value) return fail(std::move(value.error()));
    auto sum = checked(floating[p.security_id] + *value);
    if (!sum) return fail(std::move(sum.error()));
    floating[p.security_id] = *sum;
  }

  // Serves a security that has a position but no cycle; a lasting object lets the call below pass
  // either list by reference.
  static const std::vector<const TickerCycleRow*> kNoCycles;
  std::vector<TickerLifecycleSummary> out;
  out.reserve(securities->size());
  for (const auto& security : *securities) {
    const auto cycles_it = by_security.find(security.id);
    const auto floating_it = floating.find(security.id);
    std::optional<Decimal> held;
    if (floating_it != floating.end()) held = floating_it->second.round_dp(2);
    auto summary = summarise(security, cycles_it == by_security.end() ? kNoCycles : cycles_it->second, held);
    if (!summary) return fail(std::move(summary.error()));
    out.push_back(std::move(*summary));
  }
  // Stability matters: the rows arrive in code order, and securities with equal results keep it.
  std::stable_sort(out.begin(), out.end(), [](const TickerLifecycleSummary& a, const TickerLifecycleSummary& b) {
    return a.all_time_pnl > b.all_time_pnl;
  });
  return out;
}

}  // namespace

Result<std::vector<TickerLifecycleSummary>> load_ticker_lifecycles(const DbPool& pool) {
  return pool.with_connection([](sqlite::Connection& conn) { return read_lifecycles(conn); });
}

Result<std::optional<TickerLifecycleDetail>> load_ticker_lifecycle_detail(const DbPool& pool,
                                                                          std::int64_t security_id) {
  auto all = load_ticker_lifecycles(pool);
  if (!all) return fail(std::move(all.error()));
  auto it = std::find_if(all->begin(), all->end(),
                         [&](const TickerLifecycleSummary& s) { return s.security_id == security_id; });
  if (it == all->end()) return std::optional<TickerLifecycleDetail>();

  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::optional<TickerLifecycleDetail>> {
    auto rounds = rows_of<TickerRoundRow>(
        conn,
        "SELECT tc.id, tc.status, tc.start_date, tc.end_date, tc.holding_days, tc.total_buy_amount, "
        "tc.total_sell_amount, tc.net_profit, tc.return_rate, p.name as platform_name FROM trade_cycles tc "
        "JOIN platforms p ON tc.platform_id = p.id WHERE tc.security_id = ? ORDER BY tc.start_date ASC, tc.id ASC",
        security_id);
    if (!rounds) return fail(std::move(rounds.error()));
    // Moves the summary out of `all`, which outlives this call; the lambda must therefore not run
    // twice.
    TickerLifecycleDetail detail{std::move(*it), {}};
    detail.timeline.reserve(rounds->size());
    std::int64_t index = 0;
    for (auto& r : *rounds) {
      // COALESCE turns the NULL sum of a cycle without sales into 0. An error here is not passed
      // on, unlike the others in this function.
      auto sold = rows_of<SoldRow>(
          conn, "SELECT COALESCE(SUM(quantity), 0) FROM transactions WHERE cycle_id = ? AND txn_type = 'SELL'", r.id);
      const std::int64_t volume = sold && !sold->empty() ? sold->front().sold : 0;
      // The stored rate is a fraction: 0.123456 becomes 12.3456 percent.
      auto rate = checked(r.return_rate * Decimal::from_i64(100));
      if (!rate) return fail(std::move(rate.error()));
      detail.timeline.push_back(LifecycleRound{r.id, ++index, std::move(r.status), std::move(r.start_date),
                                               std::move(r.end_date), r.holding_days, volume,
                                               r.total_buy_amount.round_dp(2), r.total_sell_amount.round_dp(2),
                                               r.net_profit.round_dp(2), rate->round_dp(4),
                                               std::move(r.platform_name)});
    }
    return std::optional<TickerLifecycleDetail>(std::move(detail));
  });
}

}  // namespace vorlane
