/*
 * Finds how far the stored dates reach and repairs the stored quotes after days without them. The
 * last quote date passed to repair_quote_history decides two things: which range each security's
 * history is asked for, and whether the cached previous closes are archived. Held prices are
 * refreshed first because the archive reads the cache, and the top-up of held histories comes
 * last. A failing repair step is logged and the next one still runs, whereas the date queries hand
 * their first error to the caller.
 */
#include "services/market_data/recent_days_repair.hpp"

#include "services/market_data/closed_day.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/market_data/held_securities.hpp"
#include "services/market_data/trading_clock.hpp"
#include "services/quote_history/kline_history.hpp"

namespace vorlane {

namespace {

using std::chrono::days;
using std::chrono::local_days;

// The cached previous closes as the bars of `date`, for securities that have no bar of
// that day yet: a bar fetched from the history service is the better record and stays.
Status archive_previous_closes(const DbPool& pool, std::string_view date, const PriceMap& prices) {
  std::vector<std::pair<std::int64_t, Decimal>> items;
  for (const auto& [id, quote] : prices) {
    // A previous close of 0 means the service gave no number, so no bar is made from it. The
    // others are cut to four decimals: 12.34567 is stored as 12.3457.
    if (quote.prev_close.signum() > 0) items.emplace_back(id, quote.prev_close.round_dp(4));
  }
  if (items.empty()) return {};
  // Sorted by id so that the insert order does not depend on how the map iterates.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return pool.transaction([&](sqlite::Connection& conn) -> Status {
    auto insert = conn.prepare(
        "INSERT INTO quotes (security_id, trade_date, open, high, low, close) VALUES (?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(security_id, trade_date) DO NOTHING");
    if (!insert) return fail(std::move(insert.error()));
    for (const auto& [id, close] : items) {
      // Only one price is known, so it fills open, high, low and close alike and the bar is flat.
      if (auto s = ledger_sql::rerun_bound(*insert, id, date, close, close, close, close); !s) return s;
    }
    return {};
  });
}

}  // namespace

Result<std::optional<LocalDate>> query_max_date(const DbPool& pool, std::string_view sql) {
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::optional<LocalDate>> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    // MAX over an empty table still answers one row holding NULL; the type check catches that, and
    // Done covers a query that answers no row.
    if (*step == sqlite::Step::Done || stmt->column_type(0) != sqlite::ColumnType::Text) {
      return std::optional<LocalDate>();
    }
    const auto day = parse_day_text(stmt->column_text(0));
    if (!day) return std::optional<LocalDate>();
    return std::optional<LocalDate>(LocalDate{*day});
  });
}

Result<std::optional<LocalDate>> load_data_freshness(const DbPool& pool) {
  static constexpr std::string_view kQueries[] = {
      "SELECT MAX(trade_date) FROM quotes",
      "SELECT MAX(trade_date) FROM market_settlement_log",
      "SELECT MAX(date(txn_date)) FROM transactions",
      "SELECT MAX(date(occurred_at)) FROM platform_fund_flows",
      "SELECT MAX(edited_on) FROM platform_balance_edits",
      "SELECT MAX(substr(updated_at, 1, 10)) FROM securities WHERE updated_at IS NOT NULL AND "
      "CAST(current_price AS REAL) > 0",
  };
  std::optional<LocalDate> latest;
  for (std::string_view sql : kQueries) {
    auto date = query_max_date(pool, sql);
    if (!date) return fail(std::move(date.error()));
    // Sources without a date are passed over, so the result is none only when no query yields one.
    if (*date && (!latest || local_days{**date} > local_days{*latest})) latest = *date;
  }
  return latest;
}

std::optional<LocalDate> recalculation_start(std::optional<LocalDate> after, LocalDate latest,
                                             std::span<const std::string> holidays) {
  // The search starts on the day after `after`: with a Friday and no holidays it begins on
  // Saturday and gives Monday. The fallback is plain calendar arithmetic and may land on a closed
  // day.
  if (after) return next_trading_day_from(LocalDate{local_days{*after} + days{1}}, holidays);
  return LocalDate{local_days{latest} - days{7}};
}

void repair_quote_history(const QuoteRepairEnv& env, std::string_view label, std::optional<LocalDate> last_quote_date) {
  if (auto refreshed = env.refresh_held_prices(); !refreshed) {
    env.log(fmt::format("{}刷新持仓实时行情失败: {}", label, format_app_error(refreshed.error())));
  }
  const LocalDate today = today_cst(*env.clock);
  const auto& holidays = env.holiday_pause_dates;
  TradingSessionSettings default_sessions;
  default_sessions.holiday_pause_dates = holidays;
  const std::string last_closed =
      env.last_closed_day ? *env.last_closed_day : format_date(last_closed_day(env.clock->now_utc(), default_sessions));
  // Starting from yesterday keeps today out of both the gap and the archive.
  const auto previous_day = previous_trading_day_from(LocalDate{local_days{today} - days{1}}, holidays);

  if (last_quote_date && previous_day) {
    // With a last quote on Wednesday and today a Monday, no holidays, the gap is Thursday to
    // Friday. With a last quote on Friday the start would be Monday, which lies after the previous
    // trading day, so nothing is requested.
    const auto gap_start = next_trading_day_from(LocalDate{local_days{*last_quote_date} + days{1}}, holidays);
    if (gap_start && local_days{*gap_start} <= local_days{*previous_day}) {
      const DbPool pool = env.securities_pool();
      auto ids = load_security_ids(
          pool, "SELECT security_id FROM positions UNION SELECT security_id FROM transactions ORDER BY security_id");
      if (!ids) {
        env.log(fmt::format("{}补齐缺口历史行情失败: {}", label, format_app_error(ids.error())));
      } else {
        const std::string start = format_date(*gap_start);
        const std::string end = format_date(*previous_day);
        for (std::int64_t id : *ids) {
          // One security's failure is logged and the loop goes on with the next id.
          if (auto ensured = ensure_quote_history(pool, id, start, end, false, env.kline_base, last_closed);
              !ensured) {
            env.log(fmt::format("{}批量补齐历史行情失败，security_id={}, start={}, end={}: {}", label, id, start, end,
                                format_app_error(ensured.error())));
          }
        }
      }
    }
  }

  // The cached previous close is the close of the previous trading day only on a
  // trading day; on a weekend or a holiday it is a day older still.
  if (last_quote_date && previous_day && local_days{*last_quote_date} < local_days{*previous_day} &&
      is_trading_day(today, holidays)) {
    // Runs after the gap was filled: a bar fetched there is kept, because the insert does nothing
    // on a conflict.
    if (auto archived = archive_previous_closes(env.securities_pool(), format_date(*previous_day),
                                                env.cache->snapshot());
        !archived) {
      env.log(fmt::format("{}归档上一交易日收盘价失败: {}", label, format_app_error(archived.error())));
    }
  }

  if (auto filled = backfill_held_history(env.securities_pool(), env.kline_base, last_closed, env.events); !filled) {
    env.log(fmt::format("{}补齐持仓历史行情失败: {}", label, format_app_error(filled.error())));
  }
}

}  // namespace vorlane
