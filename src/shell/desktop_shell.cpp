#include "shell/desktop_shell.hpp"

#include <algorithm>
#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <sodium.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "cmd/system/window_commands.hpp"
#include "core/json_text.hpp"
#include "services/system/data_dir.hpp"
#include "shell/bridge_script.hpp"
#include "shell/dialogs.hpp"
#include "shell/shell_window.hpp"
#include "shell/clipboard_text.hpp"

namespace vorlane::shell {
namespace fs = std::filesystem;

namespace {

// A developer switch for driving the real window with WebKitWebDriver: an environment
// variable rather than an option, since the program has none of its own.
constexpr const char* kAutomationVariable = "VORLANE_AUTOMATION";

// The web process's budget, the base of its release thresholds below. It measures its own
// private anonymous memory (the script heap, the page's allocators, compiled code).
constexpr guint kWebProcessMemoryLimitMb = 512;

// Desktop notifications carry the price alerts out of the window: the app's own page may
// show them; any other request, or a request from a page a window was led to, is refused.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const gchar* uri = webkit_web_view_get_uri(view);
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri != nullptr && is_app_page_uri(uri)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// A notification the page shows goes to the desktop as WebKit shows it. When
// VORLANE_NOTIFICATION_LOG names a file, each one is also recorded there, one JSON line
// {"title", "body"} appended, so that a test under Xvfb (where no notification service
// runs) or a person can see what the desktop was told.
gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer) {
  static const std::string log = [] {
    const char* path = std::getenv("VORLANE_NOTIFICATION_LOG");
    return std::string(path != nullptr ? path : "");
  }();
  if (!log.empty()) {
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    const std::string line =
        Json{{"title", title != nullptr ? title : ""}, {"body", body != nullptr ? body : ""}}.dump(
            -1, ' ', false, Json::error_handler_t::replace) +
        "\n";
    if (std::FILE* f = std::fopen(log.c_str(), "ae")) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }
  return FALSE;
}

// The app's own page may notify from its first load, before any request: WebKit keeps
// no decision across starts, and a request the page makes while it loads can go unanswered.
void allow_app_notifications(WebKitWebContext* context) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri((std::string(kAppOrigin) + "/").c_str());
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

GtkApplication* gtk_app(void* p) { return static_cast<GtkApplication*>(p); }
WebKitWebContext* web_context(void* p) { return static_cast<WebKitWebContext*>(p); }

std::string str_arg(const Json& args, const char* key) {
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> opt_str_arg(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<FileFilter> filters_arg(const Json& args) {
  std::vector<FileFilter> out;
  const auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return out;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    FileFilter filter{str_arg(f, "name"), {}};
    if (const auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (e.is_string() && !e.get<std::string>().empty()) filter.extensions.push_back(e.get<std::string>());
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

std::string optional_path_json(const std::optional<std::string>& path) {
  return path ? json_text_value(*path) : std::string("null");
}

void finish_not_found(WebKitURISchemeRequest* request) {
  static constexpr char kNotFound[] = "Not Found";
  GInputStream* stream = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof kNotFound - 1);
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// asset://localhost/journal_images/<name>: only what the journal image source opens
// (see services/journal/journal_images.hpp), streamed from its descriptor, and only to
// the app's own pages.
void serve_journal_image(WebKitURISchemeRequest* request, gpointer source_ptr) {
  const auto& source = *static_cast<const DesktopShell::JournalImageSource*>(source_ptr);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const gchar* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  std::optional<JournalImageFile> image;
  if (source && uri != nullptr && page != nullptr && is_app_page_uri(page)) image = source(uri);
  if (!image) {
    finish_not_found(request);
    return;
  }
  GInputStream* stream = g_unix_input_stream_new(image->release(), TRUE);
  const std::string type(image->content_type());
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(image->size()), type.c_str());
  g_object_unref(stream);
}

void finish_with_string(WebKitURISchemeRequest* request, std::string body, const char* content_type) {
  const auto size = body.size();
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type);
  g_object_unref(stream);
}

void serve_app_file(WebKitURISchemeRequest* request, gpointer shell) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri != nullptr && is_parked_reply_uri(uri)) {
    static_cast<DesktopShell*>(shell)->serve_parked_reply(request);
    return;
  }
  if (uri != nullptr && std::string_view(uri) == kBridgeCallUri) {
    static_cast<DesktopShell*>(shell)->serve_bridge_call(request);
    return;
  }
  const EmbeddedFile* file = nullptr;
  if (uri != nullptr && is_app_origin_uri(uri)) {
    file = find_embedded_file(embedded_request_path(webkit_uri_scheme_request_get_path(request)));
  }
  std::expected<std::string, std::string> body = std::unexpected("not found");
  if (file != nullptr) body = decompress_embedded_file(*file);
  if (!body) {
    finish_not_found(request);
    return;
  }
  finish_with_string(request, std::move(*body), std::string(file->content_type).c_str());
}

}  // namespace

