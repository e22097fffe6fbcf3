/*
 * Builds the detail reply of one trade cycle, either from the figures stored with it or recomputed
 * from its transactions and a current price. A lookup by cycle id takes the stored way whatever
 * the status; a lookup by platform and security takes it only for a closed cycle. Both ways pass
 * the transactions through compute_cycle_t_summary and fill the reply in with_summary. The sums,
 * products and quotients go through checked, and a failed one ends the call with its error.
 */
#include "services/cycle_views/cycle_detail.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "db/row.hpp"
#include "db/unicode_text.hpp"
#include "services/analysis_dates.hpp"
#include "services/cycle_views/cycle_reads.hpp"
#include "services/ledger/cycle_state.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/ledger/pair_activity.hpp"
#include "services/ledger/reference_price.hpp"

namespace vorlane {

namespace {

using ledger_sql::checked;
using ledger_sql::prepare_bound;

// The defaults stand for a pair without a position row: no shares at no cost.
struct PositionRow {
  std::int64_t quantity = 0;
  Decimal average_cost;
};

// Either price may be NULL in the table; live_view turns an absent one into 0, which counts as no
// price.
struct StoredPriceRow {
  std::optional<Decimal> current_price;
  std::optional<Decimal> prev_close;
};

}  // namespace

// The unnamed namespace is closed around these specialisations because a template can only be
// specialised in a namespace that encloses it. The field names must match the columns the queries
// below select.
template <>
inline constexpr auto kRecord<PositionRow> = record<PositionRow>(
    "PositionRow", field("quantity", &PositionRow::quantity), field("average_cost", &PositionRow::average_cost));
template <>
inline constexpr auto kRecord<StoredPriceRow> =
    record<StoredPriceRow>("StoredPriceRow", field("current_price", &StoredPriceRow::current_price),
                           field("prev_close", &StoredPriceRow::prev_close));

namespace {

// Binds the arguments in the order of the question marks. A query without rows gives an empty
// optional rather than an error, so each caller picks its own default.
template <class Row, class... Args>
Result<std::optional<Row>> first_row(const DbPool& pool, std::string_view sql, const Args&... args) {
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::optional<Row>> {
    auto stmt = prepare_bound(conn, sql, args...);
    if (!stmt) return fail(std::move(stmt.error()));
    return read_first_row<Row>(*stmt);
  });
}

// Share counts are summed as decimals: an accepted ledger's rows each fit 64 bits, their
// sums need not.
struct DaySides {
  Decimal bought;
  Decimal sold;
  // Sums of the transactions' own amounts, not of price times quantity; the day's average prices
  // are taken from these.
  Decimal buy_amount;
  Decimal sell_amount;
};

// The sum is replaced only once the addition has succeeded, so a failure leaves it unchanged.
Status add_to(Decimal& sum, const Decimal& value) {
  auto next = checked(sum + value);
  if (!next) return fail(std::move(next.error()));
  sum = *next;
  return {};
}

// sum := round(sum + value, 4), the running sums of the live view.
Status add_rounded(Decimal& sum, const Decimal& value) {
  if (auto added = add_to(sum, value); !added) return added;
  // Rounding at each step is not the same as rounding once at the end: adding 0.00004 three times
  // leaves 0, while the exact 0.00012 would round to 0.0001.
  sum = sum.round_dp(4);
  return {};
}

// Leaves the historical fields at their defaults; each view sets the ones it has figures for.
TradeCycleDetailResponse with_summary(TradeCycleDetail cycle, const CycleTSummary& summary,
                                      std::vector<CycleDetailTransaction> transactions) {
  TradeCycleDetailResponse reply;
  reply.cycle = std::move(cycle);
  reply.t_profit = summary.t_profit;
  reply.t_trade_count = summary.t_trade_count;
  reply.t_win_rate = summary.t_win_rate;
  reply.base_position_profit = summary.base_position_profit;
  reply.t_contribution_rate = summary.t_contribution_rate;
  reply.transactions = std::move(transactions);
  return reply;
}

// No price is looked up here: the stored net profit feeds the summary and is returned again as the
// historical total. The closed profit and closed count keep their defaults.
Result<TradeCycleDetailResponse> stored_view(TradeCycleDetail cycle, std::vector<CycleDetailTransaction> transactions) {
  auto summary = compute_cycle_t_summary(cycle.net_profit, transactions);
  if (!summary) return fail(std::move(summary.error()));
  // Copied before the cycle is moved into the reply.
  const Decimal net = cycle.net_profit;
  TradeCycleDetailResponse reply = with_summary(std::move(cycle), *summary, std::move(transactions));
  reply.historical_total_profit = net;
  return reply;
}

// Whole days from the start date to today, at least 1; 1 when the start does not read.
std::int64_t live_holding_days(std::string_view start_date, LocalDate today) {
  const auto start = parse_query_day(trim_unicode_white_space(start_date));
  if (!start) return 1;
  const auto days = (std::chrono::sys_days(today) - std::chrono::sys_days(*start)).count();
  // A start of today gives 0 and a later one a negative count. Both become 1, since live_view
  // divides by this number.
  return std::max<std::int64_t>(days, 1);
}

// Picks a price, totals the transactions in one pass, values the shares still held, derives profit
// and rates, and then overwrites the cycle's figures. Fields it does not assign, such as the open
// date, stay as the caller passed them.
Result<TradeCycleDetailResponse> live_view(const DbPool& pool, const CachedPriceLookup& cached_price, LocalDate today,
                                           std::int64_t platform_id, std::int64_t security_id, TradeCycleDetail cycle,
                                           std::vector<CycleDetailTransaction> transactions) {
  auto position = first_row<PositionRow>(
      pool, "SELECT quantity, average_cost FROM positions WHERE platform_id = ? AND security_id = ?", platform_id,
      security_id);
  if (!position) return fail(std::move(position.error()));
  const PositionRow held = position->value_or(PositionRow{});
  auto stored = first_row<StoredPriceRow>(pool, "SELECT current_price, prev_close FROM securities WHERE id = ?",
                                          security_id);
  if (!stored) return fail(std::move(stored.error()));
  const StoredPriceRow prices = stored->value_or(StoredPriceRow{});

  // The position is priced as its holdings row is: the live or stored price, else the close
  // of its latest stored quote day, else the previous close. Without any quote this session
  // (at night, offline) the stored close still values it; only a security never priced at
  // all is valued at its cost.
  Decimal current = prices.current_price.value_or(Decimal());
  // An empty lookup function is allowed. A cached price replaces the stored one only when above 0,
  // so a cached 0 cannot hide a usable stored price.
  if (cached_price) {
    if (auto cached = cached_price(security_id); cached && cached->signum() > 0) current = *cached;
  }
  const std::int64_t ids[] = {security_id};
  auto latest = load_latest_closes(pool, ids);
  if (!latest) return fail(std::move(latest.error()));
  const auto close = latest->find(security_id);
  // Zero stands for a missing price. With current 0, a latest close of 10.50 and a previous close
  // of 10.20 the result is 10.50; with nothing positive it is 0, which leads to the valuation at
  // cost below.
  Decimal price = first_positive_price(current,
                                       close == latest->end() ? std::nullopt : std::optional<Decimal>(close->second),
                                       prices.prev_close.value_or(Decimal()))
                      .value_or(Decimal());

  // The amount sums feed cost and revenue, while the gross sums, price times quantity, feed only
  // the average prices.
  Decimal buy_amount, buy_gross, sell_amount, sell_gross, dividend_amount;
  Decimal bought, sold;
  std::int64_t buys = 0, sells = 0, dividends = 0;
  // The position's running cost as the ledger keeps it: what a holding never priced is
  // worth. Through the stored 4-place unit cost it would show a profit of a few cents.
  CycleState running;
  bool running_known = true;
  for (const auto& t : transactions) {
    // Each step builds on the one before, so the order of the transactions matters. A step that
    // fails ends the replay but not the reply: the flag makes the valuation below ignore the
    // running cost.
    if (running_known && !advance_position(running, t.txn_type, t.price, t.quantity, t.fee_total)) {
      running_known = false;
    }
    switch (t.txn_type) {
      case TransactionType::Buy: {
        auto gross = checked(t.price * Decimal::from_i64(t.quantity));
        if (!gross) return fail(std::move(gross.error()));
        if (auto ok = add_rounded(buy_amount, t.amount); !ok) return fail(std::move(ok.error()));
        if (auto ok = add_rounded(buy_gross, *gross); !ok) return fail(std::move(ok.error()));
        if (auto ok = add_to(bought, Decimal::from_i64(t.quantity)); !ok) return fail(std::move(ok.error()));
        ++buys;
        break;
      }
      case TransactionType::Sell: {
        auto gross = checked(t.price * Decimal::from_i64(t.quantity));
        if (!gross) return fail(std::move(gross.error()));
        if (auto ok = add_rounded(sell_amount, t.amount); !ok) return fail(std::move(ok.error()));
        if (auto ok = add_rounded(sell_gross, *gross); !ok) return fail(std::move(ok.error()));
        if (auto ok = add_to(sold, Decimal::from_i64(t.quantity)); !ok) return fail(std::move(ok.error()));
        ++sells;
        break;
      }
      case TransactionType::Dividend:
        if (auto ok = add_rounded(dividend_amount, t.amount); !ok) return fail(std::move(ok.error()));
        ++dividends;
        break;
      // Counted as a dividend, but it adds neither cash nor bought shares. After buying 100 at
      // 10.00 and receiving 10 shares, the average buy price stays 10.00, while the position's own
      // quantity decides how many shares are valued.
      case TransactionType::DividendStock:
        ++dividends;
        break;
    }
  }

  auto market_value = checked(price * Decimal::from_i64(held.quantity));
  if (price.signum() <= 0 && held.average_cost.signum() > 0) {
    // The running cost is used only when the replay finished and ends at the quantity the position
    // row holds; otherwise unit cost times quantity has to do. The difference shows in larger
    // holdings: 10,000.00 over 300 shares is stored as 33.3333 each, and 300 times that is
    // 9,999.99.
    market_value = running_known && held.quantity >= 1 && running.quantity == held.quantity
                       ? Result<Decimal>(running.cost)
                       : checked(held.average_cost * Decimal::from_i64(held.quantity));
  }
  if (!market_value) return fail(std::move(market_value.error()));
  const Decimal total_cost = buy_amount.round_dp(2);
  // Shares still held count as if sold at market value. With 600.00 of market value, 500.00 of
  // sales, 10.00 of dividends and 1,000.00 of buys, revenue is 1,110.00, net profit 110.00 and the
  // return rate 0.11.
  auto revenue = checked(market_value->round_dp(2) + sell_amount + dividend_amount);
  if (!revenue) return fail(std::move(revenue.error()));
  const Decimal total_revenue = revenue->round_dp(2);
  auto net = checked(total_revenue - total_cost);
  if (!net) return fail(std::move(net.error()));
  const Decimal net_profit = net->round_dp(2);
  Decimal return_rate;
  // Without any buy cost the rate stays 0, which avoids a division by zero.
  if (!total_cost.is_zero()) {
    auto rate = checked(net_profit / total_cost);
    if (!rate) return fail(std::move(rate.error()));
    return_rate = rate->round_dp(4);
  }
  const std::int64_t holding_days = live_holding_days(cycle.open_date, today);
  // Scaled linearly, not compounded, from the already rounded rate: 0.11 over 50 days gives 0.11 *
  // 365 / 50 = 0.803.
  auto annualized = checked(return_rate * Decimal::from_i64(365) / Decimal::from_i64(holding_days));
  if (!annualized) return fail(std::move(annualized.error()));
  // Without a buy among the transactions the position's average cost stands in; without a sale the
  // average sell price below stays 0.
  Decimal avg_buy = held.average_cost;
  if (bought.signum() > 0) {
    auto avg = checked(buy_gross / bought);
    if (!avg) return fail(std::move(avg.error()));
    avg_buy = avg->round_dp(4);
  }
  Decimal avg_sell;
  if (sold.signum() > 0) {
    auto avg = checked(sell_gross / sold);
    if (!avg) return fail(std::move(avg.error()));
    avg_sell = avg->round_dp(4);
  }

  // Only this copy of the cycle changes; nothing is written back to the database.
  cycle.holding_days = holding_days;
  cycle.total_buy_amount = buy_amount;
  cycle.total_sell_amount = sell_amount;
  cycle.total_dividend_amount = dividend_amount;
  cycle.total_cost = total_cost;
  cycle.total_revenue = total_revenue;
  cycle.net_profit = net_profit;
  cycle.return_rate = return_rate;
  cycle.annualized_return_rate = annualized->round_dp(4);
  cycle.buy_count = buys;
  cycle.sell_count = sells;
  cycle.dividend_count = dividends;
  cycle.avg_buy_price = avg_buy;
  cycle.avg_sell_price = avg_sell;

  // Uses the live net profit, so the value of unsold shares is part of the split. It has to run
  // before the transactions are moved into the reply.
  auto summary = compute_cycle_t_summary(net_profit, transactions);
  if (!summary) return fail(std::move(summary.error()));

  // An aggregate without GROUP BY returns a row even when no cycle matches, and COALESCE then
  // replaces the NULL sum.
  auto closed = first_row<ClosedProfitRow>(
      pool,
      "SELECT platform_id, security_id, COALESCE(CAST(SUM(net_profit) AS TEXT), '0.0') as closed_profit, "
      "COUNT(*) as closed_count FROM trade_cycles WHERE platform_id = ? AND security_id = ? AND status = 'CLOSED'",
      platform_id, security_id);
  if (!closed) return fail(std::move(closed.error()));
  const ClosedProfitRow history = closed->value_or(ClosedProfitRow{});
  // The open cycle is not in the closed sum, so its profit is counted once: 250.00 closed and
  // 110.00 live make 360.00.
  auto total = checked(history.closed_profit + net_profit);
  if (!total) return fail(std::move(total.error()));

  TradeCycleDetailResponse reply = with_summary(std::move(cycle), *summary, std::move(transactions));
  reply.historical_closed_profit = history.closed_profit;
  reply.historical_closed_cycles_count = history.closed_count;
  reply.historical_total_profit = total->round_dp(2);
  return reply;
}

}  // namespace

