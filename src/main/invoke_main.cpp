// vorlane-invoke [--parallel]: the headless runner (see main/headless_runner.hpp).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "cmd/backup/backup_commands.hpp"
#include "cmd/market/catch_up.hpp"
#include "cmd/market/market_commands.hpp"
#include "core/worker_pool.hpp"
#include "main/headless_runner.hpp"
#include "main/register_commands.hpp"
#include "main/setup.hpp"
#include "services/updater/update_download.hpp"

int main(int argc, char** argv) {
  using namespace vorlane;
  RequestOrder order = RequestOrder::Sequential;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--parallel") {
      order = RequestOrder::Parallel;
    } else {
      std::fprintf(stderr, "usage: vorlane-invoke [--parallel] < requests\n");
      return 2;
    }
  }
  LineWriter writer(stdout);
  LinePrintingEventSink events(writer);
  AppHandle app;
  app.events = &events;
  app.update_public_key = build_update_public_key();
  PendingRequests pending;
  app.exit_process = [&pending](int code) { end_after_pending_replies(pending, code); };

  CommandTable table;
  register_all_commands(table);

  // The same setup step as the application's, before any request is read: the default
  // user's databases, then the pending clean-up of an old data root.
  // The runner's clock may start at a pinned instant and run on from there, so a script
  // can replay a day after its close.
  std::optional<RunningClock> pinned;
  if (const char* now = std::getenv("VORLANE_INVOKE_NOW"); now != nullptr && *now != '\0') {
    auto start = parse_rfc3339_instant(now);
    if (!start) {
      log_line_to_stderr(fmt::format("VORLANE_INVOKE_NOW 不是带时区的时间: {}", now));
      return 2;
    }
    pinned.emplace(*start);
    app.clock = &*pinned;
  }

  SetupOptions setup;
  setup.start_catch_up = start_startup_catch_up;
  auto state = setup_app(app, setup);
  if (!state) {
    log_line_to_stderr(fmt::format("应用初始化失败: {} ({})", state.error().text(), state.error().debug_text()));
    return 1;
  }

  // Declared after the state, so every task has finished before the state goes.
  WorkerPool pool;
  Dispatcher dispatcher(table, pool, CommandContext{&app, state->get()});
  // Read in blocks rather than a character at a time through C's stdin: nothing else of
  // the program reads standard input, and the output goes through the C stream alone.
  std::ios::sync_with_stdio(false);
  run_request_lines(std::cin, dispatcher, writer, pending, order);
  stop_backup_schedule_at_exit(**state);
  stop_price_polling_at_exit(**state);
  return 0;
}
