/*
 * Settles a trading day: stores its closing prices, has the P&L recalculated, writes the holding
 * snapshots and marks the day in the settlement log. refresh_and_settle picks the day and lets one
 * caller at a time through the shared running flag into settle_body, which first makes up missed
 * days and then works from stored bars or a fresh fetch. The log row is written last, so a failure
 * before it leaves the day open for another try. A day already settled only gets its upkeep, once
 * per process. Snapshots rebuild past holdings by undoing later trades.
 */
#include "services/market_data/settlement.hpp"

#include "services/market_data/day_snapshots.hpp"

#include <fmt/format.h>

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/enum_text.hpp"
#include "db/row.hpp"
#include "domain/models/enums.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/market_data/held_securities.hpp"
#include "services/market_data/trading_clock.hpp"
#include "services/quote_history/kline_history.hpp"
#include "services/quote_history/quote_rows.hpp"

namespace vorlane {

namespace {

using ledger_sql::checked;
using ledger_sql::prepare_bound;

// The settled days whose upkeep already ran in this process, per database file.
class UpkeepDone {
 public:
  bool contains(const std::string& key) {
    std::lock_guard lock(mutex_);
    return done_.contains(key);
  }
  void add(std::string key) {
    std::lock_guard lock(mutex_);
    done_.insert(std::move(key));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    done_.clear();
  }

 private:
  // Guards done_, since the one instance is shared by all callers in the process.
  std::mutex mutex_;
  std::set<std::string> done_;
};

// Built on first use and shared by the whole process; the language makes that first construction
// thread-safe.
UpkeepDone& upkeep_done() {
  static UpkeepDone done;
  return done;
}

// Steps once and looks only at whether a row came back, so the selected column does not matter.
// The SQL must have exactly one placeholder, for `value`.
Result<bool> has_row(const DbPool& pool, std::string_view sql, std::string_view value) {
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<bool> {
    auto stmt = prepare_bound(conn, sql, value);
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    return *step == sqlite::Step::Row;
  });
}

// Without a value the SQL is prepared as it stands and must hold no placeholder. A query that
// answers no row counts as 0.
Result<std::int64_t> count_of(sqlite::Connection& conn, std::string_view sql, std::optional<std::string_view> value) {
  auto stmt = value ? prepare_bound(conn, sql, *value) : conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  auto step = stmt->step();
  if (!step) return fail(std::move(step.error()));
  return *step == sqlite::Step::Row ? stmt->column_i64(0) : 0;
}

// A stored price: NULL and the empty text count as 0; any other text must be a decimal.
Result<Decimal> stored_price(const sqlite::Statement& stmt, int column, std::string_view name) {
  if (stmt.column_type(column) == sqlite::ColumnType::Null) return Decimal{};
  const std::string_view text = stmt.column_text(column);
  if (text.empty()) return Decimal{};
  auto parsed = Decimal::parse(text);
  if (!parsed) return fail(AppError::db(fmt::format("column \"{}\": {}", name, parsed.error().message)));
  return *parsed;
}

// What a pair's trades of one day add up to, with cash seen from the holder's side. Buying 100
// shares for 1000 and selling 40 for 480 gives a quantity change of +60 and cash of -520.
struct DayTrades {
  std::int64_t quantity_change = 0;
  Decimal cash;
};
using PairKey = std::pair<std::int64_t, std::int64_t>;  // platform, security

// Both sides of the comparison go through date(), so a time of day in txn_date does not matter. An
// unknown type, an unreadable amount or an overflow fails the whole load; no partial sums are
// returned.
Result<std::map<PairKey, DayTrades>> load_day_trades(sqlite::Connection& conn, std::string_view trade_date) {
  auto stmt = prepare_bound(conn,
                            "SELECT platform_id, security_id, txn_type, quantity, amount FROM transactions "
                            "WHERE date(txn_date) = date(?)",
                            trade_date);
  if (!stmt) return fail(std::move(stmt.error()));
  std::map<PairKey, DayTrades> trades;
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) return trades;
    auto type = enum_from_db_text<TransactionType>(stmt->column_text(2));
    if (!type) return fail(AppError::db(fmt::format("column \"txn_type\": {}", type.error())));
    const std::int64_t quantity = stmt->column_i64(3);
    auto amount = stored_price(*stmt, 4, "amount");
    if (!amount) return fail(std::move(amount.error()));
    // The first row of a pair creates its entry at zero. Even a cash dividend creates one, and
    // snapshot_day takes the mere presence of an entry as a reason to keep the pair.
    DayTrades& pair = trades[{stmt->column_i64(0), stmt->column_i64(1)}];
    switch (*type) {
      case TransactionType::Buy: {
        if (auto s = ledger_sql::add_checked(pair.quantity_change, quantity); !s) return fail(std::move(s.error()));
        auto cash = checked(pair.cash - *amount);
        if (!cash) return fail(std::move(cash.error()));
        // Rounded after every row, so the running sum never carries more than 8 decimals.
        pair.cash = cash->round_dp(8);
        break;
      }
      case TransactionType::Sell: {
        if (auto s = ledger_sql::sub_checked(pair.quantity_change, quantity); !s) return fail(std::move(s.error()));
        auto cash = checked(pair.cash + *amount);
        if (!cash) return fail(std::move(cash.error()));
        pair.cash = cash->round_dp(8);
        break;
      }
      // A cash dividend is income without any movement of shares.
      case TransactionType::Dividend: {
        auto cash = checked(pair.cash + *amount);
        if (!cash) return fail(std::move(cash.error()));
        pair.cash = cash->round_dp(8);
        break;
      }
      case TransactionType::DividendStock:
        // Dividend shares arrive without cash, and the lower price balances them in day_profit:
        // 100 shares at 11 that become 110 at 10 give 1100 - 1100 = 0.
        if (auto s = ledger_sql::add_checked(pair.quantity_change, quantity); !s) return fail(std::move(s.error()));
        break;
    }
  }
}

