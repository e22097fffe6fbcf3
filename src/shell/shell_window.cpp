#include "shell/shell_window.hpp"

#include <memory>

#include "app_context/bridge_router.hpp"
#include "app_context/parked_replies.hpp"
#include "cmd/system/window_commands.hpp"
#include "core/json_text.hpp"
#include "shell/bridge_script.hpp"
#include "shell/desktop_shell.hpp"

namespace vorlane::shell {

namespace {

// The page's promise of one posted message. Replied to at most once, and let go of on
// the window thread, where WebKit's objects live.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  ~PendingReply() {
    struct Refs {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    auto* refs = new Refs{reply, context};
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          auto* r = static_cast<Refs*>(data);
          if (r->reply != nullptr) webkit_script_message_reply_unref(r->reply);
          if (r->context != nullptr) g_object_unref(r->context);
          delete r;
          return G_SOURCE_REMOVE;
        },
        refs);
  }
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  BridgeRespond respond = [pending, shell = w->shell, label = w->config.label](bool ok, std::string json) {
    if (pending->reply == nullptr) return;
    // A large value is read by the page through the app's scheme, as bytes it parses
    // once; the message reply then carries only where to read it.
    const std::string envelope = ok && json.size() >= kParkedReplyMinBytes
                                     ? bridge_fetch_envelope(shell->park_reply(label, std::move(json)))
                                     : bridge_reply_envelope(ok, json);
    JSCValue* v = jsc_value_new_string(pending->context, envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(pending->reply);
    pending->reply = nullptr;
  };
  if (!jsc_value_is_string(value)) {
    respond(false, json_text_value("malformed shell message"));
    return TRUE;
  }
  // Read where it lies and parsed before the handler returns: a statement's rows make a
  // message of megabytes, which a copy would hold twice while it is parsed.
  gchar* text = jsc_value_to_string(value);
  w->shell->on_bridge_message(*w, text != nullptr ? std::string_view(text) : std::string_view(),
                              std::move(respond));
  g_free(text);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw != nullptr ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_page_uri(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing else ever loads in a window of the app, another path of its own scheme (a
  // missing page, an asset) included: the window stays on its page. A web link the
  // user clicked goes to the desktop's browser instead.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && is_openable_web_url(uri)) {
    w->shell->open_link_externally(uri);
  }
  return TRUE;
}

// A page's navigator.clipboard.readText() asks for permission, and an unanswered request
// is a refusal. The app's own pages may read the clipboard (the web view still grants it
// only inside a user gesture); any other request is left to the other handlers.
gboolean on_clipboard_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  const gchar* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && is_app_page_uri(uri)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) w->shell->on_page_loading(*w);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The navigation policy lets frames load about:blank and about:srcdoc, and cannot tell
  // a frame from the main one. A main frame that went there would be a window without
  // the bridge until the program restarts: it gets the app's page back at once.
  const gchar* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && is_app_page_uri(uri)) {
    w->showed_app_page = true;
  } else if (w->showed_app_page) {
    webkit_web_view_load_uri(view, w->config.url.c_str());
  }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->on_page_loading(*w);
  webkit_web_view_reload(view);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->on_view_close_requested(*w);
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->on_window_geometry(*w);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  w->shell->on_window_geometry(*w);
  return FALSE;
}

void on_visibility(GtkWidget*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->on_window_geometry(*w);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->on_window_closing(*w);
  // The mini window is hidden, never destroyed, so its page keeps its state.
  if (w->config.label == kMiniWindowLabel && !w->shell->automation()) {
    gtk_widget_hide(GTK_WIDGET(w->window));
    return TRUE;
  }
  w->closing = true;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->on_window_destroyed(*w);
}

