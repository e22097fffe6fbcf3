#include "services/market_data/price_polling.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "services/market_data/held_securities.hpp"

namespace vorlane {

namespace chr = std::chrono;

chr::seconds min_polling_interval(std::int64_t held_count) {
  if (held_count <= 50) return chr::seconds(1);
  if (held_count <= 100) return chr::seconds(3);
  if (held_count <= 200) return chr::seconds(5);
  return chr::seconds(8);
}

chr::seconds polling_backoff(std::uint8_t failures) {
  const unsigned n = std::min<unsigned>(failures, 6);
  return chr::seconds(std::min<std::int64_t>(std::int64_t{1} << n, 60));
}

Result<std::uint64_t> refresh_held_prices(const DbPool& pool, const RealtimeQuoteClient& client, LivePriceCache& cache,
                                          EventSink& events) {
  auto targets = load_held_quote_targets(pool);
  if (!targets) return fail(std::move(targets.error()));
  if (targets->empty()) return std::uint64_t{0};
  auto quotes = client.fetch(*targets);
  if (!quotes) return fail(std::move(quotes.error()));
  if (auto stored = store_and_announce_quotes(cache, events, *quotes); !stored) return fail(std::move(stored.error()));
  return static_cast<std::uint64_t>(quotes->size());
}

PollingPass::PollingPass(const PollingEnv& env, std::uint64_t interval_secs)
    : env_(env), interval_secs_(std::max<std::uint64_t>(interval_secs, 1)) {}

void PollingPass::run(chr::steady_clock::time_point tick) {
  // The intervals are measured from the scheduled tick: a wake-up a little late, or a
  // refresh that took a moment, must not push the next one a whole tick further. A
  // back-off runs from the end of the failed attempt (back_off) and is tested against
  // a fresh reading: ticks missed during an attempt that waited for its time-out come
  // at once afterwards and must not retry before the back-off has passed.
  if (backoff_until_ && env_.monotonic() < *backoff_until_) return;
  switch (env_.session_state()) {
    case SessionState::OutsideSessions:
      return;
    case SessionState::Closed:
      // A settlement that fails (the quote service down) backs off as a refresh does,
      // not retried on every tick until midnight.
      if (auto settled = env_.settle(); settled) {
        failures_ = 0;
        backoff_until_.reset();
      } else {
        back_off();
        env_.log(fmt::format("收盘写回行情失败: {}，触发退避 {}s", format_app_error(settled.error()),
                             polling_backoff(failures_).count()));
      }
      return;
    case SessionState::InSession:
      break;
  }
  chr::seconds least{1};
  if (auto held = env_.held_count(); held) {
    least = min_polling_interval(*held);
  } else {
    env_.log(fmt::format("计算动态最小轮询间隔失败，使用默认 1s: {}", format_app_error(held.error())));
  }
  if (last_refresh_) {
    const auto elapsed = tick > *last_refresh_ ? chr::duration_cast<chr::seconds>(tick - *last_refresh_) : chr::seconds(0);
    const auto wanted = std::max<std::int64_t>(static_cast<std::int64_t>(interval_secs_), least.count());
    if (elapsed.count() < wanted) return;
  }
  if (auto refreshed = env_.refresh(); refreshed) {
    failures_ = 0;
    backoff_until_.reset();
    last_refresh_ = tick;
  } else {
    back_off();
    env_.log(fmt::format("行情刷新失败: {}，触发退避 {}s", format_app_error(refreshed.error()),
                         polling_backoff(failures_).count()));
  }
}

void PollingPass::back_off() {
  failures_ = static_cast<std::uint8_t>(std::min<unsigned>(failures_ + 1u, 6u));
  backoff_until_ = env_.monotonic() + polling_backoff(failures_);
}

std::jthread start_polling_thread(PollingEnv env, std::uint64_t interval_secs) {
  return std::jthread([env = std::move(env), interval_secs](std::stop_token stop) {
    PollingPass pass(env, interval_secs);
    std::mutex mutex;
    std::condition_variable_any wake;
    auto next = chr::steady_clock::now();
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(mutex);
        // Nothing notifies the variable: only the deadline or a stop request ends the wait.
        wake.wait_until(lock, stop, next, [] { return false; });
      }
      if (stop.stop_requested()) break;
      pass.run(next);
      next += env.tick;
    }
  });
}

void stop_polling_thread(std::optional<std::jthread>& task) {
  if (!task) return;
  task->request_stop();
  if (task->joinable()) task->join();
  task.reset();
}

}  // namespace vorlane
