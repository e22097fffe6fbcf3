// The close settlement: once per market day, after its close, every held security gets a
// price for the day, the day's quote rows and final prices are written, the day's profit
// and loss is recalculated, one snapshot row per position is written and the day is
// recorded in market_settlement_log.
//
// The day settled is the latest trading day whose 15:30 (UTC+8) has passed, so a start
// on a weekend or a holiday settles the close it missed. While a run is under way the
// front end hears settlement_sync_status_changed; the flag and the failure store are
// shared by every caller of the process, so the polling loop and the start-up task
// never settle at the same time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/ledger/reference_price.hpp"
#include "services/market_data/price_cache.hpp"
#include "services/market_data/realtime_quotes.hpp"
#include "services/mod/events.hpp"

namespace vorlane {

// The display text of the error that ended the last run; cleared when a run starts.
struct SettlementFailure {
  std::shared_mutex mutex;
  std::optional<std::string> message;
};

// Running while the flag is set; else failed with the stored text; else idle.
SettlementSyncStatus settlement_sync_status(const std::atomic<bool>& running, SettlementFailure& failure);

struct SettlementEnv {
  explicit SettlementEnv(DbPool securities) : pool(std::move(securities)) {}
  DbPool pool;
  const Clock* clock = nullptr;
  EventSink* events = nullptr;  // required
  LivePriceCacheHandle cache;
  QuoteFetch fetch_quotes;
  std::vector<std::string> holiday_pause_dates;  // the user's, read by the caller
  std::string kline_base;
  // Recalculates the daily P&L of one date ("%Y-%m-%d") for every platform, overwriting.
  std::function<Status(std::string_view date)> recalc_pnl_for_date;
  // Recalculates every platform's daily P&L from `start` to `end` ("%Y-%m-%d"),
  // overwriting, with the closes the stored history lacks fetched from the K-line
  // service. The trading days missed since the last settled one are made up with it
  // before a day is settled; none: they are not.
  std::function<Status(std::string_view start, std::string_view end)> recalc_pnl_range;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<SettlementFailure> failure;
  ErrorLine log = write_error_line;
};

// The latest trading day whose 15:30 has passed at `now` (a time at UTC+8): today from
// 15:30 of a trading day, else the trading day before. None when no trading day lies
// within a year back (a holiday list covering the whole year).
std::optional<LocalDate> settlement_trade_date(LocalDateTime now, std::span<const std::string> holiday_pause_dates);

Result<bool> is_day_settled(const DbPool& pool, std::string_view trade_date);
Result<bool> has_daily_pnl_for_date(const DbPool& pool, std::string_view date);
Status upsert_settlement_log(const DbPool& pool, const Clock& clock, std::string_view trade_date,
                             std::int64_t updated_count, std::string_view reason);

// One holding_daily_snapshots row per position and per pair that traded on the day
// without a position any more (its quantity 0, so a sold-out position keeps the day's
// realised profit): Pc x N - B x Ns + C at 2 places, with B the previous close (the
// current price when there is none), Ns the quantity before the day's trades and C the
// day's cash flow of the pair. One transaction.
Status snapshot_holdings(const DbPool& pool, const Clock& clock, std::string_view trade_date);

// Settles the latest closed trading day unless it is settled already; a settled day
// gets its upkeep (the day's P&L when missing, the snapshots) once per process and
// database. A run already in progress elsewhere: success at once.
Status refresh_and_settle(const SettlementEnv& env);

// Forgets which settled days had their upkeep in this process (tests).
void forget_settlement_upkeep();

}  // namespace vorlane
