// Work for the window thread from any thread. GTK and WebKit may only be touched on the
// thread that runs the event loop; commands and events come from the worker pool.
#pragma once

#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace vorlane::shell {

class MainThread {
 public:
  // The calling thread becomes the window thread.
  MainThread() : owner_(std::this_thread::get_id()) {}

  bool on_main() const { return std::this_thread::get_id() == owner_; }

  // Runs `fn` on the window thread soon, never inside the caller. Dropped once closed.
  bool post(std::function<void()> fn);

  // Runs `fn` on the window thread and waits for it (directly when already there).
  // False when the event loop has ended: `fn` then never runs.
  bool run_and_wait(std::function<void()> fn);

  template <class R>
  std::expected<R, std::string> call(std::function<R()> fn) {
    std::optional<R> result;
    if (!run_and_wait([&] { result.emplace(fn()); })) return std::unexpected("the window system has ended");
    return std::move(*result);
  }

  // The event loop has ended: callers still waiting are released, later calls fail.
  void close();

 private:
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
  };
  void finish(const std::shared_ptr<Wait>& wait, bool ran);

  std::thread::id owner_;
  std::mutex mutex_;
  bool closed_ = false;
  std::set<std::shared_ptr<Wait>> pending_;
};

}  // namespace vorlane::shell