// The inputs of day_profit for one pair: the quantity at the end of the day, the day's price and
// the close before it.
struct SnapshotSource {
  PairKey pair;
  std::int64_t quantity = 0;
  Decimal current_price;
  Decimal prev_close;
};

// End value less start value plus the cash of the day's trades. Holding 100 shares at 10.50 after
// buying 60 of them for 612, with a previous close of 10.00, means 40 shares at the start and a
// profit of 1050 - 400 - 612 = 38.
Result<Decimal> day_profit(const SnapshotSource& row, const DayTrades& trades) {
  // Without a positive previous close the day's price is the base, so shares held all day
  // contribute nothing rather than their full value.
  const Decimal& base = row.prev_close.signum() > 0 ? row.prev_close : row.current_price;
  std::int64_t start_quantity = 0;
  if (__builtin_sub_overflow(row.quantity, trades.quantity_change, &start_quantity)) {
    return fail(AppError::invalid_argument(std::string(ledger_sql::kOutOfRangeMessage)));
  }
  // The end quantity may itself have been raised to 0 by snapshot_day; a purchase of 50 would then
  // give a start of -50, which is taken as 0.
  start_quantity = std::max<std::int64_t>(start_quantity, 0);
  auto profit = checked(row.current_price * Decimal::from_i64(row.quantity) -
                        base * Decimal::from_i64(start_quantity) + trades.cash);
  if (!profit) return fail(std::move(profit.error()));
  return profit->round_dp(2);
}

// Per pair, the shares that moved after the day (bought, sold, given as a dividend).
Result<std::map<PairKey, std::int64_t>> load_share_changes_after(sqlite::Connection& conn, std::string_view day) {
  auto stmt = prepare_bound(conn,
                            "SELECT platform_id, security_id, txn_type, quantity FROM transactions "
                            "WHERE date(txn_date) > date(?)",
                            day);
  if (!stmt) return fail(std::move(stmt.error()));
  std::map<PairKey, std::int64_t> moved;
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) return moved;
    auto type = enum_from_db_text<TransactionType>(stmt->column_text(2));
    if (!type) return fail(AppError::db(fmt::format("column \"txn_type\": {}", type.error())));
    // A cash dividend matches neither branch below, so its pair gets an entry of 0. That makes the
    // pair a candidate in snapshot_day without changing its quantity.
    std::int64_t& pair = moved[{stmt->column_i64(0), stmt->column_i64(1)}];
    const std::int64_t quantity = stmt->column_i64(3);
    Status s;
    if (*type == TransactionType::Buy || *type == TransactionType::DividendStock) {
      s = ledger_sql::add_checked(pair, quantity);
    } else if (*type == TransactionType::Sell) {
      s = ledger_sql::sub_checked(pair, quantity);
    }
    if (!s) return fail(std::move(s.error()));
  }
}

// A security's prices of a day: its settled close (the stored bar of the day, which the
// settlement writes from the live price or the history service gives after the close)
// and the close before it (the latest stored bar before the day). Without stored bars,
// the prices of `securities` stand in: what the last full price write left.
class DayPrices {
 public:
  // Copies the day but holds the connection by reference, so an instance must not outlive the
  // connection it was given.
  DayPrices(sqlite::Connection& conn, std::string_view day, SnapshotPrices source)
      : conn_(conn), day_(day), source_(source) {}

