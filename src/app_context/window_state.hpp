// The saved state of the windows, ".window-state.json" in the app roaming folder:
//
//   {"main": {"width": 800, "height": 600, "x": 40, "y": 30, "maximized": false,
//             "visible": true, "decorated": true, "fullscreen": false}, "mini": {...}}
//
// All six kinds of state are kept for every window (size, position, maximized, visible,
// decorations, full screen). A file that is missing or cannot be read restores nothing;
// an entry that is malformed is skipped on its own, so one bad window never costs the
// others their state.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app_context/app_context.hpp"
#include "core/error.hpp"

namespace vorlane {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";
// Size, position, maximized, visible, decorations, full screen.
inline constexpr unsigned kWindowStateAllFlags = 63;

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

WindowStates parse_window_states(std::string_view text);
std::string write_window_states(const WindowStates& states);

WindowStates load_window_states(const std::filesystem::path& file);
// Written to a temporary file beside it and renamed, so a crash never leaves half a file.
Status save_window_states(const std::filesystem::path& file, const WindowStates& states);

// How a window is set up when it is created: its configured values, with whatever was
// saved for its label laid over them.
struct WindowPlacement {
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> position;  // none: where the system puts it
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

WindowPlacement plan_window_placement(const WindowConfig& config, const WindowState* saved);

// The placement's size kept within the screen's work area (no dimension above it) and no
// smaller than the window's minimum; the minimum itself shrinks to a smaller screen. A
// screen size of 0 is unknown and limits nothing.
struct FittedSize {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};
FittedSize fit_window_size(const WindowConfig& config, int width, int height, int screen_width, int screen_height);

}  // namespace vorlane
