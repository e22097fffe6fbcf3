/*
 * Builds the chart for reviewing a trade cycle: a window of days around the holding, the daily
 * candles, a marker for each transaction and the profit split. The two get functions read the
 * cycle first, since the window comes from its dates, then try to complete the stored quotes
 * before reading candles, so that new quotes reach the same reply. Completing quotes is best
 * effort, while a failed read or an unreadable date ends the call with its error. A cycle found by
 * id shows stored figures; one found by holding goes through the live valuation.
 */
#include "services/cycle_views/cycle_review.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "core/local_time.hpp"
#include "domain/models/ledger.hpp"
#include "db/unicode_text.hpp"
#include "services/analysis_dates.hpp"
#include "services/cycle_views/cycle_reads.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/quote_history/kline_history.hpp"

namespace vorlane {

namespace {

// These are calendar days: the shifts are plain day arithmetic that skips no weekends or holidays.
constexpr std::int64_t kWindowDays = 15;
constexpr std::int64_t kOpenPositionDaysAhead = 10;
constexpr std::int64_t kNoCycleDaysBack = 30;

// The text up to its first white-space character.
std::string_view first_word(std::string_view text) {
  // The start of each character is kept in `at` before decoding moves pos on, so the cut leaves
  // the white space out whatever its byte length. The result is a view into text and must not
  // outlive it.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (is_unicode_white_space(next_utf8_char(text, pos))) return text.substr(0, at);
  }
  return text;
}

std::string format_day(std::chrono::year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

void write_error_line(std::string_view prefix, const AppError& error) {
  std::string line(prefix);
  line += format_app_error(error);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The connection is borrowed for one callback only. Completing the quotes runs outside any such
// callback, so these functions hold no connection while it works.
template <class Fn>
auto on_connection(const DbPool& pool, Fn&& fn) {
  return pool.with_connection(std::forward<Fn>(fn));
}

Result<std::vector<CycleDetailTransaction>> cycle_transactions(const DbPool& pool, std::int64_t cycle_id) {
  return on_connection(pool, [&](sqlite::Connection& conn) { return read_cycle_transactions(conn, cycle_id); });
}

// Leaves is_profitable and the two profit figures to the caller, which sets them from stored or
// live values. The holding dates repeat the open and close dates, so a cycle without a close date
// has no holding end.
TradeCycleReviewResponse chart_of(const TradeCycleDetail& cycle, ReviewWindow window, std::vector<Candle> candles,
                                  std::vector<TradeMarker> markers) {
  TradeCycleReviewResponse reply;
  reply.security_id = cycle.security_id;
  reply.code = cycle.code;
  reply.name = cycle.name;
  reply.open_date = cycle.open_date;
  reply.close_date = cycle.close_date;
  reply.holding_start_date = cycle.open_date;
  reply.holding_end_date = cycle.close_date;
  reply.review_start_date = std::move(window.start);
  reply.review_end_date = std::move(window.end);
  reply.candles = std::move(candles);
  reply.markers = std::move(markers);
  return reply;
}

}  // namespace

// Accepts a date or a date-time and drops the time: 2024-03-05 09:30:00 moved by -15 gives
// 2024-02-19. A result outside the years 0 to 9999 returns the day unshifted instead of failing,
// so 9999-12-25 moved by 15 stays 9999-12-25.
Result<std::string> shift_date_text(std::string_view text, std::int64_t days) {
  const std::string_view day_part = first_word(trim_unicode_white_space(text));
  const auto parsed = parse_query_day(day_part);
  // The error carries the whole text as received, not just the trimmed first word.
  if (!parsed) return fail(AppError::date_parse(std::string(text)));
  // Beyond this many days every result is outside the supported years anyway, and the
  // day arithmetic below must not overflow.
  constexpr std::int64_t kMaxShift = 4'000'000;
  if (days > kMaxShift || days < -kMaxShift) return format_day(*parsed);
  const std::chrono::year_month_day moved{std::chrono::sys_days(*parsed) + std::chrono::days(days)};
  if (moved.year() < std::chrono::year(0) || moved.year() > std::chrono::year(9999)) return format_day(*parsed);
  return format_day(moved);
}

// Without a close date both ends are measured from the open date. With 15 days, a cycle from
// 2024-03-05 to 2024-03-20 gives 2024-02-19 to 2024-04-04, while one still open since 2024-03-05
// ends at 2024-03-20.
Result<ReviewWindow> cycle_review_window(std::string_view open_date, const std::optional<std::string>& close_date,
                                         std::int64_t days) {
  auto start = shift_date_text(open_date, -days);
  if (!start) return fail(std::move(start.error()));
  auto end = shift_date_text(close_date ? std::string_view(*close_date) : open_date, days);
  if (!end) return fail(std::move(end.error()));
  return ReviewWindow{std::move(*start), std::move(*end)};
}

// A failure is written to stderr under the caller's prefix and goes no further; the chart is then
// drawn from whatever quotes are stored.
void complete_window_quotes(const DbPool& pool, std::int64_t security_id, std::string_view start,
                            std::string_view end, std::string_view kline_base, std::string_view last_closed_day,
                            std::string_view failure_prefix) {
  auto done = ensure_quote_history(pool, security_id, start, end, false, kline_base, last_closed_day);
  if (!done) write_error_line(failure_prefix, done.error());
}

// Open, high and low may be absent from a stored quote, and the close stands in for each missing
// one: a row with only a close of 12.5 becomes a flat candle at 12.5.
std::vector<Candle> quotes_to_candles(std::vector<DailyQuoteRow> rows) {
  std::vector<Candle> candles;
  candles.reserve(rows.size());
  for (auto& row : rows) {
    Candle c;
    c.open = row.open.value_or(row.close);
    c.high = row.high.value_or(row.close);
    c.low = row.low.value_or(row.close);
    c.close = row.close;
    c.volume = row.volume;
    c.trade_date = std::move(row.trade_date);
    candles.push_back(std::move(c));
  }
  return candles;
}

Result<std::vector<Candle>> read_window_candles(const DbPool& pool, std::int64_t security_id, std::string_view start,
                                                std::string_view end) {
  auto rows = on_connection(
      pool, [&](sqlite::Connection& conn) { return read_window_quotes(conn, security_id, start, end); });
  if (!rows) return fail(std::move(rows.error()));
  return quotes_to_candles(std::move(*rows));
}

// Keeps the order of the transactions. TradeMarker is filled by position, so its field order and
// this list must change together.
std::vector<TradeMarker> transactions_to_markers(const std::vector<CycleDetailTransaction>& transactions) {
  std::vector<TradeMarker> markers;
  markers.reserve(transactions.size());
  for (const auto& t : transactions) {
    markers.push_back(TradeMarker{t.id, t.txn_date.to_stored_text(), std::string(enum_json_text(t.txn_type)), t.price,
                                  t.quantity, t.amount, t.fee_total, t.note});
  }
  return markers;
}

TradeCycleReview assemble_trade_cycle_review(const TradeCycleDetail& cycle, ReviewWindow window,
                                             std::vector<Candle> candles, std::vector<TradeMarker> markers) {
  return TradeCycleReview{cycle.security_id,        cycle.code,        cycle.name,
                          cycle.open_date,          cycle.close_date,  std::move(window.start),
                          std::move(window.end),    std::move(candles), std::move(markers)};
}

TradeCycleDetailEntry trade_cycle_detail_entry(TradeCycleDetail cycle,
                                               std::vector<CycleDetailTransactionText> transactions) {
  return TradeCycleDetailEntry{std::move(cycle), std::move(transactions)};
}

Result<TradeCycleReviewResponse> get_trade_cycle_review(const DbPool& pool, std::string_view kline_base,
                                                        std::string_view last_closed_day, std::int64_t cycle_id) {
  auto found = on_connection(pool, [&](sqlite::Connection& conn) { return read_trade_cycle(conn, cycle_id); });
  if (!found) return fail(std::move(found.error()));
  if (!*found) return fail(AppError::not_found(fmt::format("交易周期 {}", cycle_id)));
  const TradeCycleDetail& cycle = **found;
  auto window = cycle_review_window(cycle.open_date, cycle.close_date, kWindowDays);
  if (!window) return fail(std::move(window.error()));
  complete_window_quotes(pool, cycle.security_id, window->start, window->end, kline_base, last_closed_day,
                         "补齐复盘历史行情失败: ");
  auto candles = read_window_candles(pool, cycle.security_id, window->start, window->end);
  if (!candles) return fail(std::move(candles.error()));
  auto transactions = cycle_transactions(pool, cycle_id);
  if (!transactions) return fail(std::move(transactions.error()));
  // Same-day round trips feed t_profit and the base position gets the rest: a net profit of 100
  // with a t_profit of 30 leaves 70.
  auto summary = compute_cycle_t_summary(cycle.net_profit, *transactions);
  if (!summary) return fail(std::move(summary.error()));

  TradeCycleReviewResponse reply =
      chart_of(cycle, std::move(*window), std::move(*candles), transactions_to_markers(*transactions));
  // The test is strict: a stored net profit of exactly 0 is not profitable.
  reply.is_profitable = cycle.net_profit.signum() > 0;
  reply.t_profit = summary->t_profit;
  reply.base_position_profit = summary->base_position_profit;
  return reply;
}

Result<TradeCycleReviewResponse> get_open_position_trade_cycle_review(const DbPool& pool,
                                                                      const CachedPriceLookup& cached_price,
                                                                      const Clock& clock, std::string_view kline_base,
                                                                      std::string_view last_closed_day,
                                                                      std::int64_t platform_id,
                                                                      std::int64_t security_id) {
  auto found = on_connection(
      pool, [&](sqlite::Connection& conn) { return read_pair_trade_cycle(conn, platform_id, security_id); });
  if (!found) return fail(std::move(found.error()));
  const std::string today = local_time_text(clock, "%Y-%m-%d");

  // A pair that never had a cycle still gets a reply as long as the security exists: zero profits,
  // today as the open date and a window over the 30 days up to today. Quotes are neither completed
  // nor read on this path, and candles and markers keep their defaults.
  if (!*found) {
    auto security = on_connection(pool, [&](sqlite::Connection& conn) -> Result<std::optional<Security>> {
      auto stmt = ledger_sql::prepare_bound(conn, "SELECT * FROM securities WHERE id = ?", security_id);
      if (!stmt) return fail(std::move(stmt.error()));
      return read_first_row<Security>(*stmt);
    });
    if (!security) return fail(std::move(security.error()));
    if (!*security) return fail(AppError::not_found(fmt::format("证券 {}", security_id)));
    auto start = shift_date_text(today, -kNoCycleDaysBack);
    if (!start) return fail(std::move(start.error()));
    TradeCycleReviewResponse reply;
    reply.security_id = security_id;
    reply.code = (*security)->code;
    reply.name = (*security)->name;
    reply.open_date = today;
    reply.holding_start_date = today;
    reply.is_profitable = true;
    reply.t_profit = Decimal();
    reply.base_position_profit = Decimal();
    reply.review_start_date = std::move(*start);
    reply.review_end_date = today;
    return reply;
  }

  TradeCycleDetail& cycle = **found;
  auto start = shift_date_text(cycle.open_date, -kWindowDays);
  if (!start) return fail(std::move(start.error()));
  // The window shown runs 10 days past today, but quotes are completed and read only up to today,
  // since later days have none yet. The end is counted from today even when the pair's newest
  // cycle is already closed.
  auto end = shift_date_text(today, kOpenPositionDaysAhead);
  if (!end) return fail(std::move(end.error()));
  complete_window_quotes(pool, cycle.security_id, *start, today, kline_base, last_closed_day,
                         "补齐当前持仓复盘历史行情失败: ");
  auto candles = read_window_candles(pool, cycle.security_id, *start, today);
  if (!candles) return fail(std::move(candles.error()));
  auto transactions = cycle_transactions(pool, cycle.cycle_id);
  if (!transactions) return fail(std::move(transactions.error()));
  // Has to run before the transactions are moved into the live valuation below.
  std::vector<TradeMarker> markers = transactions_to_markers(*transactions);
  // The cycle is passed as a copy because the chart still needs it afterwards.
  auto live = load_open_cycle_live_detail(pool, cached_price, today_cst(clock), platform_id, security_id, cycle,
                                          std::move(*transactions));
  if (!live) return fail(std::move(live.error()));

  TradeCycleReviewResponse reply =
      chart_of(cycle, ReviewWindow{std::move(*start), std::move(*end)}, std::move(*candles), std::move(markers));
  reply.security_id = security_id;
  // Zero counts as profitable here, in line with the reply for a pair without a cycle.
  reply.is_profitable = live->cycle.net_profit.signum() >= 0;
  reply.t_profit = live->t_profit;
  reply.base_position_profit = live->base_position_profit;
  return reply;
}

}  // namespace vorlane