  // (price of the day, previous close); none for a security not in the list.
  Result<std::optional<std::pair<Decimal, Decimal>>> of(std::int64_t security_id) {
    using Found = std::optional<std::pair<Decimal, Decimal>>;
    // One row brings all four prices: columns 0 and 1 from `securities`, column 2 the bar of the
    // day, column 3 the latest bar before it. The subqueries give NULL when there is no such bar,
    // which stored_price turns into 0.
    auto stmt = prepare_bound(
        conn_,
        "SELECT s.current_price, s.prev_close, "
        "(SELECT q.close FROM quotes q WHERE q.security_id = s.id AND q.trade_date = ?1), "
        "(SELECT q.close FROM quotes q WHERE q.security_id = s.id AND q.trade_date < ?1 "
        "ORDER BY q.trade_date DESC LIMIT 1) FROM securities s WHERE s.id = ?2",
        day_, security_id);
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) return Found();
    // For a made-up day the listed prices belong to some other moment, so a security without a bar
    // of that very day gets no price.
    if (source_ == SnapshotPrices::StoredBarsOnly && stmt->column_type(2) == sqlite::ColumnType::Null) return Found();
    auto current = stored_price(*stmt, 0, "current_price");
    if (!current) return fail(std::move(current.error()));
    auto prev = stored_price(*stmt, 1, "prev_close");
    if (!prev) return fail(std::move(prev.error()));
    auto day_close = stored_price(*stmt, 2, "close");
    if (!day_close) return fail(std::move(day_close.error()));
    auto close_before = stored_price(*stmt, 3, "close");
    if (!close_before) return fail(std::move(close_before.error()));
    // An earlier stored bar goes before the listed previous close, which follows the last price
    // write and need not fit the day asked for.
    const Decimal& before = close_before->signum() > 0 ? *close_before : *prev;
    if (day_close->signum() > 0) return Found(std::pair{*day_close, before});
    // Reached when the day's bar is absent or 0, so the listed price takes its place.
    if (current->signum() > 0) return Found(std::pair{*current, before});
    // No price of the day at all (a price of 0 is the quote list's word for a security
    // that did not trade): the holding kept its value, the last close, else the price
    // it was last traded at. Its day made nothing.
    if (before.signum() > 0) return Found(std::pair{before, before});
    // Finishes the first query before another is prepared on the same connection. The prices taken
    // from it are separate Decimal values and stay usable.
    stmt = sqlite::Statement();
    // The latest buy or sell up to and including the day; among equal txn_date values the higher
    // id wins.
    auto traded = prepare_bound(conn_,
                                "SELECT price FROM transactions WHERE security_id = ? AND date(txn_date) <= date(?) AND "
                                "upper(txn_type) IN ('BUY', 'SELL') ORDER BY txn_date DESC, id DESC LIMIT 1",
                                security_id, day_);
    if (!traded) return fail(std::move(traded.error()));
    auto found = traded->step();
    if (!found) return fail(std::move(found.error()));
    // A pair of zeros is still an answer: the holding keeps its snapshot row, whereas an empty
    // result would leave it out.
    if (*found == sqlite::Step::Done) return Found(std::pair{Decimal(), Decimal()});
    auto price = stored_price(*traded, 0, "price");
    if (!price) return fail(std::move(price.error()));
    // The same price on both sides means that shares held through the day make nothing; only the
    // day's own trades can move the profit.
    return Found(std::pair{*price, *price});
  }

 private:
  sqlite::Connection& conn_;
  std::string day_;
  SnapshotPrices source_;
};

std::string date_text(LocalDate date) { return format_date(date); }

// The day's P&L when it is missing, then the snapshots.
Status run_upkeep(const SettlementEnv& env, std::string_view trade_date) {
  // An existing P&L row of the day is left alone, while the snapshots are written again each time
  // this runs.
  auto has_pnl = has_daily_pnl_for_date(env.pool, trade_date);
  if (!has_pnl) return fail(std::move(has_pnl.error()));
  if (!*has_pnl) {
    if (auto s = env.recalc_pnl_for_date(trade_date); !s) return s;
  }
  return snapshot_holdings(env.pool, *env.clock, trade_date);
}

// The database path is part of the key so that the same date in two databases counts separately,
// as in `a.db|2024-03-15` and `b.db|2024-03-15`.
std::string upkeep_key(const SettlementEnv& env, std::string_view trade_date) {
  std::string key = env.pool.path().string();
  key += '|';
  key += trade_date;
  return key;
}

