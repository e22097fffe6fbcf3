// What a command body is handed besides its decoded arguments: the application handle
// (events, clock, windows, process control) and the managed state.
#pragma once

#include "state/app_handle.hpp"

namespace vorlane {

class AppState;

struct CommandContext {
  AppHandle* app = nullptr;
  AppState* state = nullptr;  // registered by the setup step

  EventSink& events() const { return *app->events; }
  const Clock& clock() const { return *app->clock; }
};

}  // namespace vorlane
