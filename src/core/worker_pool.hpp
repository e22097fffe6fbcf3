// The pool that runs every command and background task, one task per submission.
// It grows while every worker is busy, up to a bound, so that a long backup or import
// never holds up a quick read.
#pragma once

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

 private:
  void spawn_locked();
  void run(std::stop_token stop);

  const std::size_t core_threads_;
  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> workers_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vorlane