Status upkeep_once(const SettlementEnv& env, std::string_view trade_date) {
  const std::string key = upkeep_key(env, trade_date);
  if (upkeep_done().contains(key)) return {};
  if (auto s = run_upkeep(env, trade_date); !s) return s;
  // Recorded only after success, so upkeep that failed runs again at the next call.
  upkeep_done().add(key);
  return {};
}

// A sink that refuses the event becomes an InvalidArgument error, which ends settle_body before
// the day's prices are written.
Status announce(EventSink& events, std::span<const RealtimeQuote> quotes) {
  auto sent = emit_price_update(events, make_price_update(quotes));
  if (!sent) return fail(AppError::invalid_argument(std::move(sent.error())));
  return {};
}

// The stored close of the day of a held security the service did not price.
Result<std::optional<RealtimeQuote>> fallback_quote(const DbPool& pool, std::int64_t security_id,
                                                    std::string_view trade_date) {
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::optional<RealtimeQuote>> {
    // The left join keeps the security's row when the day has no bar. An unknown security, a
    // missing bar and a close of 0 or less all answer none, while a price that cannot be parsed is
    // an error.
    auto stmt = prepare_bound(conn,
                              "SELECT s.id, s.code, s.prev_close, q.close AS quote_close FROM securities s "
                              "LEFT JOIN quotes q ON q.security_id = s.id AND q.trade_date = ? WHERE s.id = ?",
                              trade_date, security_id);
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) return std::optional<RealtimeQuote>();
    auto prev_close = stored_price(*stmt, 2, "prev_close");
    if (!prev_close) return fail(std::move(prev_close.error()));
    if (stmt->column_type(3) == sqlite::ColumnType::Null) return std::optional<RealtimeQuote>();
    auto close = stored_price(*stmt, 3, "quote_close");
    if (!close) return fail(std::move(close.error()));
    if (close->signum() <= 0) return std::optional<RealtimeQuote>();
    return std::optional<RealtimeQuote>(
        RealtimeQuote{security_id, std::string(stmt->column_text(1)), *close, *prev_close});
  });
}

// All quotes go through one prepared statement in one transaction and share one timestamp. The
// result counts the updates that ran without error, one per quote.
Result<std::int64_t> write_prices(const DbPool& pool, const Clock& clock, std::span<const RealtimeQuote> quotes) {
  const std::string now = now_cst_text(clock);
  return pool.transaction([&](sqlite::Connection& conn) -> Result<std::int64_t> {
    auto update = conn.prepare("UPDATE securities SET current_price = ?, prev_close = ?, updated_at = ? WHERE id = ?");
    if (!update) return fail(std::move(update.error()));
    std::int64_t count = 0;
    for (const auto& q : quotes) {
      if (auto s = ledger_sql::rerun_bound(*update, q.current_price, q.prev_close, now, q.security_id); !s) {
        return fail(std::move(s.error()));
      }
      ++count;
    }
    return count;
  });
}

}  // namespace