// Drag and drop of files onto the view. WebKit keeps handling the drag itself (the
// page sees its DOM events); the shell only reports the dropped paths, which the DOM
// does not reveal.
std::string position_json(const char* type, gint x, gint y) {
  return std::string("{\"type\":\"") + type + "\",\"position\":{\"x\":" + std::to_string(x) + ",\"y\":" +
         std::to_string(y) + "}}";
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (w->pending_leave != 0) {
    g_source_remove(w->pending_leave);
    w->pending_leave = 0;
  }
  w->shell->on_drag_event(*w, position_json(w->drag_inside ? "over" : "enter", x, y));
  w->drag_inside = true;
  return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  // GTK sends a leave right before every drop; it only counts when no drop follows.
  if (w->pending_leave != 0) g_source_remove(w->pending_leave);
  w->pending_leave = g_idle_add(
      +[](gpointer d) -> gboolean {
        auto* win = static_cast<ShellWindow*>(d);
        win->pending_leave = 0;
        if (!win->drop_in_progress) {
          win->drag_inside = false;
          win->shell->on_drag_event(*win, "{\"type\":\"leave\"}");
        }
        return G_SOURCE_REMOVE;
      },
      w);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  static_cast<ShellWindow*>(data)->drop_in_progress = true;
  return FALSE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (!w->drop_in_progress) return;  // WebKit also asks for the data while the pointer moves
  w->drop_in_progress = false;
  w->drag_inside = false;
  JsonOut out;
  out.begin_object();
  out.key("type");
  out.string("drop");
  out.key("paths");
  out.begin_array();
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u != nullptr; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        out.string(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  out.end_array();
  out.key("position");
  out.begin_object();
  out.key("x");
  out.integer(x);
  out.key("y");
  out.integer(y);
  out.end_object();
  out.end_object();
  w->shell->on_drag_event(*w, out.take());
}

// The work area of the primary monitor (or the first), where a new window opens; 0 x 0
// without a display.
void work_area(int& width, int& height) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  width = area.width;
  height = area.height;
}

bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  const GdkRectangle rect{x, y, width, height};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
    GdkRectangle overlap;
    if (gdk_rectangle_intersect(&rect, &geometry, &overlap) && overlap.width >= 32 && overlap.height >= 32) return true;
  }
  return false;
}

}  // namespace

GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void set_window_icon(GtkWindow* window, const RgbaImage& image) {
  GdkPixbuf* pixbuf = pixbuf_from_rgba(image);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

ShellWindow* build_shell_window(DesktopShell& shell, WebKitWebContext* context, const WindowConfig& config,
                                const WindowPlacement& placement, bool controlled_by_automation) {
  auto* w = new ShellWindow;
  w->shell = &shell;
  w->config = config;

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // The bridge and its key go to the app's page only: not to an asset opened as a
  // document, nor to the scheme's answer for a missing page (is_app_page_uri).
  const gchar* const allow[] = {"vorlane://app/index.html*", "vorlane://app/", nullptr};
  const std::string source = bridge_script(config.label, shell.invoke_key());
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-with-reply-received::vorlane", G_CALLBACK(on_script_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, nullptr);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                                         "is-controlled-by-automation", controlled_by_automation ? TRUE : FALSE,
                                         nullptr));
  g_object_unref(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (shell.web_rendering() == WebRendering::Processor) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, config.title.c_str());
  int screen_width = 0;
  int screen_height = 0;
  work_area(screen_width, screen_height);
  const FittedSize size = fit_window_size(config, placement.width, placement.height, screen_width, screen_height);
  if (size.min_width > 0 || size.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = size.min_width;
    hints.min_height = size.min_height;
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_default_size(w->window, size.width, size.height);
  gtk_window_set_resizable(w->window, config.resizable);
  gtk_window_set_decorated(w->window, placement.decorated);
  gtk_window_set_keep_above(w->window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(w->window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->window, config.skip_taskbar);
  gtk_window_set_accept_focus(w->window, TRUE);
  if (config.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (placement.position &&
      on_some_monitor(placement.position->first, placement.position->second, placement.width, placement.height)) {
    gtk_window_move(w->window, placement.position->first, placement.position->second);
  }
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w->window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w->window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(w->window), TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  if (placement.maximized) gtk_window_maximize(w->window);
  if (placement.fullscreen) gtk_window_fullscreen(w->window);

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_clipboard_permission_request), nullptr);
  if (config.file_drop) {
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w);
  }
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(w->window, "show", G_CALLBACK(on_visibility), w);
  g_signal_connect(w->window, "hide", G_CALLBACK(on_visibility), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);

  if (placement.visible) gtk_widget_show(GTK_WIDGET(w->window));
  return w;
}

}  // namespace vorlane::shell