DesktopShell::DesktopShell()
    : main_(std::make_unique<MainThread>()),
      router_(draw_invoke_key(), app_permission_set()),
      accounts_(std::make_unique<AccountBridge>(*main_)) {
  const char* automation = std::getenv(kAutomationVariable);
  automation_ = automation != nullptr && std::string_view(automation) == "1";
}

DesktopShell::~DesktopShell() {
  main_->close();
  windows_.clear();
  if (web_context_ != nullptr) g_object_unref(web_context(web_context_));
  if (application_ != nullptr) g_object_unref(gtk_app(application_));
}

void DesktopShell::use_secret_store(KeyFunction derive_key) { derive_key_ = std::move(derive_key); }
void DesktopShell::use_window_state(std::string file_name, unsigned flags) {
  window_state_file_ = std::move(file_name);
  window_state_flags_ = flags;
}
void DesktopShell::use_native_dialogs() { native_dialogs_ = true; }
void DesktopShell::use_single_instance(SecondInstanceCallback on_second_start) {
  on_second_start_ = std::move(on_second_start);
}
void DesktopShell::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
void DesktopShell::set_setup_step(SetupStep setup) { setup_ = std::move(setup); }

void DesktopShell::show_startup_notice(const std::string& text) {
  ShellWindow* w = find("main");
  show_warning_dialog(w != nullptr ? w->window : nullptr, context_->config.product_name, text);
}
void DesktopShell::set_journal_image_source(JournalImageSource source) { journal_images_ = std::move(source); }
void DesktopShell::set_storage_notice_source(StorageNoticeSource source) { storage_notice_ = std::move(source); }

std::expected<fs::path, std::string> DesktopShell::window_state_path() const {
  auto dir = resolve_app_data_dir(xdg_known_folders());
  if (!dir) return std::unexpected(dir.error().text());
  return *dir / window_state_file_;
}

std::expected<int, std::string> DesktopShell::run(const AppContext& context) {
  context_ = &context;

  if (on_second_start_) {
    std::error_code ec;
    InstanceRequest request{{}, fs::current_path(ec).string()};
    if (auto dir = single_instance_dir(); !dir) {
      std::fprintf(stderr, "[single-instance] %s; running without the guard\n", dir.error().c_str());
    } else if (auto guard = SingleInstanceGuard::acquire(*dir, context.config.identifier, request); !guard) {
      return std::unexpected(guard.error());
    } else if (guard->role() == SingleInstanceGuard::Role::Secondary) {
      return 0;  // the running instance brings its window forward
    } else {
      guard_.emplace(std::move(*guard));
    }
  }

  if (!window_state_file_.empty() && window_state_flags_ != 0) {
    if (auto path = window_state_path()) {
      state_file_ = *path;
      states_ = load_window_states(*path);
    }
  }

  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  GdkPixbuf* default_icon = pixbuf_from_rgba(context.default_icon);
  gtk_window_set_default_icon(default_icon);
  g_object_unref(default_icon);

  register_operations();

  // Website data (the page's local storage) lives beside the app's other files.
  std::string data_dir, cache_dir;
  if (auto dir = resolve_app_data_dir(xdg_known_folders())) data_dir = (*dir / "webview").string();
  cache_dir = (fs::path(g_get_user_cache_dir()) / context.config.identifier / "webview").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
      nullptr);
  // Every file the page loads is embedded and every reply is read once, so the memory cache
  // of a browser only ever grows: it kept each large reply the page had read (by its own
  // address), until the web process held a gigabyte. No cache, and a memory limit at which
  // the web process gives back what it has freed (it is never ended for it).
  // Above the strict line (205 MB) each poll runs the critical release, which collects the
  // script heap and hands free pages back; above the conservative line only caches go,
  // which by itself left the process where it was. A cycle of every tab leaves 200-300 MB
  // in the page's allocators, mostly freed blocks, and every poll above the line takes it
  // down again. With the script engine's smaller plan (web_memory.hpp) the line at 205 MB
  // rather than 230 took another 20 MB off the cycle's median at the same pace. A poll is
  // not free: on the page's own thread the process reads its mappings (30-50 ms on a quiet
  // machine, 0.3-0.5 s with seven thousand of them under load) and then releases, so it
  // polls every 10 s rather than every 5: over minutes of cycling the two held the same
  // memory, and the page's thread is held half as often.
  // The strict line is set first: a conservative value is refused unless it is below the
  // strict one in place, and 0.5 against the default 0.5 was dropped with a critical
  // warning, leaving the defaults.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.4);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.3);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 10);
  web_context_ = g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings",
                              pressure, nullptr);
  let_web_processes_find_gl_drivers();
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context(web_context_), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context(web_context_), std::string(kAppScheme).c_str(), serve_app_file,
                                         this, nullptr);
  webkit_web_context_register_uri_scheme(web_context(web_context_), "asset", serve_journal_image, &journal_images_,
                                         nullptr);
  allow_app_notifications(web_context(web_context_));

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context(web_context_), TRUE);
    g_signal_connect(web_context(web_context_), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* shell = static_cast<DesktopShell*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "vorlane");
                       webkit_application_info_set_version(info, 0, 7, 1);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> GtkWidget* {
                                          auto* sh = static_cast<DesktopShell*>(s);
                                          if (sh->find(kMainWindowLabel) != nullptr) return nullptr;
                                          ShellWindow* w = sh->create_window(sh->context_->config.windows.front(), true);
                                          sh->apply_main_icon();
                                          return w != nullptr ? GTK_WIDGET(w->view) : nullptr;
                                        }),
                                        shell);
                     }),
                     this);
  }

  application_ = gtk_application_new(context.config.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(gtk_app(application_), "activate",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<DesktopShell*>(self)->activate(); }),
                   this);
  // Ending the session (or Ctrl+C in a terminal) closes the app like its window does,
  // so the window state is saved.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, +[](gpointer app) -> gboolean {
      g_application_quit(G_APPLICATION(app));
      return G_SOURCE_CONTINUE;
    }, application_);
  }
  const int status = g_application_run(G_APPLICATION(gtk_app(application_)), 0, nullptr);
  if (exit_code_ == 0) save_states();  // a failed start leaves the saved state alone
  main_->close();
  if (instance_watch_ != 0) g_source_remove(instance_watch_);
  instance_watch_ = 0;
  return exit_code_ != 0 ? exit_code_ : status;
}