// Makes up the trading days before `trade_date`, never that day itself: it finds a start, lists
// the unsettled days, recalculates the P&L over the whole stretch and then snapshots and logs each
// day. Without a range recalculation, or with a date that does not parse, it succeeds without
// doing anything.
Status make_up_missed_days(const SettlementEnv& env, std::string_view trade_date) {
  if (!env.recalc_pnl_range) return {};
  const auto until = parse_day_text(trade_date);
  if (!until) return {};
  // From the day after the last settled one, or without any from the first record (a
  // trade, a flow or the day an account was opened with money): a new user's first days
  // are made up like any missed evening. Days already settled whose rows were valued
  // without a close, of the last month, are tried again.
  auto bounds = env.pool.with_connection([&](sqlite::Connection& conn) -> Result<std::array<std::optional<std::string>, 3>> {
    // Filled in the order of the queries: last settled day, first record, first unpriced day. A
    // slot stays empty when its aggregate is NULL.
    std::array<std::optional<std::string>, 3> out;
    const std::string_view queries[] = {
        "SELECT MAX(trade_date) FROM market_settlement_log WHERE trade_date < ?1",
        "SELECT MIN(d) FROM (SELECT MIN(date(txn_date)) AS d FROM transactions UNION ALL SELECT "
        "MIN(date(occurred_at)) FROM platform_fund_flows UNION ALL SELECT MIN(edited_on) FROM "
        "platform_balance_edits) WHERE d < ?1",
        "SELECT MIN(date) FROM daily_pnl_unpriced WHERE date < ?1 AND date >= date(?1, '-31 days') AND date NOT IN "
        "(SELECT trade_date FROM market_settlement_log)"};
    for (std::size_t i = 0; i < out.size(); ++i) {
      auto stmt = ledger_sql::prepare_bound(conn, queries[i], trade_date);
      if (!stmt) return fail(std::move(stmt.error()));
      auto step = stmt->step();
      if (!step) return fail(std::move(step.error()));
      if (*step == sqlite::Step::Row && stmt->column_type(0) != sqlite::ColumnType::Null) {
        out[i] = std::string(stmt->column_text(0));
      }
    }
    return out;
  });
  if (!bounds) return fail(std::move(bounds.error()));
  const auto& [last_settled, first_record, first_unpriced] = *bounds;
  std::optional<std::chrono::local_days> from;
  if (last_settled) {
    // A last settled day of 2024-03-14 makes the search start on 2024-03-15.
    if (auto d = parse_day_text(*last_settled)) from = *d + std::chrono::days(1);
  } else if (first_record) {
    from = parse_day_text(*first_record);
  }
  if (first_unpriced) {
    // An older unpriced day only pulls the start back, from 2024-03-15 to 2024-03-11 for example.
    // Settled days that come into the range this way are skipped by the loop below.
    if (auto d = parse_day_text(*first_unpriced); d && (!from || *d < *from)) from = d;
  }
  if (!from) return {};
  // The latest 400 trading days at most: a gap of years is the start-up recalculation's.
  constexpr std::size_t kMostDays = 400;
  std::deque<std::string> missed;
  // The end is exclusive, because settle_body handles `trade_date` itself afterwards.
  for (auto d = *from; d < *until; d += std::chrono::days(1)) {
    if (!is_trading_day(std::chrono::year_month_day(d), env.holiday_pause_dates)) continue;
    const std::string text = day_text(d);
    auto settled = is_day_settled(env.pool, text);
    if (!settled) return fail(std::move(settled.error()));
    if (*settled) continue;
    missed.push_back(text);
    // Days arrive in ascending order, so dropping the front discards the oldest: the 401st day
    // pushes out the first.
    if (missed.size() > kMostDays) missed.pop_front();
  }
  if (missed.empty()) return {};
  // Up to the day before: a day settled after a made-up one is measured against it.
  if (auto s = env.recalc_pnl_range(missed.front(), day_text(*until - std::chrono::days(1))); !s) return s;
  // Runs after the recalculation, so the check for unpriced rows sees its outcome.
  for (const auto& day : missed) {
    // A day whose rows still value a holding without its close is no settled day: it
    // is made up again once its close is stored.
    auto unpriced = has_row(env.pool, "SELECT 1 FROM daily_pnl_unpriced WHERE date = ? LIMIT 1", day);
    if (!unpriced) return fail(std::move(unpriced.error()));
    if (*unpriced) continue;
    if (auto s = snapshot_day(env.pool, *env.clock, day, SnapshotPrices::StoredBarsOnly); !s) return s;
    // Logged after the snapshot, so a failure between the two leaves the day unsettled and it is
    // found again. The count is 0 because no price of `securities` was written.
    if (auto s = upsert_settlement_log(env.pool, *env.clock, day, 0, "kline_catch_up"); !s) return s;
  }
  return {};
}

