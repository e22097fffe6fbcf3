#include "services/pnl/coalesced_recalculation.hpp"

#include <algorithm>

namespace vorlane {

Status CoalescedRecalculations::run(RecalcLock& lock, const RecalcRequest& request, const Run& run) {
  const Key key{request.platform_id.value_or(0), request.end_date, request.overwrite, request.quotes,
                request.fetch_budget.count()};
  std::shared_ptr<Batch> batch;
  {
    std::unique_lock guard(mutex_);
    if (const auto it = waiting_.find(key); request.platform_id && it != waiting_.end()) {
      batch = it->second;
      batch->request.start_date = std::min(batch->request.start_date, request.start_date);
      ++batch->requests;
      batch->finished.wait(guard, [&] { return batch->done; });
      return batch->result;
    }
    batch = std::make_shared<Batch>();
    batch->request = request;
    if (request.platform_id) waiting_.emplace(key, batch);
  }

  lock.lock();
  RecalcRequest taken;
  {
    // From here on a request of the same key starts a batch of its own: this run may
    // already have read what its change wrote.
    std::lock_guard guard(mutex_);
    if (const auto it = waiting_.find(key); it != waiting_.end() && it->second == batch) waiting_.erase(it);
    taken = batch->request;
  }
  // The lock is given back and the joined requests are answered on every way out, a
  // throwing run included (they then see a failure).
  struct Finish {
    CoalescedRecalculations& self;
    RecalcLock& lock;
    Batch& batch;
    Status result = fail(AppError::analysis("recalculation ended without a result"));
    ~Finish() {
      lock.unlock();
      {
        std::lock_guard guard(self.mutex_);
        batch.done = true;
        batch.result = result;
      }
      batch.finished.notify_all();
    }
  } finish{*this, lock, *batch};
  finish.result = run(taken);
  return finish.result;
}

std::size_t CoalescedRecalculations::waiting_requests() const {
  std::lock_guard guard(mutex_);
  std::size_t n = 0;
  for (const auto& [key, batch] : waiting_) n += batch->requests;
  return n;
}

}  // namespace vorlane
