#include "services/market_data/price_polling.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorlane {
namespace {

using namespace std::chrono;

TEST(PricePolling, IntervalByHeldCountAndBackOffByFailures) {
  const std::pair<std::int64_t, int> intervals[] = {{0, 1}, {50, 1}, {51, 3}, {100, 3}, {101, 5}, {200, 5}, {201, 8}};
  for (const auto& [held, secs] : intervals) EXPECT_EQ(min_polling_interval(held), seconds(secs)) << held;
  const std::pair<int, int> backoffs[] = {{1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 60}, {9, 60}};
  for (const auto& [n, secs] : backoffs) EXPECT_EQ(polling_backoff(static_cast<std::uint8_t>(n)), seconds(secs)) << n;
}

// One pass per simulated second on a clock the test moves.
struct FakeLoop {
  steady_clock::time_point now{};
  SessionState session = SessionState::InSession;
  std::int64_t held = 10;
  bool held_fails = false;
  bool refresh_fails = false;
  std::vector<int> refreshed_at;  // seconds
  std::vector<int> settled_at;
  std::vector<std::string> lines;
  PollingEnv env;

  FakeLoop() {
    env.session_state = [this] { return session; };
    env.held_count = [this]() -> Result<std::int64_t> {
      if (held_fails) return fail(AppError::db("no such table: positions"));
      return held;
    };
    env.refresh = [this]() -> Result<std::uint64_t> {
      refreshed_at.push_back(second());
      if (refresh_fails) return fail(AppError::invalid_argument("Couldn't connect to server"));
      return 1;
    };
    env.settle = [this]() -> Status {
      settled_at.push_back(second());
      return {};
    };
    env.log = [this](std::string_view line) { lines.emplace_back(line); };
    env.monotonic = [this] { return now; };
  }
  int second() const { return static_cast<int>(duration_cast<seconds>(now.time_since_epoch()).count()); }
  void run(PollingPass& pass, int seconds_to_run) {
    for (int i = 0; i < seconds_to_run; ++i) {
      pass.run(now);
      now += seconds(1);
    }
  }
};

TEST(PricePolling, RefreshesAtTheLargerOfTheIntervalAndTheHeldMinimum) {
  struct Case {
    std::int64_t held;
    std::uint64_t interval;
    bool held_fails;
    std::vector<int> want;
  };
  const Case cases[] = {
      {10, 0, false, {0, 1, 2, 3, 4, 5}},  // interval 0 counts as 1
      {120, 2, false, {0, 5}},
      {120, 10, false, {0}},
      {500, 1, true, {0, 1, 2, 3, 4, 5}},  // the count failing: 1 s, one line per tick
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    FakeLoop loop;
    loop.held = c.held;
    loop.held_fails = c.held_fails;
    PollingPass pass(loop.env, c.interval);
    loop.run(pass, 6);
    EXPECT_EQ(loop.refreshed_at, c.want);
    EXPECT_EQ(loop.lines.size(), c.held_fails ? 6u : 0u);
  }
}

TEST(PricePolling, FailuresBackOffAndPauseTheSettlementToo) {
  FakeLoop loop;
  loop.refresh_fails = true;
  PollingPass pass(loop.env, 1);
  loop.run(pass, 15);
  // Failures at 0, 2 (after 2 s), 6 (after 4 s), then 14 (after 8 s).
  EXPECT_EQ(loop.refreshed_at, (std::vector<int>{0, 2, 6, 14}));
  ASSERT_FALSE(loop.lines.empty());
  EXPECT_EQ(loop.lines[0], "行情刷新失败: 参数错误: Couldn't connect to server，触发退避 2s");

  // The close comes during the 16 s back-off: nothing is settled until it has expired.
  loop.session = SessionState::Closed;
  loop.run(pass, 20);
  EXPECT_EQ(loop.settled_at.front(), 14 + 16);

  // One success resets the next back-off to 2 s.
  loop.session = SessionState::InSession;
  loop.refresh_fails = false;
  loop.run(pass, 2);
  EXPECT_EQ(pass.failures(), 0);
  loop.refresh_fails = true;
  loop.refreshed_at.clear();
  loop.run(pass, 4);
  EXPECT_EQ(loop.refreshed_at.size(), 2u);  // at once, then 2 s later
}

// The machine's clock reads late after every wake-up (a refresh takes 0.7 s): the
// refreshes and the retries still keep to the scheduled ticks.
TEST(PricePolling, IntervalsAndBackOffsCountFromTheScheduledTick) {
  FakeLoop loop;
  loop.env.monotonic = [&loop] { return loop.now + milliseconds(700); };
  PollingPass pass(loop.env, 1);
  loop.run(pass, 5);
  EXPECT_EQ(loop.refreshed_at, (std::vector<int>{0, 1, 2, 3, 4}));

  loop.refresh_fails = true;
  loop.refreshed_at.clear();
  loop.run(pass, 10);
  EXPECT_EQ(loop.refreshed_at, (std::vector<int>{5, 7, 11}));  // back-offs of 2 and 4 s
}

// After the close a settlement that fails backs off as a refresh does, and one that
// succeeds resets the count.
TEST(PricePolling, AFailingSettlementBacksOff) {
  FakeLoop loop;
  loop.session = SessionState::Closed;
  bool settle_fails = true;
  loop.env.settle = [&]() -> Status {
    loop.settled_at.push_back(loop.second());
    if (settle_fails) return fail(AppError::invalid_argument("Couldn't connect to server"));
    return {};
  };
  PollingPass pass(loop.env, 1);
  loop.run(pass, 15);
  EXPECT_EQ(loop.settled_at, (std::vector<int>{0, 2, 6, 14}));
  ASSERT_FALSE(loop.lines.empty());
  EXPECT_EQ(loop.lines[0], "收盘写回行情失败: 参数错误: Couldn't connect to server，触发退避 2s");
  settle_fails = false;
  loop.run(pass, 20);  // the 16 s back-off from 14 ends at 30
  EXPECT_EQ(pass.failures(), 0);
  EXPECT_EQ(loop.settled_at[4], 30);
  EXPECT_EQ(loop.settled_at.back(), 34);  // then every tick: the settled day answers at once
}

// A service that never answers: every attempt waits for its 8 s time-out, and the ticks
// missed meanwhile come at once. The back-off runs from the end of each attempt, so the
// retries spread out (2, 4, 8 s after each attempt's end) instead of following every
// time-out at once; in session and after the close alike.
TEST(PricePolling, ABackOffCountsFromTheEndOfAnAttemptThatTimedOut) {
  for (const SessionState session : {SessionState::InSession, SessionState::Closed}) {
    SCOPED_TRACE(static_cast<int>(session));
    steady_clock::time_point clock{};  // the machine's monotonic clock
    std::vector<int> attempts;
    const auto attempt = [&] {
      attempts.push_back(static_cast<int>(duration_cast<seconds>(clock.time_since_epoch()).count()));
      clock += seconds(8);
    };
    PollingEnv env;
    env.session_state = [session] { return session; };
    env.held_count = []() -> Result<std::int64_t> { return 1; };
    env.refresh = [&]() -> Result<std::uint64_t> {
      attempt();
      return fail(AppError::invalid_argument("Operation timed out after 8000 milliseconds"));
    };
    env.settle = [&]() -> Status {
      attempt();
      return fail(AppError::invalid_argument("Operation timed out after 8000 milliseconds"));
    };
    env.log = [](std::string_view) {};
    env.monotonic = [&] { return clock; };
    PollingPass pass(env, 1);
    for (int tick = 0; tick < 50; ++tick) {
      const steady_clock::time_point scheduled{seconds(tick)};
      if (clock < scheduled) clock = scheduled;  // the loop waits for a tick still ahead
      pass.run(scheduled);
    }
    EXPECT_EQ(attempts, (std::vector<int>{0, 10, 22, 38}));
  }
}

TEST(PricePolling, AStopWaitsForThePassUnderWayAndNeverCutsItShort) {
  std::atomic<int> settles{0};
  std::atomic<bool> in_settlement{false};
  PollingEnv env;
  env.session_state = [] { return SessionState::Closed; };
  env.settle = [&]() -> Status {
    in_settlement = true;
    std::this_thread::sleep_for(200ms);
    ++settles;
    in_settlement = false;
    return {};
  };
  env.tick = 10ms;
  std::optional<std::jthread> task = start_polling_thread(env, 1);
  while (!in_settlement) std::this_thread::yield();
  stop_polling_thread(task);
  EXPECT_FALSE(task.has_value());
  EXPECT_FALSE(in_settlement.load());
  EXPECT_EQ(settles.load(), 1);
  stop_polling_thread(task);  // nothing runs: returns at once
}

}  // namespace
}  // namespace vorlane