namespace {

Status settle_body(const SettlementEnv& env, std::string_view trade_date) {
  // Asked again although refresh_and_settle has just asked: another caller may have settled the
  // day before this one took the running flag.
  auto settled = is_day_settled(env.pool, trade_date);
  if (!settled) return fail(std::move(settled.error()));
  if (*settled) return upkeep_once(env, trade_date);
  // Missed days come first because the day is measured against the ones before it. A failure here
  // stops the settlement of the day too.
  if (auto made_up = make_up_missed_days(env, trade_date); !made_up) return made_up;

  auto counts = env.pool.with_connection([&](sqlite::Connection& conn) -> Result<std::pair<std::int64_t, std::int64_t>> {
    // Distinct securities, so one held on two platforms counts once and matches the distinct count
    // of bars below.
    auto held = count_of(conn, "SELECT COUNT(DISTINCT security_id) FROM positions", std::nullopt);
    if (!held) return fail(std::move(held.error()));
    // With nothing held, the shortcut below does not apply and the settlement goes on to fetch
    // quotes.
    if (*held == 0) return std::pair<std::int64_t, std::int64_t>{0, 0};
    auto quoted = count_of(conn,
                           "SELECT COUNT(DISTINCT p.security_id) FROM positions p JOIN quotes q "
                           "ON q.security_id = p.security_id AND q.trade_date = ?",
                           trade_date);
    if (!quoted) return fail(std::move(quoted.error()));
    return std::pair<std::int64_t, std::int64_t>{*held, *quoted};
  });
  if (!counts) return fail(std::move(counts.error()));
  // When each held security already has a bar of the day, the quote service is not asked: 5 held
  // and 5 with bars settle from storage, 4 of 5 go on to the fetch.
  if (counts->first > 0 && counts->second >= counts->first) {
    if (auto s = env.recalc_pnl_for_date(trade_date); !s) return s;
    if (auto s = snapshot_holdings(env.pool, *env.clock, trade_date); !s) return s;
    if (auto s = upsert_settlement_log(env.pool, *env.clock, trade_date, 0, "held_quotes_guard"); !s) return s;
    // The P&L and the snapshots were just written, so the next call for this settled day can skip
    // its upkeep.
    upkeep_done().add(upkeep_key(env, trade_date));
    return {};
  }

  auto targets = load_quote_targets(env.pool);
  if (!targets) return fail(std::move(targets.error()));
  auto fetched = env.fetch_quotes(*targets);
  // A failed fetch ends the settlement before any price of the day is cached or stored.
  if (!fetched) return fail(std::move(fetched.error()));
  // A price of 0 or less is the service's word for "no price" (a suspended security, an
  // unparsable field): writing it would value the holding at nothing. Such a security
  // counts as missing, so its stored bar of the day can serve instead.
  std::vector<RealtimeQuote> quotes;
  quotes.reserve(fetched->size());
  for (auto& q : *fetched) {
    if (q.current_price.signum() > 0) quotes.push_back(std::move(q));
  }
  // Not one usable price: this succeeds without a log row, so the day stays open and a later run
  // asks again.
  if (quotes.empty()) return {};

  // The cache is updated before the announcement, so a listener that turns to the cache on that
  // event finds the new prices.
  env.cache->update(quotes);
  if (auto s = announce(*env.events, quotes); !s) return s;

  // Day bars from the live quotes; a fallback's bar is the one it was read from and stays.
  std::vector<QuoteRowItem> rows;
  rows.reserve(quotes.size());
  for (const auto& q : quotes) rows.push_back(QuoteRowItem{q.current_price, q.security_id, q.prev_close});

  auto held = load_security_ids(env.pool, "SELECT DISTINCT security_id FROM positions");
  if (!held) return fail(std::move(held.error()));
  // Held securities missing from this set are the ones that need a stored bar of the day in place
  // of a live price.
  std::unordered_set<std::int64_t> priced;
  for (const auto& q : quotes) priced.insert(q.security_id);
  std::vector<RealtimeQuote> fallbacks;
  for (std::int64_t id : *held) {
    if (priced.contains(id)) continue;
    // Asks for the single day, with that day also given as the last closed one. A failure is only
    // logged, since a bar stored earlier may still serve.
    if (auto ensured = ensure_quote_history(env.pool, id, trade_date, trade_date, false, env.kline_base, trade_date);
        !ensured) {
      env.log(fmt::format("收盘结算补齐当日行情失败，security_id={}, trade_date={}: {}", id, trade_date,
                          format_app_error(ensured.error())));
    }
    auto fallback = fallback_quote(env.pool, id, trade_date);
    // Only a database or parse error stops the settlement; a security without a usable bar simply
    // gets no fallback.
    if (!fallback) return fail(std::move(fallback.error()));
    if (*fallback) fallbacks.push_back(std::move(**fallback));
  }
  if (!fallbacks.empty()) {
    env.cache->update(fallbacks);
    // Joined after `rows` was built: write_prices then stores the fallbacks in `securities`, while
    // their day bars are not written again.
    quotes.insert(quotes.end(), fallbacks.begin(), fallbacks.end());
  }

  // The bars must be stored before the snapshots, because DayPrices takes the bar of the day ahead
  // of the listed price.
  if (auto s = upsert_quote_row(env.pool, trade_date, rows); !s) return s;
  auto count = write_prices(env.pool, *env.clock, quotes);
  if (!count) return fail(std::move(count.error()));
  if (auto s = env.recalc_pnl_for_date(trade_date); !s) return s;
  if (auto s = snapshot_holdings(env.pool, *env.clock, trade_date); !s) return s;
  // Last of the database steps: once this row exists, is_day_settled answers true and later runs
  // do no more than the upkeep.
  if (auto s = upsert_settlement_log(env.pool, *env.clock, trade_date, *count, "flushed"); !s) return s;
  upkeep_done().add(upkeep_key(env, trade_date));
  return {};
}

Status emit_status(EventSink& events, SettlementSyncStatus status) {
  auto sent = emit_settlement_sync_status(events, std::move(status));
  if (!sent) return fail(AppError::invalid_argument(std::move(sent.error())));
  return {};
}

// Takes the lock exclusively, against the shared lock of settlement_sync_status. An empty message
// clears the stored failure.
void store_failure(SettlementFailure& failure, std::optional<std::string> message) {
  std::unique_lock lock(failure.mutex);
  failure.message = std::move(message);
}

}  // namespace

