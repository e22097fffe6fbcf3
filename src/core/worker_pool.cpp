#include "core/worker_pool.hpp"


namespace vorlane {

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
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
}

void WorkerPool::spawn_locked() {
  ++live_;
  workers_.emplace_back([this](std::stop_token stop) { run(stop); });
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && live_ < max_threads_) spawn_locked();
  }
  wake_.notify_one();
}

void WorkerPool::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    wake_.wait(lock, stop, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) {
      --live_;
      return;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace vorlane