// Pairs the buys and sells of each calendar day: the smaller of the two share counts is matched at
// the difference between the day's average sell and buy prices. What remains of the net profit is
// attributed to the base position. A day with only one side adds nothing.
Result<CycleTSummary> compute_cycle_t_summary(const Decimal& net_profit,
                                              std::span<const CycleDetailTransaction> transactions) {
  std::map<std::chrono::local_days, DaySides> days;
  for (const auto& t : transactions) {
    // Dividends are left out of the pairing; in the live view their cash is part of the net profit
    // and so ends up in the base position's share.
    if (t.txn_type != TransactionType::Buy && t.txn_type != TransactionType::Sell) continue;
    DaySides& day = days[t.txn_date.day()];
    if (t.txn_type == TransactionType::Buy) {
      if (auto ok = add_to(day.bought, Decimal::from_i64(t.quantity)); !ok) return fail(std::move(ok.error()));
      if (auto ok = add_to(day.buy_amount, t.amount); !ok) return fail(std::move(ok.error()));
    } else {
      if (auto ok = add_to(day.sold, Decimal::from_i64(t.quantity)); !ok) return fail(std::move(ok.error()));
      if (auto ok = add_to(day.sell_amount, t.amount); !ok) return fail(std::move(ok.error()));
    }
  }

  CycleTSummary summary;
  std::int64_t wins = 0;
  for (const auto& [when, day] : days) {
    // The smaller side being above 0 also proves that both divisors below are non-zero.
    const Decimal m = day.bought < day.sold ? day.bought : day.sold;
    if (m.signum() <= 0) continue;
    // Buying 100 shares for 1,000.00 and selling 60 for 630.00 matches 60 shares at averages of
    // 10.00 and 10.50, a profit of 30.00.
    auto profit = checked((day.sell_amount / day.sold - day.buy_amount / day.bought) * m);
    if (!profit) return fail(std::move(profit.error()));
    auto total = checked(summary.t_profit + *profit);
    if (!total) return fail(std::move(total.error()));
    summary.t_profit = total->round_dp(2);
    ++summary.t_trade_count;
    // Judged on the unrounded profit: a day that gains 0.004 counts as a win even though it may
    // add nothing to the rounded total.
    if (profit->signum() > 0) ++wins;
  }

  auto base = checked(net_profit - summary.t_profit);
  if (!base) return fail(std::move(base.error()));
  summary.base_position_profit = base->round_dp(2);
  if (summary.t_trade_count > 0) {
    auto rate = checked(Decimal::from_i64(wins) / Decimal::from_i64(summary.t_trade_count));
    if (!rate) return fail(std::move(rate.error()));
    summary.t_win_rate = rate->round_dp(4);
  }
  // The share is a signed ratio, not bounded by 0 and 1: 30.00 against a net loss of 60.00 gives
  // -0.5. With a net profit of 0 it keeps its default.
  if (!net_profit.is_zero()) {
    auto share = checked(summary.t_profit / net_profit);
    if (!share) return fail(std::move(share.error()));
    summary.t_contribution_rate = share->round_dp(4);
  }
  return summary;
}

