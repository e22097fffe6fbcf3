// What the window and application commands need of the desktop shell, without any
// window-system type: the shell implements it on its window thread; tests fake it; the
// headless runner has none (AppHandle::windows is null).
//
// Window requests are sent without waiting and a missing window ignores them; the
// queries and the creation of the mini window wait for the window thread's answer.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual bool has_window(std::string_view label) = 0;
  // Error: the window is missing or the window thread could not answer.
  virtual std::expected<bool, std::string> is_visible(std::string_view label) = 0;

  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void set_focus(std::string_view label) = 0;
  virtual void set_always_on_top(std::string_view label, bool on_top) = 0;

  // Creates the window "mini" (mini_window_config). The error is the shell's text.
  virtual std::expected<void, std::string> create_mini_window() = 0;

  // Starts a program detached from this one, with exactly these arguments and no
  // command interpreter; argv[0] is looked up in PATH. The error is the system's text.
  virtual std::expected<void, std::string> launch_detached(const std::vector<std::string>& argv) = 0;

  // The single-instance guard, around a restart: released before the new process
  // starts, so that it becomes the primary instead of handing itself back to us;
  // reclaimed when the new process could not be started.
  virtual void release_single_instance() = 0;
  virtual void reclaim_single_instance() = 0;
};

}  // namespace vorlane