SettlementSyncStatus settlement_sync_status(const std::atomic<bool>& running, SettlementFailure& failure) {
  // A run in progress hides any stored failure. Once the flag is down the message decides between
  // failed and idle, which is why refresh_and_settle stores it before dropping the flag.
  if (running.load()) return {SettlementSyncStatus::Status::Running, std::nullopt};
  std::shared_lock lock(failure.mutex);
  if (failure.message) return {SettlementSyncStatus::Status::Failed, failure.message};
  return {SettlementSyncStatus::Status::Idle, std::nullopt};
}

std::optional<LocalDate> settlement_trade_date(LocalDateTime now, std::span<const std::string> holiday_pause_dates) {
  using namespace std::chrono;
  const auto day = floor<days>(now);
  // The time of day decides whether today counts, and the moment kClosedFrom itself already does.
  // On a Tuesday before it the search starts from Monday, afterwards from Tuesday; on a Sunday it
  // goes back to Friday when that was a trading day.
  const bool closed_today = now - day >= kClosedFrom;
  return previous_trading_day_from(year_month_day{closed_today ? day : day - days{1}}, holiday_pause_dates);
}

// The log row alone defines a settled day; bars, P&L rows and snapshots do not count.
Result<bool> is_day_settled(const DbPool& pool, std::string_view trade_date) {
  return has_row(pool, "SELECT 1 FROM market_settlement_log WHERE trade_date = ? LIMIT 1", trade_date);
}

Result<bool> has_daily_pnl_for_date(const DbPool& pool, std::string_view date) {
  return has_row(pool, "SELECT 1 FROM daily_pnl WHERE date = ? LIMIT 1", date);
}

Status upsert_settlement_log(const DbPool& pool, const Clock& clock, std::string_view trade_date,
                             std::int64_t updated_count, std::string_view reason) {
  const std::string now = now_cst_text(clock);
  return pool.with_connection([&](sqlite::Connection& conn) -> Status {
    // Settling a day again replaces the time, the count and the reason, so the log holds one row
    // per day and tells of the latest run.
    return ledger_sql::run_bound(
        conn,
        "INSERT INTO market_settlement_log (trade_date, settled_at, updated_count, reason) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(trade_date) DO UPDATE SET settled_at = excluded.settled_at, "
        "updated_count = excluded.updated_count, reason = excluded.reason",
        trade_date, now, updated_count, reason);
  });
}

Status snapshot_holdings(const DbPool& pool, const Clock& clock, std::string_view trade_date) {
  // Lets the prices of `securities` stand in for a missing bar, which fits the day being settled;
  // make_up_missed_days asks snapshot_day for stored bars only.
  return snapshot_day(pool, clock, trade_date, SnapshotPrices::StoredOrListed);
}

