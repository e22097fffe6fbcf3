// A fresh user's managed state (its databases seeded as at a first start) behind a
// dispatcher with the command groups a page calls, so that a benchmark times a command
// the way the page sends it: recognition, a worker task, decoding, the body, the reply.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cmd/dispatcher.hpp"
#include "core/clock.hpp"
#include "ledger_bench_support.hpp"
#include "state/app_state.hpp"

namespace vorlane::bench {

// One command as a page sends it: its name and its arguments object.
struct Request {
  const char* name;
  Json args;
};

class BenchApp {
 public:
  BenchApp() {
    auto made = init_app_state(app, xdg_known_folders());
    if (!made) {
      error = made.error().debug_text();
      return;
    }
    state = std::move(*made);
  }

  // Registers the groups and starts the dispatcher; call once, after the fill.
  template <class... Register>
  void serve(Register... groups) {
    (groups(table_), ...);
    dispatcher_ = std::make_unique<Dispatcher>(table_, workers_, CommandContext{&app, state.get()});
  }

  // One command with no arguments, waited for.
  Reply call(const char* name) {
    std::promise<Reply> done;
    auto future = done.get_future();
    dispatcher_->dispatch_or_reject(
        CommandMessage{name, Payload{Json::object()}, [&done](Reply r) { done.set_value(std::move(r)); }});
    return future.get();
  }

  // The commands sent at once, as a page's parallel load sends them; the replies in order.
  std::vector<Reply> call_together(std::span<const char* const> names) {
    std::vector<Request> requests;
    for (const char* name : names) requests.push_back({name, Json::object()});
    return call_together(std::span<const Request>(requests));
  }
  std::vector<Reply> call_together(std::span<const Request> requests) {
    std::vector<std::promise<Reply>> done(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      dispatcher_->dispatch_or_reject(CommandMessage{
          requests[i].name, Payload{requests[i].args}, [&done, i](Reply r) { done[i].set_value(std::move(r)); }});
    }
    std::vector<Reply> replies;
    replies.reserve(requests.size());
    for (auto& d : done) replies.push_back(d.get_future().get());
    return replies;
  }

  BenchEnvironment env;
  NullEventSink events;
  // Saturday 10:00 at UTC+8: the market is closed, so no price is ever fetched.
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2024} / 6 / 8) + std::chrono::hours(2)};
  AppHandle app{&events, &clock, nullptr, {}};
  std::unique_ptr<AppState> state;
  std::string error;  // why the state could not be made or filled; empty when ready

 private:
  CommandTable table_;
  WorkerPool workers_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Times the commands of `app` sent at once, until the last reply, per iteration; the sum
// of the replies' sizes becomes the counter "reply_bytes". A fixture that failed, or a
// rejected call, skips the benchmark.
template <class Commands>
void time_commands(benchmark::State& state, BenchApp& app, Commands commands) {
  if (!app.error.empty()) {
    state.SkipWithError(app.error.c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto replies = app.call_together(commands);
    bytes = 0;
    for (const auto& r : replies) {
      if (!r.ok) {
        state.SkipWithError(r.json.c_str());
        return;
      }
      bytes += r.json.size();
    }
    benchmark::DoNotOptimize(replies);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

inline void time_command(benchmark::State& state, BenchApp& app, const char* name) {
  time_commands(state, app, std::span<const char* const>(&name, 1));
}

}  // namespace vorlane::bench