// Returns the stored figures even for a cycle that is still open, and needs no price or current
// day. An unknown id is a not_found error.
Result<TradeCycleDetailResponse> get_trade_cycle_detail(const DbPool& pool, std::int64_t cycle_id) {
  auto cycle = pool.with_connection([&](sqlite::Connection& conn) { return read_trade_cycle(conn, cycle_id); });
  if (!cycle) return fail(std::move(cycle.error()));
  if (!*cycle) return fail(AppError::not_found(fmt::format("交易周期 {}", cycle_id)));
  auto transactions =
      pool.with_connection([&](sqlite::Connection& conn) { return read_cycle_transactions(conn, cycle_id); });
  if (!transactions) return fail(std::move(transactions.error()));
  return stored_view(std::move(**cycle), std::move(*transactions));
}

Result<TradeCycleDetailResponse> load_open_cycle_live_detail(const DbPool& pool, const CachedPriceLookup& cached_price,
                                                             LocalDate today, std::int64_t platform_id,
                                                             std::int64_t security_id, TradeCycleDetail cycle,
                                                             std::vector<CycleDetailTransaction> transactions) {
  // The ids, the cycle and the transactions are not checked against each other, so the caller must
  // pass ones that belong together. For a closed cycle the ids and the price lookup go unused.
  if (cycle.status == TradeCycleStatus::Closed) return stored_view(std::move(cycle), std::move(transactions));
  return live_view(pool, cached_price, today, platform_id, security_id, std::move(cycle), std::move(transactions));
}

Result<TradeCycleDetailResponse> get_open_position_trade_cycle_detail(const DbPool& pool,
                                                                      const CachedPriceLookup& cached_price,
                                                                      LocalDate today, std::int64_t platform_id,
                                                                      std::int64_t security_id) {
  auto cycle = pool.with_connection(
      [&](sqlite::Connection& conn) { return read_pair_trade_cycle(conn, platform_id, security_id); });
  if (!cycle) return fail(std::move(cycle.error()));
  // A successful read may still find no cycle for the pair, which is reported as not_found, apart
  // from a database error.
  if (!*cycle) {
    return fail(AppError::not_found(fmt::format("持仓标的 (平台:{}, 证券:{}) 无交易周期", platform_id, security_id)));
  }
  // The cycle id is read here, before the cycle is moved into the call below.
  auto transactions = pool.with_connection(
      [&](sqlite::Connection& conn) { return read_cycle_transactions(conn, (*cycle)->cycle_id); });
  if (!transactions) return fail(std::move(transactions.error()));
  return load_open_cycle_live_detail(pool, cached_price, today, platform_id, security_id, std::move(**cycle),
                                     std::move(*transactions));
}

}  // namespace vorlane