void DesktopShell::activate() {
  // The application runs until "main" is closed, also while it does not exist yet (the
  // automation session creates it) or when only the hidden mini window is left.
  g_application_hold(G_APPLICATION(gtk_app(application_)));
  watch_single_instance();

  if (!automation_) {
    for (const auto& config : context_->config.windows) {
      ShellWindow* w = create_window(config, false);
      if (w != nullptr) webkit_web_view_load_uri(w->view, config.url.c_str());
    }
  }
  if (setup_) {
    if (auto ok = setup_(); !ok) {
      std::fprintf(stderr, "应用初始化失败: %s\n", ok.error().c_str());
      std::fflush(stderr);
      // The person started a window, not a terminal: the reason is shown there too.
      ShellWindow* w = find("main");
      run_error_dialog(w != nullptr ? w->window : nullptr, context_->config.product_name,
                       "应用初始化失败: " + ok.error());
      exit_code_ = 1;
      main_->close();
      g_application_quit(G_APPLICATION(gtk_app(application_)));
      return;
    }
  }
  icon_painter_ = std::jthread([this] {
    main_->post([this, icon = render_app_icon(1024)]() mutable {
      main_icon_ = std::move(icon);
      apply_main_icon();
    });
  });
  serving_ = true;
}

void DesktopShell::apply_main_icon() {
  if (!main_icon_) return;
  if (ShellWindow* w = find(kMainWindowLabel)) set_window_icon(w->window, *main_icon_);
}