// Works out what each pair held at the end of the day, prices it and upserts its profit. Reading
// and writing share one transaction, so trades, positions and prices come from the same state of
// the database.
Status snapshot_day(const DbPool& pool, const Clock& clock, std::string_view trade_date, SnapshotPrices source) {
  const std::string now = now_cst_text(clock);
  return pool.transaction([&](sqlite::Connection& conn) -> Status {
    auto trades = load_day_trades(conn, trade_date);
    if (!trades) return fail(std::move(trades.error()));
    auto later = load_share_changes_after(conn, trade_date);
    if (!later) return fail(std::move(later.error()));

    // The pairs of the day: every position (its quantity then is the present one less
    // the shares moved after the day), every pair whose shares moved after it, and every
    // pair that traded on it.
    std::map<PairKey, std::int64_t> quantity_now;
    // Kept apart from the quantities because a position counts by its existence: one with a
    // quantity of 0 can still get a row.
    std::set<PairKey> with_position;
    {
      auto positions = conn.prepare("SELECT platform_id, security_id, quantity FROM positions");
      if (!positions) return fail(std::move(positions.error()));
      for (;;) {
        auto step = positions->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == sqlite::Step::Done) break;
        const PairKey pair{positions->column_i64(0), positions->column_i64(1)};
        quantity_now[pair] = positions->column_i64(2);
        with_position.insert(pair);
      }
    }
    // The set merges the three sources, so a pair that is held, moved later and traded on the day
    // is handled once.
    std::set<PairKey> pairs(with_position);
    for (const auto& entry : *later) pairs.insert(entry.first);
    for (const auto& entry : *trades) pairs.insert(entry.first);

    DayPrices prices(conn, trade_date, source);
    std::vector<SnapshotSource> rows;
    for (const PairKey& pair : pairs) {
      const auto moved = later->find(pair);
      const std::int64_t moved_after = moved == later->end() ? 0 : moved->second;
      std::int64_t held = 0;
      // A present quantity of 100 with 30 bought later gives 70 held on the day. A pair without a
      // position starts from 0: 50 sold later is a movement of -50, so 50 were held.
      if (__builtin_sub_overflow(quantity_now.contains(pair) ? quantity_now[pair] : 0, moved_after, &held)) {
        return fail(AppError::invalid_argument(std::string(ledger_sql::kOutOfRangeMessage)));
      }
      // Records that do not add up could give a negative holding, which is taken as none.
      held = std::max<std::int64_t>(held, 0);
      // A position untouched since the day stays, even at quantity 0. One bought entirely later
      // has no shares on the day and drops out, while a pair sold off on the day stays through its
      // trades, so its last profit is recorded.
      const bool kept = (with_position.contains(pair) && moved_after == 0) || held > 0 || trades->contains(pair);
      if (!kept) continue;
      auto priced = prices.of(pair.second);
      if (!priced) return fail(std::move(priced.error()));
      if (!*priced) continue;  // no price of the day to take
      rows.push_back(SnapshotSource{pair, held, (*priced)->first, (*priced)->second});
    }

    auto upsert = conn.prepare(
        "INSERT INTO holding_daily_snapshots (trade_date, platform_id, security_id, daily_profit, updated_at) "
        "VALUES (?, ?, ?, ?, ?) ON CONFLICT(trade_date, platform_id, security_id) DO UPDATE SET "
        "daily_profit = excluded.daily_profit, updated_at = excluded.updated_at");
    if (!upsert) return fail(std::move(upsert.error()));
    // Stands for a pair that did not trade on the day: no share change and no cash, which leaves
    // the price movement as its whole profit.
    static const DayTrades kNoTrades{};
    for (const auto& row : rows) {
      const auto it = trades->find(row.pair);
      auto profit = day_profit(row, it == trades->end() ? kNoTrades : it->second);
      if (!profit) return fail(std::move(profit.error()));
      if (auto s = ledger_sql::rerun_bound(*upsert, trade_date, row.pair.first, row.pair.second, *profit, now); !s) {
        return s;
      }
    }
    return {};
  });
}

Status refresh_and_settle(const SettlementEnv& env) {
  const auto date = settlement_trade_date(now_cst(*env.clock), env.holiday_pause_dates);
  // No trading day was found to settle, which is no error.
  if (!date) return {};
  const std::string trade_date = date_text(*date);

  auto settled = is_day_settled(env.pool, trade_date);
  if (!settled) return fail(std::move(settled.error()));
  // Upkeep of a settled day neither takes the running flag nor emits a status.
  if (*settled) return upkeep_once(env, trade_date);

  bool expected = false;
  // Only the caller that turns the flag from false to true goes on. Another one arriving meanwhile
  // returns success at once, so success does not mean that the day is settled.
  if (!env.running->compare_exchange_strong(expected, true)) return {};
  // Clears the message of an earlier run, so it is not reported once this run has ended.
  store_failure(*env.failure, std::nullopt);
  if (auto s = emit_status(*env.events, {SettlementSyncStatus::Status::Running, std::nullopt}); !s) {
    // From the exchange on, each way out has to lower the flag; left up, it would turn away every
    // later settlement.
    env.running->store(false);
    return s;
  }

  Status body = settle_body(env, trade_date);
  if (!body) {
    // Stored before the flag drops, so a reader never sees "idle" in between.
    const std::string text = format_app_error(body.error());
    store_failure(*env.failure, text);
    env.running->store(false);
    (void)emit_status(*env.events, {SettlementSyncStatus::Status::Failed, text});
    // The settlement's own error is returned, even when the event about it could not be delivered.
    return body;
  }
  store_failure(*env.failure, std::nullopt);
  env.running->store(false);
  // The day's work is finished here, but a sink that refuses this last event still makes the call
  // fail.
  return emit_status(*env.events, {SettlementSyncStatus::Status::Idle, std::nullopt});
}

// Forgets the keys of every database, so the next call for a settled day runs its upkeep again.
void forget_settlement_upkeep() { upkeep_done().clear(); }

}  // namespace vorlane
