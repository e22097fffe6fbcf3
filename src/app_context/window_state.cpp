/*
 * Turns the saved window states into JSON and back, and works out how a window should open. At
 * start, load_window_states() reads the file through parse_window_states(),
 * plan_window_placement() lays one saved entry over the configuration, and fit_window_size()
 * bounds a size by the screen. save_window_states() goes the other way through
 * write_window_states(). Loading reports no errors: what cannot be used is simply absent from the
 * map, and the window falls back to its configuration.
 */
#include "app_context/window_state.hpp"

#include <algorithm>

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "core/json_text.hpp"

namespace vorlane {
namespace {

// Sizes beyond this are not a window anyone had; such an entry is damaged.
constexpr int kMaxExtent = 100000;

// Accepts whole numbers from -100000 to 100000; 800.5 or a quoted "800" counts as missing. The
// value is read as 64 bits and range-checked before it is narrowed to int. Negative values pass
// because x and y may be negative; read_state() rejects them for sizes.
std::optional<int> int_member(const Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  if (v < -kMaxExtent || v > kMaxExtent) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<bool> bool_member(const Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<WindowState> read_state(const Json& o) {
  if (!o.is_object()) return std::nullopt;
  const auto w = int_member(o, "width"), h = int_member(o, "height"), x = int_member(o, "x"), y = int_member(o, "y");
  const auto max = bool_member(o, "maximized"), vis = bool_member(o, "visible"), dec = bool_member(o, "decorated"),
             full = bool_member(o, "fullscreen");
  // An entry counts only when complete: if one of the eight members is missing or of the wrong
  // type, the whole entry is dropped rather than mixed with defaults.
  if (!w || !h || !x || !y || !max || !vis || !dec || !full || *w <= 0 || *h <= 0) return std::nullopt;
  // The values follow the declaration order of WindowState. Swapping two of the same type would
  // still compile.
  return WindowState{*w, *h, *x, *y, *max, *vis, *dec, *full};
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return states;
  for (const auto& [label, value] : parsed->items()) {
    if (auto s = read_state(value)) states.emplace(label, *s);
  }
  return states;
}

// The keys must stay the same as those read_state() looks up; a renamed key would make each saved
// entry incomplete, and so dropped, on the next load.
std::string write_window_states(const WindowStates& states) {
  JsonOut out(true);
  out.begin_object();
  for (const auto& [label, s] : states) {
    out.key(label);
    out.begin_object();
    out.key("width");
    out.integer(s.width);
    out.key("height");
    out.integer(s.height);
    out.key("x");
    out.integer(s.x);
    out.key("y");
    out.integer(s.y);
    out.key("maximized");
    out.boolean(s.maximized);
    out.key("visible");
    out.boolean(s.visible);
    out.key("decorated");
    out.boolean(s.decorated);
    out.key("fullscreen");
    out.boolean(s.fullscreen);
    out.end_object();
  }
  out.end_object();
  return out.take() + "\n";
}

WindowStates load_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return parse_window_states(ss.str());
}

Status save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  std::error_code ec;
  // The error is not examined here: if the folder could not be made, opening the temporary file
  // below fails and is reported.
  std::filesystem::create_directories(file.parent_path(), ec);
  // The process id keeps two processes from writing the same temporary file; process 42 writes
  // ".window-state.json.42.tmp". Staying in the target's folder keeps the rename within one file
  // system.
  const auto tmp = file.parent_path() / fmt::format("{}.{}.tmp", file.filename().string(), ::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << write_window_states(states);
    if (!out) return fail(AppError::invalid_argument(fmt::format("写入窗口状态失败: {}", tmp.string())));
  }
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return fail(AppError::invalid_argument(fmt::format("写入窗口状态失败: {}", file.string())));
  }
  return {};
}

WindowPlacement plan_window_placement(const WindowConfig& config, const WindowState* saved) {
  WindowPlacement p;
  p.width = config.width;
  p.height = config.height;
  p.visible = config.visible;
  p.decorated = config.decorations;
  // Without a saved entry the position stays empty and the configured values stand.
  if (saved == nullptr) return p;
  p.width = saved->width;
  p.height = saved->height;
  p.position = std::pair{saved->x, saved->y};
  p.maximized = saved->maximized;
  p.visible = saved->visible;
  p.decorated = saved->decorated;
  p.fullscreen = saved->fullscreen;
  // Without "main" there is nothing to reach the app with (no tray, no other window), so
  // a saved hidden state never keeps it from showing.
  if (config.label == kMainWindowLabel) p.visible = true;
  return p;
}

// The minimum is clipped to the screen first, then the size is raised to that minimum and clipped
// in turn, so the screen wins over both. With a minimum width of 900, a width of 700 becomes 900
// on a 1920 screen; on an 800 screen both the minimum and the width become 800.
FittedSize fit_window_size(const WindowConfig& config, int width, int height, int screen_width, int screen_height) {
  const auto within = [](int value, int screen) { return screen > 0 ? std::min(value, screen) : value; };
  FittedSize fitted;
  fitted.min_width = within(config.min_width, screen_width);
  fitted.min_height = within(config.min_height, screen_height);
  fitted.width = within(std::max(width, fitted.min_width), screen_width);
  fitted.height = within(std::max(height, fitted.min_height), screen_height);
  return fitted;
}

}  // namespace vorlane