ShellWindow* DesktopShell::find(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

ShellWindow* DesktopShell::create_window(const WindowConfig& config, bool controlled_by_automation) {
  const WindowState* saved = nullptr;
  WindowState saved_copy;
  {
    std::lock_guard lock(state_mutex_);
    if (const auto it = states_.find(config.label); it != states_.end()) {
      saved_copy = it->second;
      saved = &saved_copy;
    }
  }
  ShellWindow* w = build_shell_window(*this, web_context(web_context_), config,
                                      plan_window_placement(config, saved), controlled_by_automation);
  windows_[config.label] = std::unique_ptr<ShellWindow>(w);
  if (w != nullptr) {
    g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(w->view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
  }
  return w;
}

// --- the page bridge -------------------------------------------------------------------

void DesktopShell::on_bridge_message(ShellWindow& window, std::string_view text, BridgeRespond respond) {
  const gchar* uri = webkit_web_view_get_uri(window.view);
  router_.handle(window.config.label, uri != nullptr ? uri : "", text, respond);
}

void DesktopShell::register_operations() {
  accounts_->register_operations(router_);

  router_.set_invoke([this](const std::string&, std::string command, Json args, BridgeRespond respond) {
    if (!command_handler_ || !serving_) return respond(false, json_text_value("the application is not ready"));
    // The reply comes from a worker; the page's promise is resolved on this thread.
    command_handler_(CommandMessage{std::move(command), Payload{std::move(args)},
                                    [this, respond = std::move(respond)](Reply reply) mutable {
                                      main_->post([respond = std::move(respond), reply = std::move(reply)]() mutable {
                                        respond(reply.ok, std::move(reply.json));
                                      });
                                    }});
  });

  // Events reach a page only after it has said it listens.
  router_.add("ready", "event:listen", [this](const BridgeCall& call, BridgeRespond respond) {
    if (ShellWindow* w = find(call.window_label)) {
      w->page_ready = true;
      while (!w->queued_scripts.empty()) {
        const std::string script = std::move(w->queued_scripts.front());
        w->queued_scripts.pop_front();
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    }
    respond(true, "null");
  });
  router_.add("event:emit", [this](const BridgeCall& call, BridgeRespond respond) {
    const std::string event = str_arg(call.args, "event");
    const auto payload = call.args.find("payload");
    auto sent = emit_event(*this, event, payload == call.args.end() ? "null" : dump_json(*payload));
    if (!sent) return respond(false, json_text_value(sent.error()));
    respond(true, "null");
  });

  // The image on the system clipboard as a PNG data URL, or null when it holds none. WebKitGTK
  // hands the page a paste event with neither types nor items for an X clipboard offering
  // image/png (a screenshot tool, xclip, the app's own long picture), so the page asks here.
  router_.add("clipboard:read_image", [](const BridgeCall&, BridgeRespond respond) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_image(
        clipboard,
        +[](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          std::unique_ptr<BridgeRespond> answer(static_cast<BridgeRespond*>(data));
          if (pixbuf == nullptr) return (*answer)(true, "null");
          gchar* png = nullptr;
          gsize size = 0;
          GError* error = nullptr;
          if (!gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr)) {
            const std::string text = fmt::format("the clipboard image could not be written as PNG: {}",
                                                 error != nullptr ? error->message : "unknown error");
            g_clear_error(&error);
            return (*answer)(false, json_text_value(text));
          }
          gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png), size);
          g_free(png);
          const std::string url = std::string("data:image/png;base64,") + base64;
          g_free(base64);
          (*answer)(true, json_text_value(url));
        },
        new BridgeRespond(std::move(respond)));
  });

  router_.add("app:version", [this](const BridgeCall&, BridgeRespond respond) {
    respond(true, json_text_value(context_->config.version));
  });
  router_.add("app:storage_notice", [this](const BridgeCall&, BridgeRespond respond) {
    const std::optional<std::string> notice = storage_notice_ ? storage_notice_() : std::nullopt;
    respond(true, notice ? json_text_value(*notice) : std::string("null"));
  });
  router_.add("path:resolve_directory", [](const BridgeCall& call, BridgeRespond respond) {
    if (str_arg(call.args, "directory") != "appData") return respond(false, json_text_value("unknown directory"));
    auto dir = resolve_app_data_dir(xdg_known_folders());
    if (!dir) return respond(false, json_text_value(dir.error().text()));
    respond(true, json_text_value(path_text(*dir)));
  });

  auto window_action = [this](const char* op, std::function<std::string(ShellWindow&)> action) {
    router_.add(op, [this, action](const BridgeCall& call, BridgeRespond respond) {
      ShellWindow* w = find(call.window_label);
      if (w == nullptr) return respond(false, json_text_value("window not found"));
      respond(true, action(*w));
    });
  };
  window_action("window:minimize", [](ShellWindow& w) {
    gtk_window_iconify(w.window);
    return std::string("null");
  });
  auto toggle_maximize = [](ShellWindow& w) {
    if (gtk_window_is_maximized(w.window)) {
      gtk_window_unmaximize(w.window);
    } else {
      gtk_window_maximize(w.window);
    }
    return std::string("null");
  };
  window_action("window:toggle_maximize", toggle_maximize);
  window_action("window:internal_toggle_maximize", toggle_maximize);
  window_action("window:maximize", [](ShellWindow& w) {
    gtk_window_maximize(w.window);
    return std::string("null");
  });
  window_action("window:unmaximize", [](ShellWindow& w) {
    gtk_window_unmaximize(w.window);
    return std::string("null");
  });
  window_action("window:is_maximized",
                [](ShellWindow& w) { return std::string(gtk_window_is_maximized(w.window) ? "true" : "false"); });
  window_action("window:close", [](ShellWindow& w) {
    // Deferred, so that the reply reaches the page before its window goes.
    g_idle_add(+[](gpointer win) -> gboolean {
      gtk_window_close(GTK_WINDOW(win));
      g_object_unref(win);
      return G_SOURCE_REMOVE;
    }, g_object_ref(w.window));
    return std::string("null");
  });
  // A native tooltip stays drawn until the pointer moves: a dialog opened under a resting
  // pointer (by a key, or by a click the desktop did not deliver as a press) would keep the
  // hint of the button that opened it on top. Tooltips come back a moment later, once the
  // query has taken this one down; a new one needs the pointer to move, and the web view
  // answers a move with the text of what now lies under it.
  window_action("window:hide_tooltip", [](ShellWindow& w) {
    GtkWidget* view = GTK_WIDGET(w.view);
    gtk_widget_set_has_tooltip(view, FALSE);
    gtk_widget_trigger_tooltip_query(view);
    g_timeout_add(250, +[](gpointer widget) -> gboolean {
      gtk_widget_set_has_tooltip(GTK_WIDGET(widget), TRUE);
      g_object_unref(widget);
      return G_SOURCE_REMOVE;
    }, g_object_ref(view));
    return std::string("null");
  });
  window_action("window:start_dragging", [](ShellWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
    return std::string("null");
  });

  router_.add("clipboard:read_text", [](const BridgeCall&, BridgeRespond respond) {
    request_clipboard_text([respond](std::optional<std::string> text) {
      respond(true, text ? json_text_value(*text) : std::string("null"));
    });
  });

  // Native dialogs.
  auto parent_of = [this](const BridgeCall& call) -> GtkWindow* {
    ShellWindow* w = find(call.window_label);
    return w != nullptr ? w->window : nullptr;
  };
  router_.add("dialog:message", [this, parent_of](const BridgeCall& call, BridgeRespond respond) {
    if (!native_dialogs_) return respond(false, json_text_value("native dialogs are not available"));
    show_message_dialog(parent_of(call), context_->config.product_name, str_arg(call.args, "text"),
                        [respond] { respond(true, "null"); });
  });
  auto confirm = [this, parent_of](const BridgeCall& call, BridgeRespond respond) {
    if (!native_dialogs_) return respond(false, json_text_value("native dialogs are not available"));
    show_confirm_dialog(parent_of(call), context_->config.product_name, str_arg(call.args, "text"),
                        [respond](bool yes) { respond(true, yes ? "true" : "false"); });
  };
  router_.add("dialog:confirm", confirm);
  router_.add("dialog:ask", confirm);
  router_.add("dialog:open", [this, parent_of](const BridgeCall& call, BridgeRespond respond) {
    if (!native_dialogs_) return respond(false, json_text_value("native dialogs are not available"));
    show_open_dialog(parent_of(call), filters_arg(call.args),
                     [respond](std::optional<std::string> path) { respond(true, optional_path_json(path)); });
  });
  router_.add("dialog:save", [this, parent_of](const BridgeCall& call, BridgeRespond respond) {
    if (!native_dialogs_) return respond(false, json_text_value("native dialogs are not available"));
    show_save_dialog(parent_of(call), opt_str_arg(call.args, "title"), opt_str_arg(call.args, "defaultPath"),
                     filters_arg(call.args),
                     [respond](std::optional<std::string> path) { respond(true, optional_path_json(path)); });
  });

  // The encrypted secret store.
  router_.add("store:initialize", [this](const BridgeCall& call, BridgeRespond respond) {
    if (!derive_key_) return respond(false, json_text_value("the secret store is not available"));
    const fs::path snapshot = str_arg(call.args, "snapshotPath");
    auto app_dir = resolve_app_data_dir(xdg_known_folders());
    if (!app_dir) return respond(false, json_text_value(app_dir.error().text()));
    if (!is_allowed_snapshot_path(snapshot, *app_dir)) {
      return respond(false, json_text_value("the snapshot must lie in the application-data folder"));
    }
    const std::string key_text = snapshot.lexically_normal().string();
    if (const auto it = store_handles_.find(key_text); it != store_handles_.end()) {
      return respond(true, json_text_value(it->second));
    }
    auto local_dir = resolve_app_local_dir(xdg_known_folders());
    if (!local_dir) return respond(false, json_text_value(local_dir.error().text()));
    auto installation = load_or_create_installation_secret(*local_dir / kInstallationSecretFileName);
    if (!installation) return respond(false, json_text_value(installation.error()));
    SecretKeyBytes derived = derive_key_(secret_store_page_password());
    const SecretKeyBytes key = bind_key_to_installation(derived, *installation);
    sodium_memzero(derived.data(), derived.size());
    sodium_memzero(installation->data(), installation->size());
    std::error_code ec;
    fs::create_directories(snapshot.parent_path(), ec);
    auto store = SecretStore::open(snapshot, key);
    if (!store) return respond(false, json_text_value(store.error()));
    const std::string handle = fmt::format("snapshot-{}", stores_.size() + 1);
    stores_.emplace(handle, std::move(*store));
    store_handles_.emplace(key_text, handle);
    respond(true, json_text_value(handle));
  });
  auto with_store = [this](const char* op, std::function<void(SecretStore&, const BridgeCall&, BridgeRespond)> fn) {
    router_.add(op, [this, fn](const BridgeCall& call, BridgeRespond respond) {
      const auto it = stores_.find(str_arg(call.args, "handle"));
      if (it == stores_.end()) return respond(false, json_text_value("unknown secret store handle"));
      fn(it->second, call, std::move(respond));
    });
  };
  with_store("store:load_client", [](SecretStore& s, const BridgeCall& call, BridgeRespond respond) {
    auto ok = s.load_client(str_arg(call.args, "client"));
    respond(ok.has_value(), ok ? "null" : json_text_value(ok.error()));
  });
  with_store("store:create_client", [](SecretStore& s, const BridgeCall& call, BridgeRespond respond) {
    s.create_client(str_arg(call.args, "client"));
    respond(true, "null");
  });
  with_store("store:get_store_record", [](SecretStore& s, const BridgeCall& call, BridgeRespond respond) {
    auto value = s.get(str_arg(call.args, "client"), str_arg(call.args, "key"));
    if (!value) return respond(false, json_text_value(value.error()));
    if (!*value) return respond(true, "null");
    JsonOut out;
    out.begin_array();
    for (const auto b : **value) out.unsigned_integer(b);
    out.end_array();
    respond(true, out.take());
  });
  with_store("store:save_store_record", [](SecretStore& s, const BridgeCall& call, BridgeRespond respond) {
    const auto value = call.args.find("value");
    if (value == call.args.end() || !value->is_array()) return respond(false, json_text_value("the record needs bytes"));
    std::vector<std::uint8_t> bytes;
    for (const auto& b : *value) {
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
        return respond(false, json_text_value("a record byte must be an integer from 0 to 255"));
      }
      bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
    auto ok = s.insert(str_arg(call.args, "client"), str_arg(call.args, "key"), std::move(bytes));
    respond(ok.has_value(), ok ? "null" : json_text_value(ok.error()));
  });
  with_store("store:save", [](SecretStore& s, const BridgeCall&, BridgeRespond respond) {
    auto ok = s.save();
    respond(ok.has_value(), ok ? "null" : json_text_value(ok.error()));
  });
}

