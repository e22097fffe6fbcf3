// Recalculations after ledger changes, joined while they wait for the recalculation lock.
//
// Every change of an account's ledger is followed by a recalculation of its days from
// the change on. When several changes of one account come at once (a page or a script
// sending them together), their recalculations would queue on the lock and each replay
// the same days again. Instead, a request that finds another of the same account, end,
// mode and history budget still waiting joins it: the one run starts from the earliest
// of their starts, and its result is the result of every request it took in.
//
// A run takes in only requests that came before it holds the lock, and reads the ledger
// only after that, so every change whose request it took in had committed before the
// run read it: the rows it writes are those the separate runs would have left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "core/error.hpp"
#include "services/pnl/pnl_env.hpp"

namespace vorlane {

class CoalescedRecalculations {
 public:
  using Run = std::function<Status(const RecalcRequest& request)>;

  // Runs `run` on the request (of one account: `platform_id` set), holding `lock` while
  // it runs, or waits for a run not yet started that takes this request in. Returns the
  // result of the run that covered the request.
  Status run(RecalcLock& lock, const RecalcRequest& request, const Run& run);

  // Requests in batches whose run has not started yet; for tests and diagnostics.
  std::size_t waiting_requests() const;

 private:
  struct Batch {
    RecalcRequest request;
    std::size_t requests = 1;
    bool done = false;
    Status result;
    std::condition_variable finished;
  };
  using Key = std::tuple<std::int64_t, std::chrono::local_days, bool, HistoryFetch, std::int64_t>;

  mutable std::mutex mutex_;
  // The batch of each key that waits for the lock; at most one.
  std::map<Key, std::shared_ptr<Batch>> waiting_;
};

}  // namespace vorlane
