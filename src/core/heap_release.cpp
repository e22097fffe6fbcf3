#include "core/heap_release.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>

namespace vorlane {

void release_freed_heap(const std::function<void()>& free_caches) {
  // The pass holds each arena's lock while it gives pages back, so other threads that
  // allocate wait for it; a burst of large replies (a tab's lists, read together) pays
  // for one pass, not one each.
  using Clock = std::chrono::steady_clock;
  static std::atomic<Clock::rep> last_pass{0};  // none yet
  const Clock::rep now = Clock::now().time_since_epoch().count();
  const Clock::rep gap = std::chrono::duration_cast<Clock::duration>(kReleaseHeapAtMostEvery).count();
  Clock::rep seen = last_pass.load(std::memory_order_relaxed);
  if (seen != 0 && now - seen < gap) return;
  if (!last_pass.compare_exchange_strong(seen, now, std::memory_order_relaxed)) return;  // another thread passes
  if (free_caches) free_caches();
  ::malloc_trim(0);
}

}  // namespace vorlane