// --- events ----------------------------------------------------------------------------

std::expected<void, std::string> DesktopShell::emit(std::string_view event, std::string payload) {
  std::string script = event_dispatch_script(event, payload);
  const bool posted = main_->post([this, script = std::move(script)] {
    for (auto& [label, w] : windows_) deliver(*w, script);
  });
  if (!posted) return std::unexpected("the window system has ended");
  return {};
}

void DesktopShell::deliver(ShellWindow& window, const std::string& script) {
  if (!context_->permissions->allows(window.config.label, "event:listen")) return;
  if (!window.page_ready) {
    window.queued_scripts.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void DesktopShell::on_page_loading(ShellWindow& window) {
  window.page_ready = false;
  // The new document has no call waiting for the replies kept for the old one.
  parked_replies_.drop_window(window.config.label);
}

void DesktopShell::serve_parked_reply(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  // Only the page of the window the reply was kept for reads it, with a plain GET, while
  // that window shows the app's own page.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const gchar* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  std::optional<std::string> body;
  if (page != nullptr && is_app_page_uri(page) && (method == nullptr || std::string_view(method) == "GET")) {
    for (const auto& [label, w] : windows_) {
      if (w && w->view == view) {
        body = parked_replies_.take(label, webkit_uri_scheme_request_get_uri(request));
        break;
      }
    }
  }
  if (!body) return finish_not_found(request);
  finish_with_string(request, std::move(*body), "application/json; charset=utf-8");
}

namespace {

// A posted message's request, answered at most once, on the window thread. One left
// unanswered (a handler that dropped its answer) is answered with a refusal when the last
// holder lets go of it, so that the page's call never waits for ever.
struct PendingCall {
  WebKitURISchemeRequest* request = nullptr;

  explicit PendingCall(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  void answer(bool ok, std::string_view json) {
    if (request == nullptr) return;
    finish_with_string(request, bridge_reply_envelope(ok, json), "application/json; charset=utf-8");
    g_object_unref(request);
    request = nullptr;
  }
  ~PendingCall() {
    if (request == nullptr) return;
    auto* r = request;
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          auto* req = static_cast<WebKitURISchemeRequest*>(data);
          finish_with_string(req, bridge_reply_envelope(false, json_text_value("the shell dropped the call")),
                             "application/json; charset=utf-8");
          g_object_unref(req);
          return G_SOURCE_REMOVE;
        },
        r);
  }
};

// The whole body of a request, or none when it has none or it cannot be read.
std::optional<std::string> read_request_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return std::nullopt;
  std::string body;
  std::optional<std::string> out;
  for (;;) {
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes(stream, 1 << 20, nullptr, &error);
    if (chunk == nullptr) {
      g_clear_error(&error);
      break;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    if (size == 0) {
      g_bytes_unref(chunk);
      out = std::move(body);
      break;
    }
    body.append(data, size);
    g_bytes_unref(chunk);
  }
  g_object_unref(stream);
  return out;
}

}  // namespace

void DesktopShell::serve_bridge_call(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  // Only a window of the app posts here, and only with POST; the router then checks the
  // page and the key as it does for a script message.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  ShellWindow* window = nullptr;
  for (const auto& [label, w] : windows_) {
    if (w && w->view == view) window = w.get();
  }
  if (window == nullptr || method == nullptr || std::string_view(method) != "POST") {
    return finish_not_found(request);
  }
  auto pending = std::make_shared<PendingCall>(request);
  BridgeRespond respond = [pending](bool ok, std::string json) { pending->answer(ok, json); };
  auto body = read_request_body(request);
  if (!body) return respond(false, json_text_value("malformed shell message"));
  on_bridge_message(*window, *body, std::move(respond));
}

void DesktopShell::on_drag_event(ShellWindow& window, std::string payload_json) {
  deliver(window, event_dispatch_script("vorlane://drag-drop", payload_json));
}

void DesktopShell::on_window_geometry(ShellWindow& window) {
  capture_state(window);
  if (!gtk_widget_get_visible(GTK_WIDGET(window.window))) return;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window.window, &width, &height);
  gtk_window_get_position(window.window, &x, &y);
  if (window.reported_size != std::pair{width, height}) {
    window.reported_size = std::pair{width, height};
    deliver(window, event_dispatch_script("vorlane://window-resized",
                                          fmt::format("{{\"width\":{},\"height\":{}}}", width, height)));
  }
  if (window.reported_position != std::pair{x, y}) {
    window.reported_position = std::pair{x, y};
    deliver(window, event_dispatch_script("vorlane://window-moved", fmt::format("{{\"x\":{},\"y\":{}}}", x, y)));
  }
}

