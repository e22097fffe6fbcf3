// The pool that runs every command and background task, one task per submission.
// It grows while every worker is busy, up to a bound, so that a long backup or import
// never holds up a quick read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlane {

// The bound the pool grows to by default: one thread per processor, and never fewer
// than four, so a few long tasks still leave a worker for a quick one. More threads
// than processors only queue on the database pools' locks and wake-ups.
std::size_t machine_sized_threads();

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t core_threads = 4, std::size_t max_threads = machine_sized_threads());
  // Runs every task already submitted, then joins the workers.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

  // The step that passes a task's result to the thread waiting for it (a command's reply).
  using HandOver = std::function<void()>;
  // Runs `work`, then its hand-over once the worker already counts as free. The woken
  // thread often sends its next task at once; it then finds this worker polling for it
  // rather than waking a sleeping one, and the next task runs where the last one ran.
  // A hand-over must not wait for another task of this pool: the one it may send first
  // is left to this worker.
  void submit_handing_over(std::function<HandOver()> work);

 private:
  void spawn_locked();
  void enqueue(std::function<HandOver()> work);
  void run();
  // Polls for a task for a moment after one ends, before the worker sleeps.
  void spin_briefly();

  const std::size_t core_threads_;
  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<HandOver()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;      // waiting for a task, spinning or asleep
  std::size_t spinning_ = 0;  // of those, polling rather than asleep
  bool stopping_ = false;
  // queue_.size(), readable without the lock by a spinning worker.
  std::atomic<std::size_t> queued_{0};
};

}  // namespace vorlane
