/*
 * Works out, for each trade cycle, how much was bought and sold again within the same day and what
 * that earned. compute_t_statistics_rows reads the cycles, their transactions and the positions
 * over one connection, cuts each cycle's BUY and SELL rows into days and hands every day to
 * match_t_day, which adds its matches to the cycle's accumulator. The base position is carried
 * from day to day, so the days must come in date order. Cycles without a matched day in range, or
 * outside the query's sequence or result filter, give no entry. One DecimalSteps object collects
 * arithmetic failures for the whole run.
 */
#include "services/statistics/t_statistics_rows.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/date_time.hpp"
#include "db/row.hpp"
#include "db/unicode_text.hpp"
#include "services/analysis_dates.hpp"
#include "services/ledger/transaction_query.hpp"

namespace vorlane {

namespace {

// The always-true condition lets each filter be appended as a further AND, whichever of them are
// present.
constexpr std::string_view kCycleSelect =
    "SELECT c.id AS cycle_id, c.platform_id, p.name AS platform_name, c.security_id, s.sec_type, s.code, "
    "s.name, s.industry, c.status, c.start_date AS open_date, c.end_date AS close_date, c.return_rate "
    "FROM trade_cycles c JOIN platforms p ON p.id = c.platform_id JOIN securities s ON s.id = c.security_id "
    "WHERE 1 = 1";

// The trade's day is SQLite's date() of its stored date-time, taken here (day_of_trade)
// rather than called in the statement for every one of the ledger's trades.
constexpr std::string_view kTransactionSelect =
    "SELECT t.cycle_id, t.txn_date AS txn_day, t.txn_type, t.quantity, t.amount, t.fee_total, "
    "t.fee_tax FROM transactions t JOIN trade_cycles c ON c.id = t.cycle_id WHERE t.cycle_id IS NOT NULL";

// A security without quotes gives a NULL latest_close, and the reader then falls back to
// current_price.
constexpr std::string_view kPositionSelect =
    "SELECT p.platform_id, p.security_id, p.quantity, p.average_cost, s.current_price, (SELECT q.close FROM "
    "quotes q WHERE q.security_id = p.security_id ORDER BY q.trade_date DESC LIMIT 1) AS latest_close "
    "FROM positions p JOIN securities s ON s.id = p.security_id";

// Puts date() of the stored date-time in its place: for the stored form, its first ten
// characters, which is what date() gives it; any other text is handed to date() itself,
// and one it cannot read fails the read as a NULL day always has.
Status day_of_trade(sqlite::Connection& conn, std::optional<sqlite::Statement>& date_of, std::string& txn_date) {
  if (is_stored_date_time_text(txn_date)) {
    txn_date.resize(10);
    return {};
  }
  // Prepared at the first text that needs it and kept by the caller, so the later rows of the same
  // read reuse it.
  if (!date_of) {
    auto prepared = conn.prepare("SELECT date(?)");
    if (!prepared) return fail(std::move(prepared.error()));
    date_of = std::move(*prepared);
  }
  // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset comes
  // before the bind.
  if (auto reset = date_of->reset(); !reset) return reset;
  if (auto bound = date_of->bind_text(1, txn_date); !bound) return bound;
  auto step = date_of->step();
  if (!step) return fail(std::move(step.error()));
  if (*step == sqlite::Step::Done || date_of->column_type(0) != sqlite::ColumnType::Text) {
    return fail(AppError::db("column \"txn_day\": no day in the stored date " + txn_date));
  }
  txn_date = std::string(date_of->column_text(0));
  return {};
}

// Text of nothing but white space becomes an absent date, so a blank field does not filter at all.
std::optional<std::string> trimmed_date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_unicode_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Serves both the cycle and the transaction statement, since each names trade_cycles c; the two
// must be narrowed alike so that the loaded trades belong to the listed cycles.
void push_cycle_filters(FilteredSelect& select, const TStatisticsQuery& query,
                        std::optional<std::int64_t> cycle_id) {
  if (cycle_id) select.append(" AND c.id = ", *cycle_id);
  if (query.platform_id) select.append(" AND c.platform_id = ", *query.platform_id);
  if (query.security_id) select.append(" AND c.security_id = ", *query.security_id);
}

// A cycle without an end date is judged by its start date: an open cycle begun on 2024-03-01
// passes a start bound of 2024-02-01. Both bounds are inclusive, and date() drops any time part
// before the comparison.
void push_close_date_filters(FilteredSelect& select, const TStatisticsQuery& query) {
  if (query.start_date) {
    select.append(" AND date(COALESCE(c.end_date, c.start_date)) >= date(", *query.start_date);
    select.append(")");
  }
  if (query.end_date) {
    select.append(" AND date(COALESCE(c.end_date, c.start_date)) <= date(", *query.end_date);
    select.append(")");
  }
}

// Rows of any other type take no part in the matching, the base position or the sequence type.
bool is_leg(const CycleDayTradeRow& r) {
  return r.txn_type == "BUY" || r.txn_type == "SELL";
}

// Hands a failed division or product to steps, so the matching loop can go on and the failure
// surfaces when the status is read.
Decimal prorated(const Decimal& value, std::int64_t m, std::int64_t full, DecimalSteps& steps) {
  return steps.checked(prorate_amount(value, m, full));
}

// The price is already chosen when an entry is stored: the newest close if it is above zero, else
// the security's current price.
struct PositionEntry {
  std::int64_t quantity = 0;
  Decimal latest_price;
};

// The standard library has no hash for a pair. Multiplying only the first id keeps swapped pairs
// such as (1, 2) and (2, 1) from simply cancelling to one value.
struct PairHash {
  std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& p) const {
    return std::hash<std::int64_t>()(p.first) * 1000003u ^ std::hash<std::int64_t>()(p.second);
  }
};

using PositionMap = std::unordered_map<std::pair<std::int64_t, std::int64_t>, PositionEntry, PairHash>;

// Looks at the sides of the whole range in order, not day by day. BUY, BUY, SELL changes side once
// and is BUY_THEN_SELL; BUY, SELL, BUY changes twice and is MIXED, as is a range with one side
// only. Two days of buying and then selling are therefore MIXED too.
std::string sequence_type_of(std::span<const CycleDayTradeRow> records, const TStatisticsQuery& query) {
  std::vector<std::string_view> sides;
  auto cursor = records.begin();
  while (auto side = next_in_range_side(cursor, records.end(), query.start_date, query.end_date))
    sides.push_back(*side);
  const bool has_buy = std::find(sides.begin(), sides.end(), "BUY") != sides.end();
  const bool has_sell = std::find(sides.begin(), sides.end(), "SELL") != sides.end();
  std::size_t changes = 0;
  for (std::size_t i = 1; i < sides.size(); ++i) changes += sides[i] != sides[i - 1] ? 1 : 0;
  if (!has_buy || !has_sell || changes > 1) return "MIXED";
  return sides.front() == "BUY" ? "BUY_THEN_SELL" : "SELL_THEN_BUY";
}

}  // namespace