void DesktopShell::capture_state(ShellWindow& window) {
  if (window.closing) return;
  std::lock_guard lock(state_mutex_);
  auto [it, fresh] = states_.try_emplace(window.config.label);
  WindowState& s = it->second;
  if (fresh) {
    s.width = window.config.width;
    s.height = window.config.height;
  }
  // The size and place to come back to are those of the normal window.
  if (!window.maximized && !window.fullscreen) {
    gtk_window_get_size(window.window, &s.width, &s.height);
    gtk_window_get_position(window.window, &s.x, &s.y);
  }
  s.maximized = window.maximized;
  s.fullscreen = window.fullscreen;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(window.window));
  s.decorated = gtk_window_get_decorated(window.window);
}

void DesktopShell::save_states() {
  WindowStates copy;
  {
    std::lock_guard lock(state_mutex_);
    if (!state_file_) return;
    copy = states_;
  }
  if (auto saved = save_window_states(*state_file_, copy); !saved) {
    std::fprintf(stderr, "[window-state] %s\n", saved.error().text().c_str());
  }
}

void DesktopShell::on_window_closing(ShellWindow& window) {
  capture_state(window);
  save_states();
}

void DesktopShell::on_window_destroyed(ShellWindow& window) {
  const std::string label = window.config.label;
  parked_replies_.drop_window(label);
  if (window.pending_leave != 0) g_source_remove(window.pending_leave);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window.view), &window);
  g_signal_handlers_disconnect_by_data(window.window, &window);
  if (auto it = windows_.find(label); it != windows_.end()) {
    // Freed once GTK has finished destroying the window.
    ShellWindow* gone = it->second.release();
    windows_.erase(it);
    g_idle_add(+[](gpointer p) -> gboolean {
      delete static_cast<ShellWindow*>(p);
      return G_SOURCE_REMOVE;
    }, gone);
  }
  if (label == kMainWindowLabel) {
    if (exit_code_ == 0) save_states();
    g_application_quit(G_APPLICATION(gtk_app(application_)));
  }
}

