/*
 * Queues functions as GLib idle sources for the thread running the event loop, and lets other
 * threads block until theirs has run. Each blocked caller has a shared Wait, settled once by
 * whichever comes first: the function finishing, a failed post or close(). The object's mutex and
 * a Wait's mutex are never held together, so their order cannot deadlock.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

namespace vorlane::shell {

namespace {
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

bool MainThread::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
  }
  // GLib calls delete_posted when the source goes, whether or not it ran.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
  return true;
}

void MainThread::finish(const std::shared_ptr<Wait>& wait, bool ran) {
  {
    std::lock_guard lock(wait->mutex);
    if (wait->done) return;
    wait->done = true;
    wait->ran = ran;
  }
  wait->cv.notify_all();
  std::lock_guard lock(mutex_);
  pending_.erase(wait);
}

bool MainThread::run_and_wait(std::function<void()> fn) {
  if (on_main()) {
    fn();
    return true;
  }
  auto wait = std::make_shared<Wait>();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // Registered before posting, so that a close() in between finds this Wait and releases it.
    pending_.insert(wait);
  }
  const bool posted = post([this, wait, fn = std::move(fn)] {
    {
      // A caller released by close() has returned; its captures are gone.
      std::lock_guard lock(wait->mutex);
      if (wait->done) return;
    }
    fn();
    finish(wait, true);
  });
  if (!posted) finish(wait, false);
  std::unique_lock lock(wait->mutex);
  wait->cv.wait(lock, [&] { return wait->done; });
  return wait->ran;
}

void MainThread::close() {
  std::set<std::shared_ptr<Wait>> pending;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Swapped out because finish() locks mutex_ and erases from pending_, which would otherwise
    // deadlock or upset the loop.
    pending.swap(pending_);
  }
  for (const auto& wait : pending) finish(wait, false);
}

}  // namespace vorlane::shell