// An addition overflows only when both operands have the same sign, so the sign of b tells which
// limit to hold the result at.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Here overflow needs operands of opposite sign: taking away a negative b runs past the maximum, a
// positive one past the minimum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The share of value that falls on m units out of quantity: 300 of 900 units of an amount of 1000
// give 333.333333. A full match returns the value itself, unrounded, and a count of zero or less
// gives zero, which also keeps the division from meeting a zero divisor.
DecimalResult prorate_amount(const Decimal& value, std::int64_t m, std::int64_t quantity) {
  if (m <= 0 || quantity <= 0) return Decimal();
  if (m == quantity) return value;
  auto part = value * Decimal::from_i64(m) / Decimal::from_i64(quantity);
  if (!part) return part;
  return part->round_dp(6);
}

std::string_view trade_day_of(std::string_view txn_date) {
  const auto blank = txn_date.find(' ');
  return blank == std::string_view::npos ? txn_date : txn_date.substr(0, blank);
}

// Compares text, which orders days correctly only while both sides are zero-padded year-month-day.
// Both bounds are inclusive and an absent one is open.
bool day_in_range(std::string_view day, const std::optional<std::string>& start,
                  const std::optional<std::string>& end) {
  return (!start || day >= *start) && (!end || day <= *end);
}

// Folds ASCII capitals by hand, so the answer does not depend on the locale; the whole text has to
// match, not a prefix.
bool is_stock_type(std::string_view sec_type) {
  constexpr std::string_view kStock = "stock";
  if (sec_type.size() != kStock.size()) return false;
  for (std::size_t i = 0; i < kStock.size(); ++i) {
    char c = sec_type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kStock[i]) return false;
  }
  return true;
}