void DesktopShell::on_view_close_requested(ShellWindow& window) {
  if (automation_) {
    capture_state(window);
    window.closing = true;
    gtk_widget_destroy(GTK_WIDGET(window.window));
  } else {
    gtk_window_close(window.window);
  }
}

void DesktopShell::open_link_externally(const std::string& uri) {
  if (auto started = launch_detached({"xdg-open", uri}); !started) {
    std::fprintf(stderr, "打开浏览器失败: %s\n", started.error().c_str());
  }
}

void DesktopShell::end_process(int code) {
  save_states();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// --- the window host -------------------------------------------------------------------

void DesktopShell::with_window(std::string_view label, std::function<void(ShellWindow&)> fn) {
  main_->post([this, label = std::string(label), fn = std::move(fn)] {
    if (ShellWindow* w = find(label)) fn(*w);
  });
}

bool DesktopShell::has_window(std::string_view label) {
  auto found = main_->call<bool>([&] { return find(label) != nullptr; });
  return found && *found;
}

std::expected<bool, std::string> DesktopShell::is_visible(std::string_view label) {
  auto answer = main_->call<std::optional<bool>>([&]() -> std::optional<bool> {
    ShellWindow* w = find(label);
    if (w == nullptr) return std::nullopt;
    return gtk_widget_get_visible(GTK_WIDGET(w->window)) != FALSE;
  });
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) return std::unexpected("window not found");
  return **answer;
}

