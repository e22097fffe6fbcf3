// The price polling loop: one background thread that keeps the held prices fresh in
// session, at an interval that grows with the number of held securities and backs off
// after failures, and runs the close settlement on every tick once the day is closed.
//
// The loop is a std::jthread; a stop request wakes its wait at once, but a pass in
// progress (a refresh, a settlement) is never cut short. Whoever stops it must not hold
// a lock the pass may take: the settlement takes the market-data lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/ledger/reference_price.hpp"
#include "services/market_data/price_cache.hpp"
#include "services/market_data/realtime_quotes.hpp"
#include "services/market_data/trading_clock.hpp"
#include "services/mod/events.hpp"

namespace vorlane {

// The least interval for N held securities: 1 s up to 50, 3 s up to 100, 5 s up to 200,
// 8 s beyond.
std::chrono::seconds min_polling_interval(std::int64_t held_count);
// The wait after the n-th consecutive failure (n held at 6): 2, 4, 8, 16, 32, then 60 s.
std::chrono::seconds polling_backoff(std::uint8_t failures);

// Fetches the held securities' quotes, stores them in the cache and emits price_update;
// the number stored. Nothing held or nothing quoted: 0, no event.
Result<std::uint64_t> refresh_held_prices(const DbPool& pool, const RealtimeQuoteClient& client, LivePriceCache& cache,
                                          EventSink& events);

using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// What the loop does on a tick; each is asked afresh every time.
struct PollingEnv {
  std::function<SessionState()> session_state;
  std::function<Result<std::uint64_t>()> refresh;  // refresh_held_prices on the loop's pool
  std::function<Status()> settle;                  // refresh_and_settle on the loop's pool
  std::function<Result<std::int64_t>()> held_count;
  ErrorLine log = write_error_line;
  MonotonicNow monotonic = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds tick{1000};
};

// The loop's memory between ticks, one pass per tick.
class PollingPass {
 public:
  PollingPass(const PollingEnv& env, std::uint64_t interval_secs);
  void run(std::chrono::steady_clock::time_point tick);

  std::uint8_t failures() const { return failures_; }
  std::optional<std::chrono::steady_clock::time_point> backoff_until() const { return backoff_until_; }

 private:
  // The next failure's wait (2 s doubling to 60 s), counted from now: the end of the
  // failed attempt, which may have waited for its whole time-out.
  void back_off();

  const PollingEnv& env_;
  std::uint64_t interval_secs_;
  std::uint8_t failures_ = 0;
  std::optional<std::chrono::steady_clock::time_point> backoff_until_;
  std::optional<std::chrono::steady_clock::time_point> last_refresh_;
};

// Starts the loop: its first tick at once, then one per env.tick, each pass given the
// tick's scheduled instant (ticks missed during a
// long pass follow at once until the schedule is caught up). An interval of 0 counts as 1.
std::jthread start_polling_thread(PollingEnv env, std::uint64_t interval_secs);

// Signals the loop and waits for its end (a pass in progress finishes first).
void stop_polling_thread(std::optional<std::jthread>& task);

}  // namespace vorlane
