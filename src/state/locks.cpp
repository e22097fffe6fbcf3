/*
 * Two blocking locks built on a mutex and condition variables: one shared or exclusive, favouring
 * writers, the other exclusive and first come, first served.
 */
#include "state/locks.hpp"

namespace vorlane {

void WritePreferringSharedMutex::lock() {
  std::unique_lock l(mutex_);
  // Counted before waiting, so new readers hold back while current ones drain.
  ++waiting_writers_;
  writers_.wait(l, [&] { return !writer_ && active_readers_ == 0; });
  --waiting_writers_;
  writer_ = true;
}

void WritePreferringSharedMutex::unlock() {
  {
    std::lock_guard l(mutex_);
    writer_ = false;
  }
  writers_.notify_one();
  readers_.notify_all();
}

// A thread already holding the shared side must not call this again: with a writer queued, both
// would wait forever.
void WritePreferringSharedMutex::lock_shared() {
  std::unique_lock l(mutex_);
  readers_.wait(l, [&] { return !writer_ && waiting_writers_ == 0; });
  ++active_readers_;
}

void WritePreferringSharedMutex::unlock_shared() {
  bool last = false;
  {
    std::lock_guard l(mutex_);
    last = --active_readers_ == 0;
  }
  if (last) writers_.notify_one();
}

void TicketMutex::lock() {
  std::unique_lock l(mutex_);
  const std::uint64_t mine = next_ticket_++;
  turn_.wait(l, [&] { return now_serving_ == mine; });
}

void TicketMutex::unlock() {
  {
    std::lock_guard l(mutex_);
    ++now_serving_;
  }
  // Wakes all, since only the holder of the matching ticket can proceed.
  turn_.notify_all();
}

}  // namespace vorlane