void DesktopShell::show(std::string_view label) {
  with_window(label, [](ShellWindow& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}
void DesktopShell::hide(std::string_view label) {
  with_window(label, [](ShellWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}
void DesktopShell::unminimize(std::string_view label) {
  with_window(label, [](ShellWindow& w) { gtk_window_deiconify(w.window); });
}
void DesktopShell::set_focus(std::string_view label) {
  with_window(label, [](ShellWindow& w) { gtk_window_present_with_time(w.window, GDK_CURRENT_TIME); });
}
void DesktopShell::set_always_on_top(std::string_view label, bool on_top) {
  with_window(label, [on_top](ShellWindow& w) { gtk_window_set_keep_above(w.window, on_top); });
}

std::expected<void, std::string> DesktopShell::create_mini_window() {
  auto created = main_->call<std::expected<void, std::string>>([this]() -> std::expected<void, std::string> {
    if (find(kMiniWindowLabel) != nullptr) return {};
    const WindowConfig config = mini_window_config();
    ShellWindow* w = create_window(config, automation_);
    if (w == nullptr) return std::unexpected("the window could not be built");
    // The ticker starts at the bottom right of the work area of the main window's monitor:
    // left to the window system it opened at the screen's top corner, over the main
    // window's title bar and its buttons.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
    ShellWindow* host = find(kMainWindowLabel);
    GdkWindow* host_window = host != nullptr ? gtk_widget_get_window(GTK_WIDGET(host->window)) : nullptr;
    GdkMonitor* monitor = host_window != nullptr ? gdk_display_get_monitor_at_window(display, host_window)
                                                 : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      constexpr int kMargin = 24;
      gtk_window_move(w->window, area.x + std::max(0, area.width - config.width - kMargin),
                      area.y + std::max(0, area.height - config.height - kMargin));
    }
    webkit_web_view_load_uri(w->view, config.url.c_str());
    return {};
  });
  if (!created) return std::unexpected(created.error());
  return *created;
}

std::expected<void, std::string> DesktopShell::launch_detached(const std::vector<std::string>& argv) {
  return spawn_detached(argv);
}

void DesktopShell::watch_single_instance() {
  if (!guard_ || guard_->listen_fd() < 0 || instance_watch_ != 0) return;
  instance_watch_ = g_unix_fd_add(
      guard_->listen_fd(), G_IO_IN,
      +[](gint, GIOCondition, gpointer self) -> gboolean {
        auto* shell = static_cast<DesktopShell*>(self);
        while (auto fd = shell->guard_->accept_peer()) {
          struct Peer {
            DesktopShell* shell;
            InstanceRequestReader reader;
          };
          g_unix_fd_add_full(
              G_PRIORITY_DEFAULT, *fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
              +[](gint peer_fd, GIOCondition, gpointer data) -> gboolean {
                auto* peer = static_cast<Peer*>(data);
                const auto progress = peer->reader.read_from(peer_fd);
                if (progress == InstanceRequestReader::Progress::Pending) return G_SOURCE_CONTINUE;
                if (progress == InstanceRequestReader::Progress::Done && peer->shell->on_second_start_) {
                  const auto request = peer->reader.request().value_or(InstanceRequest{});
                  peer->shell->on_second_start_(*peer->shell, request);
                }
                ::close(peer_fd);
                return G_SOURCE_REMOVE;
              },
              new Peer{shell, {}}, [](gpointer data) { delete static_cast<Peer*>(data); });
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

void DesktopShell::release_single_instance() {
  main_->run_and_wait([this] {
    if (instance_watch_ != 0) g_source_remove(instance_watch_);
    instance_watch_ = 0;
    if (guard_) guard_->release();
  });
}

void DesktopShell::reclaim_single_instance() {
  main_->run_and_wait([this] {
    if (guard_ && guard_->reclaim()) watch_single_instance();
  });
}

}  // namespace vorlane::shell
