// The application context the shell runs with: identity, the window that exists from
// the start, the permission set, the embedded files and the default window icon. Built
// once per process by generate_app_context and never changed afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/embedded_files.hpp"
#include "app_context/permissions.hpp"

namespace vorlane {

inline constexpr std::string_view kProductName = "Vorlane";
// The version the page and the update check report.
inline constexpr std::string_view kAppVersion = "0.7.1";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMiniWindowLabel = "mini";

// The app's own pages live at vorlane://app/<path>; nothing else is ever given the
// bridge's key or allowed to load in a window.
inline constexpr std::string_view kAppScheme = "vorlane";
inline constexpr std::string_view kAppOrigin = "vorlane://app";
inline constexpr std::string_view kAppPageUrl = "vorlane://app/index.html";

// True for the app's page, vorlane://app/index.html (or the bare origin, or "/", which
// serve it), with any query or fragment, and nothing else: not another path of the
// scheme (a missing page is a document without the page's content policy, an asset is
// no page), not vorlane://app.evil/, vorlane://appx or VORLANE://..., other origins.
bool is_app_page_uri(std::string_view uri);
// True for any address of the app's origin, vorlane://app/<path> (its page, its assets,
// a path it has no file for), and nothing of another origin.
bool is_app_origin_uri(std::string_view uri);

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  int width = 800;
  int height = 600;
  // The smallest size the user can shrink it to; 0: no floor. Never above the screen.
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;
  bool center = false;
  bool file_drop = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;  // created by the shell at start-up
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // row by row, 4 bytes a pixel, not premultiplied
};

struct AppContext {
  AppConfig config;
  const PermissionSet* permissions = nullptr;
  std::span<const EmbeddedFile> assets;
  RgbaImage default_icon;  // 16 x 16
};

// Throws std::runtime_error when the version does not read as a semantic version; the
// start-up runs this on a thread of its own and turns that into its exit code 101.
AppContext generate_app_context();

// The ticker window, created by the first toggle_mini_window.
WindowConfig mini_window_config();

// MAJOR.MINOR.PATCH with an optional -prerelease and +build part.
bool is_semantic_version(std::string_view text);

// The program's icon artwork (a rounded blue tile with a rising line, as the page's own
// icons) drawn at any square size; the setup step gives "main" the 1024 x 1024 one.
RgbaImage render_app_icon(int size);

}  // namespace vorlane
