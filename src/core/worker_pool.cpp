#include "core/worker_pool.hpp"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vorlane {

namespace {

// How long a worker polls for the next task before it sleeps. The window sends commands
// one after another, each as soon as the last reply is in; a worker still polling takes
// the next without the sleep and wake-up of two threads, which on a virtual machine cost
// more than many a command's body. Polling longer was measured to slow such a stream
// down again (the polling processor competes with the one the caller wakes on), and
// short polls keep an idle pool free.
constexpr auto kSpin = std::chrono::microseconds(20);

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

std::size_t machine_sized_threads() {
  const std::size_t processors = std::thread::hardware_concurrency();
  return processors < 4 ? 4 : processors;
}

WorkerPool::WorkerPool(std::size_t core_threads, std::size_t max_threads)
    : core_threads_(core_threads == 0 ? 1 : core_threads),
      max_threads_(max_threads < core_threads_ ? core_threads_ : max_threads) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < core_threads_; ++i) spawn_locked();
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // A task still running may send another and so start a worker while these are
  // joined: the list is read under the lock until no worker is left to join.
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    std::thread worker = std::move(workers_[i]);
    lock.unlock();
    if (worker.joinable()) worker.join();
    lock.lock();
  }
}

void WorkerPool::spawn_locked() {
  ++live_;
  workers_.emplace_back([this] { run(); });
}

void WorkerPool::submit(std::function<void()> task) {
  enqueue([task = std::move(task)]() -> HandOver {
    task();
    return {};
  });
}

void WorkerPool::submit_handing_over(std::function<HandOver()> work) { enqueue(std::move(work)); }

void WorkerPool::enqueue(std::function<HandOver()> work) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    queued_.store(queue_.size(), std::memory_order_release);
    if (idle_ < queue_.size() && live_ < max_threads_) spawn_locked();
    // A polling worker finds the task by itself; a sleeper is woken only for the
    // tasks the pollers leave over. Both sides decide under the lock, so a worker
    // that stops polling sees this task before it sleeps.
    wake = queue_.size() > spinning_;
  }
  if (wake) wake_.notify_one();
}

void WorkerPool::spin_briefly() {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1; queued_.load(std::memory_order_acquire) == 0; ++i) {
    pause_briefly();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
  }
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  HandOver hand_over;
  while (true) {
    ++idle_;
    // One poller at a time: a stream of tasks sent one after another then stays on one
    // worker, and its caches, instead of going round every polling worker.
    const bool poll = queue_.empty() && !stopping_ && spinning_ == 0;
    if (poll) ++spinning_;
    if (poll || hand_over) {
      lock.unlock();
      if (hand_over) {
        hand_over();
        hand_over = nullptr;
      }
      if (poll) spin_briefly();
      lock.lock();
      if (poll) --spinning_;
    }
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) {
      --live_;
      return;
    }
    auto work = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    lock.unlock();
    hand_over = work();
    // The task's captures (a command's arguments) go before the lock is taken again.
    work = nullptr;
    lock.lock();
  }
}

}  // namespace vorlane
