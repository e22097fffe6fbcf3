// The two lists the accounts-and-funds page loads on every reload, through the
// dispatcher (decoding, the query, the reply text): 10 accounts and 5,000 fund flows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "cmd/dispatcher.hpp"
#include "cmd/fund/fund_flow_commands.hpp"
#include "cmd/trade/platform_commands.hpp"
#include "core/clock.hpp"
#include "ledger_bench_support.hpp"
#include "services/ledger/fund_flows.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "state/app_state.hpp"

namespace {

using namespace vorlane;

constexpr int kPlatforms = 10;
constexpr int kFlows = 5'000;
constexpr const char* kTypes[] = {"DEPOSIT", "WITHDRAW", "INTEREST", "DIVIDEND", "TAX", "OTHERINCOME", "OTHEREXPENSE"};  // as stored

struct FundsPage {
  bench::BenchEnvironment env;
  NullEventSink events;
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2024} / 6 / 8) + std::chrono::hours(2)};
  AppHandle app{&events, &clock, nullptr, {}};
  std::unique_ptr<AppState> state;
  CommandTable table;
  WorkerPool workers{2};
  std::unique_ptr<Dispatcher> dispatcher;
  std::string error;

  FundsPage() {
    auto made = init_app_state(app, xdg_known_folders());
    if (!made) {
      error = made.error().debug_text();
      return;
    }
    state = std::move(*made);
    auto filled = state->securities_pool().transaction([](sqlite::Connection& c) -> Status {
      for (int p = 1; p <= kPlatforms; ++p) {
        if (auto s = ledger_sql::run_bound(c, "INSERT INTO platforms (name, balance) VALUES (?, '100000')",
                                           fmt::format("账户{}", p));
            !s) {
          return s;
        }
      }
      auto insert = c.prepare(
          "INSERT INTO platform_fund_flows (platform_id, flow_type, amount, occurred_at, created_at, note) "
          "SELECT id, ?, ?, ?, ?, ? FROM platforms WHERE name = ?");
      if (!insert) return fail(std::move(insert.error()));
      for (int i = 0; i < kFlows; ++i) {
        // About three years of flows spread over the accounts, one in five with a note.
        const std::string at = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:00", 2022 + i / 1700, i / 140 % 12 + 1,
                                           i % 28 + 1, 9 + i % 8, i % 60);
        if (auto s = ledger_sql::rerun_bound(*insert, std::string(kTypes[i % 7]), fmt::format("{}.{:02}", 100 + i % 900, i % 100), at,
                                             at, i % 5 == 0 ? std::optional<std::string>("[对账平账] 备注") : std::nullopt,
                                             fmt::format("账户{}", 1 + i % kPlatforms));
            !s) {
          return s;
        }
      }
      return {};
    });
    if (!filled) {
      error = filled.error().debug_text();
      return;
    }
    // The fill must read back as the page will read it.
    if (auto listed = list_platform_fund_flows(state->securities_pool(), std::nullopt); !listed) {
      error = listed.error().debug_text();
      return;
    }
    register_platform_commands(table);
    register_fund_flow_commands(table);
    dispatcher = std::make_unique<Dispatcher>(table, workers, CommandContext{&app, state.get()});
  }

  Reply call(const char* name) {
    std::promise<Reply> done;
    auto future = done.get_future();
    dispatcher->dispatch_or_reject(
        CommandMessage{name, Payload{Json::object()}, [&done](Reply r) { done.set_value(std::move(r)); }});
    return future.get();
  }
};

FundsPage& page() {
  static FundsPage p;
  return p;
}

void run(benchmark::State& state, const char* command) {
  FundsPage& p = page();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    Reply r = p.call(command);
    if (!r.ok) {
      state.SkipWithError(r.json.c_str());
      return;
    }
    bytes = r.json.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_GetPlatformsTenAccounts(benchmark::State& state) { run(state, "get_platforms"); }
BENCHMARK(BM_GetPlatformsTenAccounts)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetPlatformFundFlowsFiveThousand(benchmark::State& state) { run(state, "get_platform_fund_flows"); }
BENCHMARK(BM_GetPlatformFundFlowsFiveThousand)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