TStatisticsQuery normalize_t_statistics_query(const std::optional<TStatisticsQuery>& query) {
  TStatisticsQuery out = query.value_or(TStatisticsQuery{});
  out.start_date = trimmed_date(out.start_date);
  out.end_date = trimmed_date(out.end_date);
  return out;
}

// Rewrites each date in the one form of format_date after parsing it, because later steps compare
// days as text. Equal start and end dates pass and select a single day.
Result<TStatisticsQuery> check_t_query_range(const TStatisticsQuery& query) {
  std::optional<std::chrono::year_month_day> start;
  std::optional<std::chrono::year_month_day> end;
  if (query.start_date) {
    start = parse_query_day(*query.start_date);
    if (!start) return fail(AppError::date_parse(*query.start_date));
  }
  if (query.end_date) {
    end = parse_query_day(*query.end_date);
    if (!end) return fail(AppError::date_parse(*query.end_date));
  }
  if (start && end && *start > *end) return fail(AppError::invalid_argument("开始日期不能晚于结束日期"));
  TStatisticsQuery out = query;
  if (start) out.start_date = format_date(*start);
  if (end) out.end_date = format_date(*end);
  return out;
}

// The cursor is taken by reference and left behind the row it returned, so repeated calls walk the
// range once. The returned view points into that row's text and lives only as long as the row.
std::optional<std::string_view> next_in_range_side(std::span<const CycleDayTradeRow>::iterator& cursor,
                                                   std::span<const CycleDayTradeRow>::iterator end,
                                                   const std::optional<std::string>& start,
                                                   const std::optional<std::string>& end_day) {
  while (cursor != end) {
    const CycleDayTradeRow& r = *cursor++;
    if (is_leg(r) && day_in_range(r.txn_day, start, end_day)) return std::string_view(r.txn_type);
  }
  return std::nullopt;
}

