#include "services/pnl/coalesced_recalculation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "state/locks.hpp"

namespace vorlane {
namespace {

using std::chrono::days;
using Day = std::chrono::local_days;

const Day kMonday = Day(std::chrono::year{2024} / 3 / 4);

RecalcRequest change_of(std::int64_t platform_id, Day start) {
  return RecalcRequest{platform_id, start, kMonday + days(30), true};
}

// A gate a run waits at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_until_reached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

void wait_for_waiting(const CoalescedRecalculations& runs, std::size_t n) {
  while (runs.waiting_requests() != n) std::this_thread::yield();
}

// Changes of one account that wait behind a running recalculation become one run from
// the earliest of their days, and every one of them gets that run's result; another
// account's change waits in a batch of its own.
TEST(CoalescedRecalculations, ChangesWaitingForTheLockBecomeOneRunFromTheEarliestDay) {
  TicketMutex mutex;
  RecalcLockOf<TicketMutex> lock(mutex);
  CoalescedRecalculations runs;
  Gate busy;
  std::mutex seen_mutex;
  std::vector<RecalcRequest> seen;
  const auto run = [&](const RecalcRequest& r) -> Status {
    {
      std::lock_guard g(seen_mutex);
      seen.push_back(r);
    }
    if (r.platform_id == 9) busy.wait();
    if (r.platform_id == 1) return fail(AppError::analysis("replay failed"));
    return {};
  };
  std::thread holder([&] { EXPECT_TRUE(runs.run(lock, change_of(9, kMonday), run)); });
  busy.wait_until_reached();

  std::vector<std::thread> changes;
  std::atomic<int> failed = 0;
  for (const int offset : {5, 3, 8, 1, 4}) {
    changes.emplace_back([&, offset] {
      auto r = runs.run(lock, change_of(1, kMonday + days(offset)), run);
      if (!r && r.error() == AppError::analysis("replay failed")) ++failed;
    });
    // Each waits before the next comes, so the first to come is the one that runs.
    wait_for_waiting(runs, changes.size());
  }
  std::thread other([&] { EXPECT_TRUE(runs.run(lock, change_of(2, kMonday + days(6)), run)); });
  wait_for_waiting(runs, 6);
  busy.open();
  holder.join();
  for (auto& t : changes) t.join();
  other.join();

  EXPECT_EQ(failed, 5);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].platform_id, 1);
  EXPECT_EQ(seen[1].start_date, kMonday + days(1));
  EXPECT_EQ(seen[2].platform_id, 2);
  EXPECT_EQ(seen[2].start_date, kMonday + days(6));
  EXPECT_EQ(runs.waiting_requests(), 0u);
}

// A change that comes while its account's run is already under way may have committed
// after that run read the ledger: it gets a run of its own, from its own day.
TEST(CoalescedRecalculations, AChangeDuringARunIsNotTakenIntoIt) {
  TicketMutex mutex;
  RecalcLockOf<TicketMutex> lock(mutex);
  CoalescedRecalculations runs;
  Gate running;
  std::vector<Day> starts;
  const auto run = [&](const RecalcRequest& r) -> Status {
    starts.push_back(r.start_date);
    if (starts.size() == 1) running.wait();
    return {};
  };
  std::thread first([&] { EXPECT_TRUE(runs.run(lock, change_of(1, kMonday + days(2)), run)); });
  running.wait_until_reached();
  std::thread later([&] { EXPECT_TRUE(runs.run(lock, change_of(1, kMonday), run)); });
  wait_for_waiting(runs, 1);
  running.open();
  first.join();
  later.join();
  EXPECT_EQ(starts, (std::vector<Day>{kMonday + days(2), kMonday}));
}

}  // namespace
}  // namespace vorlane
