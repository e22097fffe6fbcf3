// The review chart of a trade cycle: a window of stored daily candles around the holding
// period, the cycle's trades as markers, and the period's T-trade split.
//
// The pieces are public so that every view that charts a cycle builds its chart the
// same way: shift_date_text for the window bounds, complete_window_quotes to make the
// stored quotes cover the window (best effort), read_window_candles and
// transactions_to_markers for the chart's two lists, assemble_trade_cycle_review and
// trade_cycle_detail_entry for the records of the T-trade detail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/analysis.hpp"
#include "domain/models/market_pnl_rows.hpp"
#include "domain/models/trade_cycle.hpp"
#include "services/cycle_views/cycle_detail.hpp"

namespace vorlane {

// The date part of `text` moved by `days` calendar days, as "%Y-%m-%d". The text is
// trimmed of white space and cut at the first white space left, so "2024-03-05 09:30:00"
// reads as its day. DateParse carrying the whole untrimmed text when that part is no
// "%Y-%m-%d" date. A result outside the years 0000 to 9999 keeps the day unmoved.
Result<std::string> shift_date_text(std::string_view text, std::int64_t days);

// The days a chart spans, both included, "%Y-%m-%d".
struct ReviewWindow {
  std::string start;
  std::string end;
};

// From `days` before the open date to `days` after the close date (the open date while
// the cycle has none). DateParse when either date does not read.
Result<ReviewWindow> cycle_review_window(std::string_view open_date, const std::optional<std::string>& close_date,
                                         std::int64_t days);

// Makes the stored quotes of the security cover [start, end] from the history service
// at `kline_base`, up to `last_closed_day` at the latest (a running bar is no close).
// Best effort: a failure is written to standard error as one line, `failure_prefix`
// followed by the error's text, and the chart uses what is stored.
void complete_window_quotes(const DbPool& pool, std::int64_t security_id, std::string_view start,
                            std::string_view end, std::string_view kline_base, std::string_view last_closed_day,
                            std::string_view failure_prefix);

// One candle per quote row, in row order; a NULL open, high or low takes the close, so
// a day known only by its close draws flat.
std::vector<Candle> quotes_to_candles(std::vector<DailyQuoteRow> rows);
// The stored quotes of [start, end] as candles, oldest first.
Result<std::vector<Candle>> read_window_candles(const DbPool& pool, std::int64_t security_id, std::string_view start,
                                                std::string_view end);

// One marker per transaction, in order: the date-time in its stored form without a
// fraction, the type as its JSON text (DIVIDEND_STOCK).
std::vector<TradeMarker> transactions_to_markers(const std::vector<CycleDetailTransaction>& transactions);

// The T-trade detail's chart record of a cycle.
TradeCycleReview assemble_trade_cycle_review(const TradeCycleDetail& cycle, ReviewWindow window,
                                             std::vector<Candle> candles, std::vector<TradeMarker> markers);
// The T-trade detail's cycle record: the cycle's keys, then its transactions as stored.
TradeCycleDetailEntry trade_cycle_detail_entry(TradeCycleDetail cycle,
                                               std::vector<CycleDetailTransactionText> transactions);

// The chart of a cycle by id: 15 days before its open to 15 after its close (after its
// open while it is open, whatever today is). NotFound "交易周期 {id}".
Result<TradeCycleReviewResponse> get_trade_cycle_review(const DbPool& pool, std::string_view kline_base,
                                                        std::string_view last_closed_day, std::int64_t cycle_id);

// The chart of a holding: the pair's cycle valued live, from 15 days before its open to
// 10 days after today, candles up to today; "today" is the machine's local date here.
// A pair without any cycle gets an empty chart of the last 30 days (NotFound "证券 {id}"
// when the security does not exist), and nothing is fetched.
Result<TradeCycleReviewResponse> get_open_position_trade_cycle_review(const DbPool& pool,
                                                                      const CachedPriceLookup& cached_price,
                                                                      const Clock& clock, std::string_view kline_base,
                                                                      std::string_view last_closed_day,
                                                                      std::int64_t platform_id,
                                                                      std::int64_t security_id);

}  // namespace vorlane
