// What the daily profit-and-loss engine needs from outside: the current user's pool
// (asked for afresh before each step, so a user switch is seen by the next one), the
// clock, where progress goes, the one lock that serialises recalculations, and the
// quote-history fetch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "db/pool.hpp"
#include "services/ledger/reference_price.hpp"
#include "services/mod/events.hpp"
#include "services/quote_history/quote_rows.hpp"

namespace vorlane {

// Which accounts and days a recalculation rewrites. Without `overwrite` a day that
// already has a row keeps it and is reported as skipped.
struct RecalcRequest {
  std::optional<std::int64_t> platform_id;  // absent: every account
  std::chrono::local_days start_date;
  std::chrono::local_days end_date;
  bool overwrite = false;
  HistoryFetch quotes = HistoryFetch::Range;
  // The whole run's time for history requests, counted from when the run holds the
  // lock; 0: each request has its own time-out only.
  std::chrono::milliseconds fetch_budget{0};
  // Set by the run from the budget.
  std::optional<std::chrono::steady_clock::time_point> fetch_deadline = std::nullopt;
};

// Any lock with lock() and unlock(), such as the managed state's ticket lock.
class RecalcLock {
 public:
  virtual ~RecalcLock() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

template <class Mutex>
class RecalcLockOf final : public RecalcLock {
 public:
  explicit RecalcLockOf(Mutex& mutex) : mutex_(mutex) {}
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 private:
  Mutex& mutex_;
};

struct PnlEnv {
  std::function<DbPool()> securities_pool;
  const Clock* clock = nullptr;
  EventSink* events = nullptr;                  // null: progress goes nowhere
  RecalcLock* recalculation_lock = nullptr;     // null: the caller serialises the runs
  const QuoteHistory* quote_history = nullptr;  // null: nothing is fetched
  // One security's bars over days that have no stored close, fetched and stored: true
  // when the service answered (a day still without a bar then has none, and is not
  // asked for again), false when it was not asked. Null: `quote_history` is asked and
  // nothing is remembered.
  std::function<Result<bool>(const DbPool& pool, std::int64_t security_id, std::string_view start,
                             std::string_view end, std::chrono::milliseconds timeout)>
      fetch_missing_closes;
  // The user's holiday dates ("%Y-%m-%d"): a weekday among them has no close to miss.
  std::vector<std::string> holiday_pause_dates;
  // The latest day whose closes are final (today once its market has closed); null: the
  // day before today.
  std::function<std::chrono::local_days()> last_closed_day;
  // Today while it is a trading day whose session has not begun: it has no row yet.
  std::optional<std::chrono::local_days> unopened_today;
  ErrorLine log = write_error_line;
};

}  // namespace vorlane
