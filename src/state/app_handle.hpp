// The application handle: events, clock, windows and process control, as the shell
// (or the headless runner, or a test) provides them.
#pragma once

#include <functional>
#include <string>

#include "core/clock.hpp"
#include "services/mod/events.hpp"

namespace vorlane {

class WindowHost;

// The shell's side of the program as the back end sees it. The headless runner and the
// tests fill it without windows.
struct AppHandle {
  EventSink* events = nullptr;
  const Clock* clock = &system_clock_instance();
  WindowHost* windows = nullptr;  // null when there is no window system
  // Ends the process with the code; never returns in the application.
  std::function<void(int)> exit_process;
  // The minisign public key text update packages must be signed with; empty: none is installed.
  std::string update_public_key{};
};

}  // namespace vorlane
