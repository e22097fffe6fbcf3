// The cost of one command's road through the dispatcher: recognition, a task on the
// worker pool, argument decoding, the body, the reply text.
#include <benchmark/benchmark.h>

#include <future>

#include "cmd/dispatcher.hpp"

namespace vorlane {
namespace {

void BM_DispatcherRoundTrip(benchmark::State& state) {
  NullEventSink events;
  AppHandle app;
  app.events = &events;
  CommandTable table;
  table.add("get_tags", arg<std::optional<std::string>>("category"),
            [](CommandContext&, std::optional<std::string> category) { return category.value_or(""); });
  WorkerPool pool(4);
  Dispatcher dispatcher(table, pool, CommandContext{&app, nullptr});
  const Json args = Json::parse(R"({"category":"STRATEGY"})");
  for (auto _ : state) {
    std::promise<Reply> done;
    auto future = done.get_future();
    dispatcher.dispatch_or_reject(
        CommandMessage{"get_tags", Payload{args}, [&done](Reply r) { done.set_value(std::move(r)); }});
    benchmark::DoNotOptimize(future.get());
  }
}
BENCHMARK(BM_DispatcherRoundTrip)->UseRealTime();

void BM_RecogniseUnknownName(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(find_command_spec("get_daily_pnl_multi_account_breakdowx"));
}
BENCHMARK(BM_RecogniseUnknownName);

}  // namespace
}  // namespace vorlane
