// vorlane-invoke: the headless runner (see main/headless_runner.hpp).
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/worker_pool.hpp"
#include "main/headless_runner.hpp"
#include "main/register_commands.hpp"

int main() {
  using namespace vorlane;
  LineWriter writer(stdout);
  LinePrintingEventSink events(writer);
  AppHandle app;
  app.events = &events;
  app.exit_process = [](int code) {
    std::fflush(stdout);
    std::_Exit(code);
  };

  CommandTable table;
  register_all_commands(table);
  WorkerPool pool;
  Dispatcher dispatcher(table, pool, CommandContext{&app, nullptr});
  run_request_lines(std::cin, dispatcher, writer);
  return 0;
}
