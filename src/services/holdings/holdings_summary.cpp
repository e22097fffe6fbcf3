/*
 * Adds up the ledger into the totals of the holdings page and one daily result per platform. One
 * connection block reads the pairs held and the pairs traded on the session day; their security
 * ids drive the lookups of closes, fallback trade prices and the day's activity, and a second
 * block reads balances, cash flows and trades. From there on it is arithmetic in memory: money
 * paid in first, then the value and daily profit of the pairs, then the totals and the platform
 * entries. All checked steps share one DecimalSteps, whose status is read once, just before the
 * result is returned.
 */
#include "services/holdings/holdings_summary.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "db/row.hpp"
#include "domain/models/ledger_rows.hpp"
#include "services/ledger/pair_activity.hpp"
#include "services/pnl/daily_pnl_replay.hpp"
#include "services/statistics/decimal_steps.hpp"

namespace vorlane {

namespace {

// No join to platforms here: a position whose platform has no row is still valued, and gets a
// numbered name in the platform entries. Positions with quantity 0 are read too.
constexpr std::string_view kHeldPairs =
    "SELECT p.platform_id, p.security_id, p.quantity, s.current_price, s.prev_close FROM positions p JOIN "
    "securities s ON s.id = p.security_id";
// The constant 0 gives these rows the same shape as the held pairs, so a pair sold out during the
// day passes through the same valuation with no shares. date() on both sides drops any time part
// before comparing.
constexpr std::string_view kPairsTradedToday =
    "SELECT DISTINCT t.platform_id, t.security_id, 0 AS quantity, s.current_price, s.prev_close FROM "
    "transactions t JOIN securities s ON s.id = t.security_id WHERE date(t.txn_date) = date(?)";
constexpr std::string_view kPlatforms = "SELECT id as platform_id, name as platform_name, balance FROM platforms";
// Read without a date limit, like the trades below: the opening balance can only be derived from
// all cash moves of the ledger.
constexpr std::string_view kAllFlows = "SELECT platform_id, flow_type, amount FROM platform_fund_flows";
constexpr std::string_view kAllTrades = "SELECT platform_id, txn_type, amount FROM transactions";
constexpr std::string_view kTodayFlows =
    "SELECT platform_id, flow_type, amount FROM platform_fund_flows WHERE date(occurred_at) = date(?)";

// A previous close that is not above 0 has already been replaced by the price when this is built.
struct PairValuation {
  Decimal price;
  Decimal prev_close;
  std::int64_t quantity = 0;
};

// One platform's sums over its pairs, the inputs of its daily profit and of its start-of-day
// asset.
struct DayTotals {
  Decimal base_value;
  Decimal trade_cash;
  Decimal daily_profit;
};

struct PlatformInfo {
  std::string name;
  Decimal balance;
};

// What a transaction did to its account's cash.
struct TradeCashRow {
  std::int64_t platform_id = 0;
  // Kept as the text read and handed unchanged to trade_cash_delta together with the amount.
  std::string txn_type;
  Decimal amount;
};

}  // namespace

// The specialisation has to stand in the namespace of kRecord itself, hence the break in the
// unnamed namespace, and before the first read of TradeCashRow.
template <>
inline constexpr auto kRecord<TradeCashRow> =
    record<TradeCashRow>("TradeCashRow", field("platform_id", &TradeCashRow::platform_id),
                         field("txn_type", &TradeCashRow::txn_type), field("amount", &TradeCashRow::amount));

namespace {

// Filled in two stages: held and traded_today before the price lookups, which need their security
// ids, the other four lists after them.
struct Inputs {
  std::vector<PairPriceRow> held;
  std::vector<PairPriceRow> traded_today;
  std::vector<PlatformBalanceRow> platforms;
  std::vector<FundFlowAmountRow> flows;
  std::vector<FundFlowAmountRow> today_flows;
  std::vector<TradeCashRow> trades;
};

// The sum is checked before it is rounded. Rounding after every addition means the order of
// additions can matter in the last place.
Decimal round8_sum(DecimalSteps& steps, const Decimal& a, const Decimal& b) {
  return steps.checked(a + b).round_dp(8);
}

// The price pair of one row: the cache entry replaces both stored prices, a pair no
// price reaches is valued at its last trade price; the previous close falls back to the
// price.
PairValuation resolve_price_pair(const PairPriceRow& row, const PriceMap& prices,
                                 const std::unordered_map<std::int64_t, Decimal>& latest,
                                 const std::map<PairKey, Decimal>& traded) {
  const auto candidates = price_candidates(row.security_id, row.current_price, row.prev_close, prices, latest);
  const Decimal price = valuation_price(candidates, {row.platform_id, row.security_id}, traded).value_or(Decimal());
  const Decimal& previous = candidates.previous;
  // With the price standing in for a missing previous close, a pair not traded that day shows a
  // daily profit of 0 instead of its whole market value.
  return PairValuation{price, previous.signum() > 0 ? previous : price, row.quantity};
}

// Signed per platform, 8 places after every addition. `all_types` counts the five other
// types with their cash sign; otherwise only deposits and withdrawals count (principal).
std::map<std::int64_t, Decimal> flow_map(const std::vector<FundFlowAmountRow>& flows, bool all_types,
                                         DecimalSteps& steps) {
  std::map<std::int64_t, Decimal> out;
  for (const auto& flow : flows) {
    // The entry is created before the type is looked at, so a platform with nothing but interest
    // still gets a principal of 0 and thereby a place among the platform entries.
    Decimal& entry = out[flow.platform_id];
    Decimal signed_amount;
    switch (flow.flow_type) {
      case FundFlowType::Deposit:
        signed_amount = flow.amount;
        break;
      case FundFlowType::Withdraw:
        signed_amount = flow.amount.neg();
        break;
      case FundFlowType::Interest:
      case FundFlowType::Dividend:
      case FundFlowType::OtherIncome:
        // In principal mode the amount stays 0: interest, dividends and other income are earnings,
        // not money paid in.
        if (all_types) signed_amount = flow.amount;
        break;
      case FundFlowType::Tax:
      case FundFlowType::OtherExpense:
        if (all_types) signed_amount = flow.amount.neg();
        break;
    }
    entry = round8_sum(steps, entry, signed_amount);
  }
  return out;
}

// The rate is a fraction, not a percentage: a profit of 50 on a base of 2000 gives 0.025. A base
// of 0 or less gives 0 rather than a division.
Decimal rate_of(const Decimal& profit, const Decimal& base, DecimalSteps& steps) {
  return base.signum() > 0 ? steps.quotient(profit, base, 4) : Decimal();
}

// round2(max(start-of-day asset + 0.5 x net flow, 0)).
Decimal day_base(const Decimal& start_of_day, const Decimal& net_flow, DecimalSteps& steps) {
  static const Decimal half = *Decimal::parse("0.5");
  // Money moved during the day counts for half: a start of 1000 with 200 paid in gives 1100. A
  // start of -300 with the same flow gives -200, so 0, and rate_of then returns 0.
  const Decimal base = steps.checked(start_of_day + steps.checked(half * net_flow));
  return base.signum() > 0 ? base.round_dp(2) : Decimal();
}

// round2(round8(balance - trade cash - net flow) + base value).
Decimal start_of_day_asset(const Decimal& balance, const Decimal& trade_cash, const Decimal& net_flow,
                           const Decimal& base_value, DecimalSteps& steps) {
  // Takes the day's moves back out of the closing cash: a balance of 1000 with trade cash of -300
  // and a net flow of 500 began the day at 800.
  const Decimal cash = steps.checked(balance - trade_cash - net_flow).round_dp(8);
  return steps.checked(cash + base_value).round_dp(2);
}

}  // namespace

Result<HoldingsSummary> load_holdings_summary(const HoldingsView& view) {
  auto pairs = view.pool.with_connection([&](sqlite::Connection& conn) -> Result<Inputs> {
    Inputs in;
    auto held = read_statement<PairPriceRow>(conn, kHeldPairs);
    if (!held) return fail(std::move(held.error()));
    in.held = std::move(*held);
    auto traded = read_statement<PairPriceRow>(conn, kPairsTradedToday, view.session_day_text);
    if (!traded) return fail(std::move(traded.error()));
    in.traded_today = std::move(*traded);
    return in;
  });
  if (!pairs) return fail(std::move(pairs.error()));
  Inputs& in = *pairs;

  // The same security may sit on several platforms or in both lists. Sorting comes first because
  // unique drops only neighbouring duplicates.
  std::vector<std::int64_t> ids;
  ids.reserve(in.held.size() + in.traded_today.size());
  for (const auto* rows : {&in.held, &in.traded_today}) {
    for (const auto& row : *rows) ids.push_back(row.security_id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto latest = load_latest_closes(view.pool, ids);
  if (!latest) return fail(std::move(latest.error()));
  auto traded = unpriced_trade_prices(view, in.held, *latest);
  if (!traded) return fail(std::move(traded.error()));
  auto sold_out = unpriced_trade_prices(view, in.traded_today, *latest);
  if (!sold_out) return fail(std::move(sold_out.error()));
  // merge moves over only the keys not yet present, so a pair in both lists keeps the price found
  // for it as a held pair.
  traded->merge(*sold_out);
  auto activity = load_today_pair_activity(view.pool, view.session_day_text);
  if (!activity) return fail(std::move(activity.error()));

  // Writes straight into the lists of `in`. A failure halfway leaves some of them filled, but the
  // return below keeps them from being used.
  auto ledger = view.pool.with_connection([&](sqlite::Connection& conn) -> Status {
    auto platforms = read_statement<PlatformBalanceRow>(conn, kPlatforms);
    if (!platforms) return fail(std::move(platforms.error()));
    in.platforms = std::move(*platforms);
    auto flows = read_statement<FundFlowAmountRow>(conn, kAllFlows);
    if (!flows) return fail(std::move(flows.error()));
    in.flows = std::move(*flows);
    auto today_flows = read_statement<FundFlowAmountRow>(conn, kTodayFlows, view.session_day_text);
    if (!today_flows) return fail(std::move(today_flows.error()));
    in.today_flows = std::move(*today_flows);
    auto trades = read_statement<TradeCashRow>(conn, kAllTrades);
    if (!trades) return fail(std::move(trades.error()));
    in.trades = std::move(*trades);
    return {};
  });
  if (!ledger) return fail(std::move(ledger.error()));

  DecimalSteps steps;
  std::map<std::int64_t, PlatformInfo> platforms;
  for (const auto& row : in.platforms) platforms[row.platform_id] = PlatformInfo{row.platform_name, row.balance.round_dp(8)};
  // Two readings of the flows: principal takes deposits and withdrawals over the whole ledger,
  // today_flows takes all types of the session day, since each of them changed the cash the day
  // started with.
  const auto principal = flow_map(in.flows, false, steps);
  const auto today_flows = flow_map(in.today_flows, true, steps);

  // The money paid in is more than the deposits, as the daily series counts it: an
  // account's opening balance (its balance less every cash move of its ledger) and cash
  // spent below zero (a trade recorded without its deposit), which the asset counts too.
  // Only the balance decides either, so the profit stays the balance and the market
  // value less the deposits, less the openings.
  std::map<std::int64_t, Decimal> moved = flow_map(in.flows, true, steps);
  // Trades join the flows so that `moved` is the cash the ledger explains. With 1000 deposited, a
  // trade delta of -500 and a balance of 700, moved is 500 and the opening 200.
  for (const auto& trade : in.trades) {
    Decimal& entry = moved[trade.platform_id];
    entry = round8_sum(steps, entry, trade_cash_delta(trade.txn_type, trade.amount));
  }
  Decimal total_balance;
  Decimal total_principal;
  Decimal total_net_flow;
  Decimal total_shortfall;
  for (const auto& [id, info] : platforms) {
    total_balance = round8_sum(steps, total_balance, info.balance);
    // Taken per platform, so a surplus elsewhere does not hide it: balances of -200 and 500 give a
    // total of 300 and a shortfall of 200.
    if (info.balance.signum() < 0) total_shortfall = round8_sum(steps, total_shortfall, info.balance.neg());
    const auto it = moved.find(id);
    // A platform with no flows and no trades has its entire balance counted as opening.
    const Decimal opening = steps.checked(info.balance - (it == moved.end() ? Decimal() : it->second)).round_dp(8);
    // Most accounts open with nothing: a zero at the scale of the ledger's amounts would
    // change the texts of the deposits' sum ("25000" read "25000.00").
    if (!opening.is_zero()) total_principal = round8_sum(steps, total_principal, opening.normalize());
  }
  if (!total_shortfall.is_zero()) total_principal = round8_sum(steps, total_principal, total_shortfall);
  for (const auto& [id, amount] : principal) total_principal = round8_sum(steps, total_principal, amount);
  for (const auto& [id, amount] : today_flows) total_net_flow = round8_sum(steps, total_net_flow, amount);

  std::map<PairKey, PairValuation> valuations;
  // The held pairs must go in before the traded ones, because try_emplace below leaves an existing
  // key alone.
  for (const auto& row : in.held) valuations[{row.platform_id, row.security_id}] = resolve_price_pair(row, view.prices, *latest, *traded);
  for (const auto& row : in.traded_today) {
    // A pair still held keeps its held values; one sold out today comes in with quantity 0.
    valuations.try_emplace({row.platform_id, row.security_id}, resolve_price_pair(row, view.prices, *latest, *traded));
  }

  Decimal market_value_sum;
  Decimal base_value_sum;
  Decimal daily_profit_sum;
  Decimal trade_cash_sum;
  std::map<std::int64_t, DayTotals> day_totals;
  for (const auto& [pair, v] : valuations) {
    PairActivity today;
    if (const auto it = activity->find(pair); it != activity->end()) today = it->second;
    const Decimal market_value = steps.checked(v.price * Decimal::from_i64(v.quantity)).round_dp(8);
    // The shares held when the day began: 300 now after a net change of 100 gives 200, and a pair
    // sold out with a change of -200 also gives 200.
    const std::int64_t base_quantity = std::max<std::int64_t>(v.quantity - today.net_quantity_change, 0);
    const Decimal base_value = steps.checked(v.prev_close * Decimal::from_i64(base_quantity)).round_dp(8);
    // Example: 300 shares at 11 against 200 at a previous close of 10, with cash of -1050 for the
    // 100 bought, give 3300 - 2000 - 1050 = 250. That is 1 on each old share and 0.50 on each new
    // one.
    const Decimal daily_profit = steps.checked(market_value - base_value + today.cash).round_dp(8);
    market_value_sum = round8_sum(steps, market_value_sum, market_value);
    base_value_sum = round8_sum(steps, base_value_sum, base_value);
    daily_profit_sum = round8_sum(steps, daily_profit_sum, daily_profit);
    trade_cash_sum = round8_sum(steps, trade_cash_sum, today.cash);
    DayTotals& totals = day_totals[pair.first];
    totals.base_value = round8_sum(steps, totals.base_value, base_value);
    totals.trade_cash = round8_sum(steps, totals.trade_cash, today.cash);
    totals.daily_profit = round8_sum(steps, totals.daily_profit, daily_profit);
  }

  HoldingsSummary s;
  // The 2-place figures are rounded from the 8-place sums, not added up from rounded parts.
  s.total_market_value = market_value_sum.round_dp(2);
  // Adding the shortfall lifts negative balances to 0 in the asset. The same amount is in the
  // principal, so it cancels in the profit but enlarges the base of the rate.
  const Decimal money = total_shortfall.is_zero() ? total_balance : steps.checked(total_balance + total_shortfall);
  s.total_asset = steps.checked(money + market_value_sum).round_dp(2);
  s.total_profit = steps.checked(s.total_asset - total_principal).round_dp(2);
  s.total_profit_base = total_principal.signum() > 0 ? total_principal.round_dp(2) : Decimal();
  s.total_profit_rate = rate_of(s.total_profit, s.total_profit_base, steps);
  s.daily_profit = daily_profit_sum.round_dp(2);
  // The balance goes in as it stands here, without the shortfall added.
  const Decimal start_of_day = start_of_day_asset(total_balance, trade_cash_sum, total_net_flow, base_value_sum, steps);
  s.daily_profit_base = day_base(start_of_day, total_net_flow, steps);
  s.daily_profit_rate = rate_of(s.daily_profit, s.daily_profit_base, steps);

  // A platform is listed if it appears in any of the four sources, even without a pair or a flow
  // that day. The set removes repeats and yields the ids in ascending order, which the sort below
  // relies on.
  std::set<std::int64_t> ids_of_platforms;
  for (const auto& [id, info] : platforms) ids_of_platforms.insert(id);
  for (const auto& [id, totals] : day_totals) ids_of_platforms.insert(id);
  for (const auto& [id, amount] : today_flows) ids_of_platforms.insert(id);
  for (const auto& [id, amount] : principal) ids_of_platforms.insert(id);
  for (const std::int64_t id : ids_of_platforms) {
    PlatformDailyProfit entry;
    entry.platform_id = id;
    Decimal balance;
    if (const auto it = platforms.find(id); it != platforms.end()) {
      entry.platform_name = it->second.name;
      balance = it->second.balance;
    } else {
      // No platform row for this id: the entry is named by its number, such as "平台#7", and its
      // balance stays 0.
      entry.platform_name = "平台#";
      entry.platform_name += std::to_string(id);
    }
    DayTotals totals;
    if (const auto it = day_totals.find(id); it != day_totals.end()) totals = it->second;
    Decimal net_flow;
    if (const auto it = today_flows.find(id); it != today_flows.end()) net_flow = it->second.round_dp(8);
    entry.daily_profit = totals.daily_profit.round_dp(2);
    // Same formulas as for the totals, but rounding and the floor at 0 apply per platform, so
    // these bases need not add up to the total base.
    const Decimal platform_start = start_of_day_asset(balance, totals.trade_cash.round_dp(8), net_flow,
                                                      totals.base_value.round_dp(8), steps);
    entry.daily_profit_base = day_base(platform_start, net_flow, steps);
    entry.daily_profit_rate = rate_of(entry.daily_profit, entry.daily_profit_base, steps);
    s.platform_daily_profits.push_back(std::move(entry));
  }
  // The ids are ascending already, so a stable sort leaves equal profits by id.
  std::stable_sort(s.platform_daily_profits.begin(), s.platform_daily_profits.end(),
                   [](const PlatformDailyProfit& a, const PlatformDailyProfit& b) { return a.daily_profit > b.daily_profit; });
  // The arithmetic above carries on after a failed step, so this check has to stay behind the last
  // use of steps and ahead of the return.
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return s;
}

}  // namespace vorlane