// Pairs one day's buys and sells first in, first out, up to a limit t. With 300 bought, 200 sold
// and a base of 100, a stock matches 100, since its limit also includes what was held when the day
// began; other types match 200. A day out of range or with a limit of zero leaves the accumulator
// untouched.
void match_t_day(TCycleAccumulator& acc, std::string_view day, bool in_range, std::int64_t day_buys,
                 std::int64_t day_sells, std::int64_t base_at_start, bool is_stock,
                 std::span<const CycleDayTradeRow* const> legs, std::string_view reference_day, DecimalSteps& steps) {
  if (!in_range) return;
  std::int64_t t = std::min(day_buys, day_sells);
  if (is_stock) t = std::min(t, base_at_start);
  if (t <= 0) return;

  struct Open {
    const CycleDayTradeRow* leg;
    std::int64_t remaining;
  };
  // While t is above zero at most one of the two queues holds lots, because an incoming leg first
  // uses up the opposite queue and is queued itself only for what is left.
  std::deque<Open> open_buys;
  std::deque<Open> open_sells;
  Decimal day_profit;
  Decimal day_fees;
  Decimal day_taxes;
  std::int64_t day_quantity = 0;
  std::set<const CycleDayTradeRow*> actors;

  for (const CycleDayTradeRow* leg : legs) {
    if (t == 0) break;
    // A leg without a positive quantity has no units to pair, and the caller counts it as zero in
    // the day's totals.
    if (leg->quantity <= 0) continue;
    const bool buy = leg->txn_type == "BUY";
    std::deque<Open>& opposite = buy ? open_sells : open_buys;
    std::int64_t remaining = leg->quantity;
    // Take open sells of 100 and 200, a buy of 250 and t of 250: the first pass matches 100 and
    // drops that lot, the second matches 150 and puts 50 back. Each pass matches at least one
    // unit, so the loop ends.
    while (remaining > 0 && t > 0 && !opposite.empty()) {
      Open lot = opposite.front();
      opposite.pop_front();
      const std::int64_t m = std::min({lot.remaining, remaining, t});
      const CycleDayTradeRow& sell = buy ? *lot.leg : *leg;
      const CycleDayTradeRow& bought = buy ? *leg : *lot.leg;
      // Each side gives the share of its amount for the m matched units: selling 100 of 200 units
      // for 2200 counts 1100, buying 100 of 100 for 1000 counts 1000, a profit of 100. Fees and
      // taxes are summed apart and not deducted here.
      const Decimal pair_profit =
          steps.checked(prorated(sell.amount, m, sell.quantity, steps) - prorated(bought.amount, m, bought.quantity, steps));
      steps.add(day_profit, pair_profit);
      day_quantity += m;
      steps.add(day_fees, prorated(leg->fee_total, m, leg->quantity, steps));
      steps.add(day_fees, prorated(lot.leg->fee_total, m, lot.leg->quantity, steps));
      steps.add(day_taxes, prorated(leg->fee_tax, m, leg->quantity, steps));
      steps.add(day_taxes, prorated(lot.leg->fee_tax, m, lot.leg->quantity, steps));
      // A set, because a leg matched against several lots is still one trade action.
      actors.insert(leg);
      actors.insert(lot.leg);
      // A part-used lot keeps its turn at the front.
      if (lot.remaining - m > 0) opposite.push_front({lot.leg, lot.remaining - m});
      remaining -= m;
      t -= m;
    }
    if (remaining > 0) (buy ? open_buys : open_sells).push_back({leg, remaining});
  }

  ++acc.t_days;
  acc.trade_actions += static_cast<std::int64_t>(actors.size());
  // Every matched unit was both bought and sold, so the same quantity goes to both sides;
  // unmatched units of the day are not counted.
  acc.buy_quantity = saturating_add(acc.buy_quantity, day_quantity);
  acc.sell_quantity = saturating_add(acc.sell_quantity, day_quantity);
  steps.add(acc.fees, day_fees);
  steps.add(acc.taxes, day_taxes);
  // The cycle's total is built from the same six-place day values that day_profits holds, so the
  // two agree.
  steps.add(acc.realized, day_profit.round_dp(6));
  acc.day_profits[std::string(day)] = day_profit.round_dp(6);
  // The sign of the unrounded profit decides; a day of exactly zero counts as a T day but as
  // neither profit nor loss.
  if (day_profit.signum() > 0) {
    ++acc.profit_t_days;
    steps.add(acc.profit_sum, day_profit);
  } else if (day_profit.signum() < 0) {
    ++acc.loss_t_days;
    steps.add(acc.loss_sum, day_profit);
  }
  if (day == reference_day) steps.add(acc.daily, day_profit);
}

