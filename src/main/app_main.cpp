// vorlane: the desktop application. Start-up, in this order:
//   0. choose how the web view paints (on the processor where the machine has no GPU),
//      before any thread exists;
//   1. create the shell (it draws this process's invoke key);
//   2-5. register its plug-ins: the encrypted secret store with derive_secret_store_key,
//        the window state (".window-state.json", all six flags), the native dialogs,
//        the single-instance guard with focus_existing_window;
//   6. hand it the command dispatcher and the setup step;
//   7. build the application context on a thread of its own with an 8 MiB stack
//      (exit code 101 when that fails);
//   8. run the shell: it creates "main", runs the setup step (a failure ends the start
//      with exit code 1), sets the window icon and serves commands until "main" closes.
// The program reads no arguments.
#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <sodium.h>

#include "app_context/app_context.hpp"
#include "app_context/web_memory.hpp"
#include "app_context/web_rendering.hpp"
#include "app_context/window_state.hpp"
#include "cmd/backup/backup_commands.hpp"
#include "cmd/market/catch_up.hpp"
#include "cmd/market/market_commands.hpp"
#include "cmd/dispatcher.hpp"
#include "cmd/journal/journal_commands.hpp"
#include "cmd/system/window_host.hpp"
#include "core/worker_pool.hpp"
#include "main/headless_runner.hpp"
#include "main/register_commands.hpp"
#include "main/setup.hpp"
#include "services/updater/update_download.hpp"
#include "services/system/secret_store.hpp"
#include "shell/desktop_shell.hpp"

namespace {

using namespace vorlane;

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Replies of megabytes (a whole ledger, every cleared cycle) are built on the worker
// threads and freed once the page has read them. Left to itself, the allocator raises
// its mapping threshold to the largest block freed so far, so every later reply of that
// size comes from the threads' arenas, which keep it after it is freed: the window's
// process held twice its working size after a tour of the tabs. A fixed threshold keeps
// every large block in a mapping of its own, given back to the system when it is freed.
constexpr int kOwnMappingFromBytes = 256 * 1024;

// The allocator gives each thread that allocates at the same time as another an arena of
// its own, up to eight per processor: the command workers, the web view's threads and the
// backup schedule each ended up holding the freed blocks of their last large reply in one.
// Two arenas (the main one and one more) leave far less of that behind; the threads
// rarely allocate at the same moment, so they seldom wait for each other's arena.
constexpr int kArenas = 2;

// A second start of the program: bring "main" forward. Every request is best effort.
void focus_existing_window(WindowHost& windows, const InstanceRequest&) {
  if (!windows.has_window(kMainWindowLabel)) return;
  windows.show(kMainWindowLabel);
  windows.unminimize(kMainWindowLabel);
  windows.set_focus(kMainWindowLabel);
}

struct ContextJob {
  std::optional<AppContext> context;
  std::string panic;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = generate_app_context();
  } catch (const std::exception& e) {
    job->panic = e.what();
  } catch (...) {
    job->panic = "unknown failure";
  }
  return nullptr;
}

AppContext generate_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "failed to spawn the application context thread with an 8 MiB stack: %s\n",
                 std::strerror(rc));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n", job.panic.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

int main() {
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFromBytes);
  mallopt(M_ARENA_MAX, kArenas);
  const vorlane::WebRendering rendering = vorlane::choose_web_rendering();
  vorlane::plan_web_script_memory();
  vorlane::keep_gl_drivers_from_window(rendering);
  if (sodium_init() < 0) {
    std::fprintf(stderr, "the cryptography library cannot start\n");
    return 101;
  }

  shell::DesktopShell shell;                                              // 1
  shell.use_secret_store(derive_secret_store_key);                        // 2
  shell.use_window_state(std::string(kWindowStateFileName), kWindowStateAllFlags);  // 3
  shell.use_native_dialogs();                                             // 4
  shell.use_single_instance(focus_existing_window);                       // 5
  shell.use_web_rendering(rendering);

  AppHandle app;                                                          // 6
  app.events = &shell;
  app.windows = &shell;
  app.update_public_key = build_update_public_key();
  // The commands already received are answered before the process ends.
  PendingRequests pending;
  app.exit_process = [&shell, &pending](int code) {
    end_after_pending_replies(pending, code, [&shell](int c) { shell.end_process(c); });
  };
  CommandTable table;
  register_all_commands(table);
  std::unique_ptr<AppState> state;
  // Declared after the state: the pool finishes every task before the state goes.
  WorkerPool pool;
  Dispatcher dispatcher(table, pool, CommandContext{&app, nullptr});
  shell.set_command_handler([&dispatcher, &pending](CommandMessage message) {
    if (pending.stopping()) return;  // the process is ending
    dispatcher.dispatch_or_reject(counted_message(pending, std::move(message)));
  });
  shell.set_setup_step([&]() -> std::expected<void, std::string> {
    SetupOptions setup;
    setup.start_catch_up = start_startup_catch_up;
    auto built = setup_app(app, setup);
    if (!built) return std::unexpected(fmt::format("{} ({})", built.error().text(), built.error().debug_text()));
    // Already on standard error through the setup step's log.
    for (const std::string& warning : (*built)->startup_warnings) shell.show_startup_notice(warning);
    state = std::move(*built);
    dispatcher.set_state(state.get());
    return {};
  });

  shell.set_journal_image_source([&state](std::string_view uri) { return open_page_journal_image(state.get(), uri); });
  shell.set_storage_notice_source([&state]() { return state ? state->storage_notice() : std::nullopt; });

  const AppContext context = generate_context_on_own_thread();            // 7

  auto ran = shell.run(context);                                          // 8
  if (state) {
    stop_backup_schedule_at_exit(*state);
    stop_price_polling_at_exit(*state);
  }
  if (!ran) {
    std::fprintf(stderr, "vorlane-shell 应用启动失败: %s\n", ran.error().c_str());
    return 0;
  }
  return *ran;
}
