// What a command body is handed besides its decoded arguments: the application handle
// (events, clock, windows, process control) and the managed state.
#pragma once

#include <functional>
#include <string>

#include "core/clock.hpp"
#include "services/mod/events.hpp"

namespace vorlane {

class AppState;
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

struct CommandContext {
  AppHandle* app = nullptr;
  AppState* state = nullptr;  // registered by the setup step

  EventSink& events() const { return *app->events; }
  const Clock& clock() const { return *app->clock; }
};

}  // namespace vorlane
