// The desktop shell: a GTK application whose windows each host one WebKit view of the
// app's embedded pages. It serves the embedded files under vorlane://app/, carries the
// page bridge (application commands, events, window actions, dialogs, the secret store),
// keeps the window state, and guards the single instance.
//
// Configured in the order the program starts (see main/app_main.cpp), then run(); every
// GTK and WebKit call happens on the thread that calls run(). The WindowHost and
// EventSink sides may be used from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app_context/app_context.hpp"
#include "app_context/bridge_router.hpp"
#include "app_context/parked_replies.hpp"
#include "app_context/single_instance.hpp"
#include "app_context/web_rendering.hpp"
#include "app_context/window_state.hpp"
#include "cmd/dispatcher.hpp"
#include "cmd/system/window_host.hpp"
#include "services/journal/journal_images.hpp"
#include "services/mod/events.hpp"
#include "services/system/secret_store.hpp"
#include "shell/account_bridge.hpp"
#include "shell/main_thread.hpp"

namespace vorlane::shell {

struct ShellWindow;

class DesktopShell final : public WindowHost, public EventSink {
 public:
  using KeyFunction = std::function<SecretKeyBytes(std::string_view password)>;
  using SecondInstanceCallback = std::function<void(WindowHost&, const InstanceRequest&)>;
  using CommandHandler = std::function<void(CommandMessage)>;
  // Runs once on the window thread after "main" exists and before any command is
  // served; an error ends the start with exit code 1.
  using SetupStep = std::function<std::expected<void, std::string>()>;
  // The journal image the page asks for at an asset://localhost/journal_images/ address,
  // or none (404). Called on the window thread.
  using JournalImageSource = std::function<std::optional<JournalImageFile>(std::string_view uri)>;

  // Draws this process's invoke key.
  DesktopShell();
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  void use_secret_store(KeyFunction derive_key);
  void use_window_state(std::string file_name, unsigned flags);
  void use_native_dialogs();
  void use_single_instance(SecondInstanceCallback on_second_start);
  // How every window's web view paints (see web_rendering.hpp); the web view's own choice
  // unless told.
  void use_web_rendering(WebRendering rendering) { rendering_ = rendering; }
  WebRendering web_rendering() const { return rendering_; }
  void set_command_handler(CommandHandler handler);
  void set_setup_step(SetupStep setup);
  // Shows a problem the start went on despite in a native dialog over "main" (the
  // caller also writes it to standard error). For the setup step.
  void show_startup_notice(const std::string& text);
  void set_journal_image_source(JournalImageSource source);
  // What the page shows as a standing notice about the ledger's storage (open for reading
  // only for lack of room), read when the page asks; none when all is well.
  using StorageNoticeSource = std::function<std::optional<std::string>()>;
  void set_storage_notice_source(StorageNoticeSource source);

  // Runs until the last window has closed. The value is the exit code; the error says
  // why the shell could not be built or started.
  std::expected<int, std::string> run(const AppContext& context);

  // Saves the window state and ends the process at once.
  [[noreturn]] void end_process(int code);

  // WindowHost
  bool has_window(std::string_view label) override;
  std::expected<bool, std::string> is_visible(std::string_view label) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void set_focus(std::string_view label) override;
  void set_always_on_top(std::string_view label, bool on_top) override;
  std::expected<void, std::string> create_mini_window() override;
  std::expected<void, std::string> launch_detached(const std::vector<std::string>& argv) override;
  void release_single_instance() override;
  void reclaim_single_instance() override;

  // EventSink: to every window, queued per window until its page is ready.
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override;

  // Used by the window and web-view callbacks (window thread only).
  void on_bridge_message(ShellWindow& window, std::string_view text, BridgeRespond respond);
  void on_page_loading(ShellWindow& window);
  void on_window_geometry(ShellWindow& window);
  void on_window_closing(ShellWindow& window);
  void on_window_destroyed(ShellWindow& window);
  void on_drag_event(ShellWindow& window, std::string payload_json);
  void on_view_close_requested(ShellWindow& window);
  bool automation() const { return automation_; }
  const std::string& invoke_key() const { return router_.invoke_key(); }
  void open_link_externally(const std::string& uri);
  // Keeps a large reply for the window's page to read once (see parked_replies.hpp);
  // its address.
  std::string park_reply(std::string_view window_label, std::string body) {
    return parked_replies_.park(window_label, std::move(body));
  }
  // Serves vorlane://app/.reply/<id> to the page of the window it was parked for.
  void serve_parked_reply(void* request);  // WebKitURISchemeRequest*
  // Serves a page's message posted to vorlane://app/.call; the response is its reply.
  void serve_bridge_call(void* request);  // WebKitURISchemeRequest*

 private:
  void activate();
  void register_operations();
  ShellWindow* create_window(const WindowConfig& config, bool controlled_by_automation);
  ShellWindow* find(std::string_view label);
  void deliver(ShellWindow& window, const std::string& script);
  void with_window(std::string_view label, std::function<void(ShellWindow&)> fn);
  void capture_state(ShellWindow& window);
  void save_states();
  void watch_single_instance();
  void apply_main_icon();
  std::expected<std::filesystem::path, std::string> window_state_path() const;

  const AppContext* context_ = nullptr;
  std::unique_ptr<MainThread> main_;
  BridgeRouter router_;
  std::unique_ptr<AccountBridge> accounts_;
  bool automation_ = false;
  WebRendering rendering_ = WebRendering::Gpu;

  KeyFunction derive_key_;
  std::string window_state_file_;
  unsigned window_state_flags_ = 0;
  bool native_dialogs_ = false;
  SecondInstanceCallback on_second_start_;
  CommandHandler command_handler_;
  SetupStep setup_;
  JournalImageSource journal_images_;
  StorageNoticeSource storage_notice_;

  void* application_ = nullptr;  // GtkApplication*
  void* web_context_ = nullptr;  // WebKitWebContext*
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  ParkedReplies parked_replies_;
  std::optional<RgbaImage> main_icon_;
  // Draws the large window icon off the window thread, which it would hold up for a
  // few hundred milliseconds before the first page is served.
  std::jthread icon_painter_;
  bool serving_ = false;
  int exit_code_ = 0;

  std::mutex state_mutex_;  // the states are saved from worker threads at exit
  WindowStates states_;
  std::optional<std::filesystem::path> state_file_;

  std::optional<SingleInstanceGuard> guard_;
  unsigned instance_watch_ = 0;

  std::map<std::string, std::string, std::less<>> store_handles_;  // snapshot path -> handle
  std::map<std::string, SecretStore, std::less<>> stores_;         // handle -> store
};

}  // namespace vorlane::shell