Result<std::vector<TStatisticsEntry>> compute_t_statistics_rows(sqlite::Connection& conn,
                                                                std::optional<std::int64_t> cycle_id,
                                                                const TStatisticsQuery& query,
                                                                std::string_view today) {
  // The scope decides which cycles and trades are loaded. The query's day range is applied again
  // to each trade day when matching, under either scope.
  const bool by_close_date = query.time_scope == TimeScope::CloseDate;

  FilteredSelect cycles_select(kCycleSelect);
  push_cycle_filters(cycles_select, query, cycle_id);
  if (by_close_date) push_close_date_filters(cycles_select, query);
  cycles_select.append(" ORDER BY date(c.start_date) DESC, c.id DESC");
  auto cycles_stmt = cycles_select.prepare(conn);
  if (!cycles_stmt) return fail(std::move(cycles_stmt.error()));
  auto cycles = read_rows<TCycleRow>(*cycles_stmt);
  if (!cycles) return fail(std::move(cycles.error()));

  FilteredSelect txn_select(kTransactionSelect);
  push_cycle_filters(txn_select, query, cycle_id);
  if (by_close_date) {
    push_close_date_filters(txn_select, query);
  } else if (query.end_date) {
    // Earlier days are loaded whatever the start: they build the base position.
    txn_select.append(" AND date(t.txn_date) <= date(", *query.end_date);
    txn_select.append(")");
  }
  // Grouping by cycle needs the rows of a cycle side by side, and matching needs them in time
  // order; the id settles trades with the same date-time.
  txn_select.append(" ORDER BY t.cycle_id ASC, t.txn_date ASC, t.id ASC");
  auto txn_stmt = txn_select.prepare(conn);
  if (!txn_stmt) return fail(std::move(txn_stmt.error()));
  // Every row in one list, in the statement's order, so each cycle's rows lie together
  // and a cycle is the range of them it starts: a list of its own for each of thousands
  // of cycles cost an allocation and a copy every time one grew.
  std::vector<CycleDayTradeRow> trades;
  std::unordered_map<std::int64_t, std::pair<std::size_t, std::size_t>> by_cycle;
  {
    std::optional<std::vector<int>> at;
    std::optional<sqlite::Statement> date_of;
    for (;;) {
      auto step = txn_stmt->step();
      if (!step) return fail(std::move(step.error()));
      if (*step == sqlite::Step::Done) break;
      if (!at) at = row_detail::located_columns<CycleDayTradeRow>(*txn_stmt);
      auto row = row_detail::decode_located<CycleDayTradeRow>(*txn_stmt, *at);
      if (!row) return fail(row.error().to_app_error());
      if (auto day = day_of_trade(conn, date_of, row->txn_day); !day) return fail(std::move(day.error()));
      // Ranges are half-open: a first cycle with three rows gets [0, 3) and the next starts at 3.
      // A known cycle whose range does not end at the current row has been interrupted, and the
      // read fails rather than take in another cycle's trades.
      auto [range, added] = by_cycle.try_emplace(row->cycle_id, trades.size(), trades.size());
      if (!added && range->second.second != trades.size()) {
        return fail(AppError::db("the rows of a trade cycle are not adjacent"));
      }
      range->second.second = trades.size() + 1;
      trades.push_back(std::move(*row));
    }
  }

  const std::string reference_day = query.end_date ? *query.end_date : std::string(today);

  PositionMap positions;
  if (!cycles->empty()) {
    // Only the keys matter here. The statement reads every position, and those no listed cycle
    // asks for are skipped.
    PositionMap wanted;
    for (const TCycleRow& c : *cycles) wanted.try_emplace({c.platform_id, c.security_id});
    auto pos_stmt = conn.prepare(kPositionSelect);
    if (!pos_stmt) return fail(std::move(pos_stmt.error()));
    std::optional<std::vector<int>> at;
    for (;;) {
      auto step = pos_stmt->step();
      if (!step) return fail(std::move(step.error()));
      if (*step == sqlite::Step::Done) break;
      if (!at) at = row_detail::located_columns<PositionPriceRow>(*pos_stmt);
      auto row = row_detail::decode_located<PositionPriceRow>(*pos_stmt, *at);
      if (!row) return fail(row.error().to_app_error());
      const std::pair key{row->platform_id, row->security_id};
      if (!wanted.contains(key)) continue;
      const bool close_usable = row->latest_close && row->latest_close->signum() > 0;
      positions[key] = PositionEntry{row->quantity, close_usable ? *row->latest_close : row->current_price};
    }
  }

  DecimalSteps steps;
  std::vector<TStatisticsEntry> out;
  // Holds pointers into trades, which must not grow from here on, since a reallocation would leave
  // them dangling.
  std::vector<const CycleDayTradeRow*> legs;
  for (TCycleRow& c : *cycles) {
    auto found = by_cycle.find(c.cycle_id);
    if (found == by_cycle.end()) continue;
    const std::span<const CycleDayTradeRow> records(trades.data() + found->second.first,
                                                    found->second.second - found->second.first);
    legs.clear();
    bool any_buy = false;
    bool any_sell = false;
    for (const CycleDayTradeRow& r : records) {
      if (!is_leg(r)) continue;
      legs.push_back(&r);
      (r.txn_type == "BUY" ? any_buy : any_sell) = true;
    }
    // Without both sides no day can match, so the cycle is dropped before its days are cut.
    if (!any_buy || !any_sell) continue;
    const bool stock = is_stock_type(c.sec_type);

    TCycleAccumulator acc;
    // Starts at zero, so a stock cycle matches nothing on its first trading day, however much was
    // bought and sold.
    std::int64_t base = 0;
    for (std::size_t begin = 0; begin < legs.size();) {
      std::size_t end = begin;
      std::int64_t buys = 0;
      std::int64_t sells = 0;
      const std::string& day = legs[begin]->txn_day;
      for (; end < legs.size() && legs[end]->txn_day == day; ++end) {
        const std::int64_t q = std::max<std::int64_t>(0, legs[end]->quantity);
        if (legs[end]->txn_type == "BUY")
          buys = saturating_add(buys, q);
        else
          sells = saturating_add(sells, q);
      }
      const std::span<const CycleDayTradeRow* const> day_legs(legs.data() + begin, end - begin);
      match_t_day(acc, day, day_in_range(day, query.start_date, query.end_date), buys, sells, base, stock,
                  day_legs, reference_day, steps);
      // Runs after the matching, which needs the position from the start of the day, and also for
      // days out of range, which still build the base. From 100, buying 300 and selling 200 leaves
      // 200; it never falls below zero.
      base = std::max<std::int64_t>(0, saturating_sub(saturating_add(base, buys), sells));
      begin = end;
    }
    if (acc.t_days == 0) continue;

    TStatisticsEntry e;
    TStatisticsRow& row = e.row;
    row.sequence_type = sequence_type_of(records, query);
    if (query.sequence_type && *query.sequence_type != SequenceType::All &&
        row.sequence_type != enum_json_text(*query.sequence_type))
      continue;
    // The result filters test the rounded value, so a profit of 0.004 becomes 0.00 and is dropped
    // by the profit and the loss filter alike.
    const Decimal realized = acc.realized.round_dp(2);
    if (query.pnl_range == PnlRange::Profit && realized.signum() <= 0) continue;
    if (query.pnl_range == PnlRange::Loss && realized.signum() >= 0) continue;

    row.cycle_id = c.cycle_id;
    row.platform_id = c.platform_id;
    row.platform_name = std::move(c.platform_name);
    row.security_id = c.security_id;
    row.code = std::move(c.code);
    row.name = std::move(c.name);
    row.industry = std::move(c.industry);
    row.cycle_status = std::move(c.status);
    row.open_date = std::move(c.open_date);
    row.close_date = std::move(c.close_date);
    row.trade_action_count = acc.trade_actions;
    row.t_day_count = acc.t_days;
    row.buy_quantity = acc.buy_quantity;
    row.sell_quantity = acc.sell_quantity;
    row.realized_pnl = realized;
    // Matched units are bought and sold in equal number, so they leave nothing unrealized.
    row.unrealized_pnl = Decimal();
    row.daily_pnl = acc.daily.round_dp(2);
    row.fees = acc.fees.round_dp(2);
    row.taxes = acc.taxes.round_dp(2);
    // The rate stored with the cycle, not one derived from the matched trades.
    row.return_rate = c.return_rate.round_dp(4);
    // This is the holding as the positions table has it now, not the base carried through the days
    // above. Without a position both fields keep their defaults.
    if (auto p = positions.find({c.platform_id, c.security_id}); p != positions.end()) {
      row.latest_price = p->second.latest_price.round_dp(2);
      row.base_position_quantity = std::max<std::int64_t>(0, p->second.quantity);
    }
    row.can_drill_down = true;
    e.profit_t_day_count = acc.profit_t_days;
    e.loss_t_day_count = acc.loss_t_days;
    // Passed on without the rounding the row's own figures get, so the averages are rounded only
    // once, in the summary.
    e.t_profit_sum = acc.profit_sum;
    e.t_loss_sum = acc.loss_sum;
    e.t_day_profits = std::move(acc.day_profits);
    out.push_back(std::move(e));
  }
  // The steps were shared by all cycles, so a failure in one fails the whole call, even if a
  // filter dropped that cycle.
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));

  // Newest first by close date, or by open date for a cycle still without one; equal dates put the
  // higher cycle id first, which gives paging a fixed order.
  std::stable_sort(out.begin(), out.end(), [](const TStatisticsEntry& a, const TStatisticsEntry& b) {
    const std::string& ka = a.row.close_date ? *a.row.close_date : a.row.open_date;
    const std::string& kb = b.row.close_date ? *b.row.close_date : b.row.open_date;
    if (ka != kb) return ka > kb;
    return a.row.cycle_id > b.row.cycle_id;
  });
  return out;
}

}  // namespace vorlane
