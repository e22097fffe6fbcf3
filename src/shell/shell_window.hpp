// One window of the app: a GtkWindow holding one WebKitWebView of the app's pages, with
// its own content manager (script messages do not say which view sent them, so each
// view has its own manager bound to its window) and its own event queue.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_context/app_context.hpp"
#include "app_context/window_state.hpp"

namespace vorlane::shell {

class DesktopShell;

struct ShellWindow {
  DesktopShell* shell = nullptr;
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

  // Events wait here until the page has called ready(); a new document starts waiting
  // again, and whatever was not delivered is kept for it.
  bool page_ready = false;
  // Once the app's page has been shown, the main frame shows nothing else.
  bool showed_app_page = false;
  std::deque<std::string> queued_scripts;

  std::optional<std::pair<int, int>> reported_size;
  std::optional<std::pair<int, int>> reported_position;
  bool maximized = false;
  bool fullscreen = false;
  // Set once the window is on its way to being destroyed: GTK hides it while destroying
  // it, and that hide must not be kept as the state to come back to.
  bool closing = false;

  bool drop_in_progress = false;
  bool drag_inside = false;
  guint pending_leave = 0;
};

// Builds the window and its view for `config`, laid out by `placement`, and shows it
// when the placement says visible. The view does not load anything yet.
ShellWindow* build_shell_window(DesktopShell& shell, WebKitWebContext* context, const WindowConfig& config,
                                const WindowPlacement& placement, bool controlled_by_automation);

void set_window_icon(GtkWindow* window, const RgbaImage& image);
GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image);

}  // namespace vorlane::shell
