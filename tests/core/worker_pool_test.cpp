// The pool's hand-off: a task submitted while its worker polls, while it falls asleep
// or while every worker sleeps must run, once, and soon; none is lost at the pool's end.
#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace vorlane {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `count` reaches `target`; false when it never does.
bool reaches(const std::atomic<int>& count, int target) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (count.load() < target) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50us);
  }
  return true;
}

// One task after another, each sent when the last has run, at pauses around the time a
// worker polls before it sleeps: every task runs whether its worker was still polling,
// was just going to sleep or slept.
TEST(WorkerPool, ATaskSentAtAnyMomentOfAWorkersPollRuns) {
  WorkerPool pool(2, 2);
  std::atomic<int> ran{0};
  for (int k = 0; k < 3000; ++k) {
    pool.submit([&] { ++ran; });
    ASSERT_TRUE(reaches(ran, k + 1)) << "task " << k << " never ran";
    // 0 to 99 microseconds: on both sides of the poll's end.
    std::this_thread::sleep_for(std::chrono::microseconds(k % 100));
  }
}

// Many senders at once, tasks that send tasks, and the pool ended with work queued:
// each of them runs exactly once.
TEST(WorkerPool, EveryTaskFromManySendersRunsOnceAndTheEndRunsWhatIsQueued) {
  constexpr int kSenders = 6;
  constexpr int kEach = 2000;
  std::vector<std::atomic<int>> runs(kSenders * kEach * 2);
  {
    WorkerPool pool(2, 4);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < kEach; ++i) {
          const int id = (s * kEach + i) * 2;
          pool.submit([&, id] {
            ++runs[static_cast<std::size_t>(id)];
            pool.submit([&, id] { ++runs[static_cast<std::size_t>(id + 1)]; });
          });
          if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 80));
        }
      });
    }
    for (auto& t : senders) t.join();
  }
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

// A reply handed over after its work, and answered at once with the next request (the
// window's pattern): each work runs before its hand-over, each hand-over once, and the
// request sent from a hand-over runs although its worker counted itself free early.
TEST(WorkerPool, HandOversFollowTheirWorkAndWhatTheySendRuns) {
  WorkerPool pool(3, 3);
  constexpr int kRounds = 3000;
  std::vector<int> order;  // written by one task or hand-over at a time
  std::promise<void> finished;
  std::function<void(int)> send = [&](int k) {
    pool.submit_handing_over([&, k]() -> WorkerPool::HandOver {
      order.push_back(2 * k);
      return [&, k] {
        order.push_back(2 * k + 1);
        if (k + 1 < kRounds) {
          // Now and then the next request comes late, after the worker has slept.
          if (k % 500 == 0) std::this_thread::sleep_for(2ms);
          send(k + 1);
        } else {
          finished.set_value();
        }
      };
    });
  };
  send(0);
  ASSERT_EQ(finished.get_future().wait_for(20s), std::future_status::ready);
  ASSERT_EQ(order.size(), std::size_t{2 * kRounds});
  for (int i = 0; i < 2 * kRounds; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

// A long task leaves the pool room for a quick one: it grows past its busy workers.
TEST(WorkerPool, AQuickTaskIsNotHeldUpByBusyWorkers) {
  WorkerPool pool(1, 3);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> quick{0};
  pool.submit([released] { released.wait(); });
  pool.submit([released] { released.wait(); });
  pool.submit([&] { ++quick; });
  EXPECT_TRUE(reaches(quick, 1));
  release.set_value();
}

}  // namespace
}  // namespace vorlane
