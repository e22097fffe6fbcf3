// The two lists the accounts-and-funds page loads on every reload, through the
// dispatcher (decoding, the query, the reply text): 10 accounts and 5,000 fund flows.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "bench_app.hpp"
#include "cmd/fund/fund_flow_commands.hpp"
#include "cmd/trade/platform_commands.hpp"
#include "services/ledger/fund_flows.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace {

using namespace vorlane;

// Ten accounts share the 5,000 flows evenly, since flow i goes to account 1 + i % 10: 500 flows
// each.
constexpr int kPlatforms = 10;
constexpr int kFlows = 5'000;
constexpr const char* kTypes[] = {"DEPOSIT", "WITHDRAW", "INTEREST", "DIVIDEND", "TAX", "OTHERINCOME", "OTHEREXPENSE"};  // as stored

struct FundsPage : bench::BenchApp {
  FundsPage() {
    // The fill below dereferences state, so an error already set by the base ends the setup here
    // and stays as the one reported.
    if (!error.empty()) return;
    // All 5,010 inserts run in one transaction, which spares the fill a commit for each row.
    auto filled = state->securities_pool().transaction([](sqlite::Connection& c) -> Status {
      for (int p = 1; p <= kPlatforms; ++p) {
        if (auto s = ledger_sql::run_bound(c, "INSERT INTO platforms (name, balance) VALUES (?, '100000')",
                                           fmt::format("账户{}", p));
            !s) {
          return s;
        }
      }
      // The account's id is looked up by name in the same statement, so the name is bound last; a
      // name matching no account would insert nothing and raise no error.
      auto insert = c.prepare(
          "INSERT INTO platform_fund_flows (platform_id, flow_type, amount, occurred_at, created_at, note) "
          "SELECT id, ?, ?, ?, ?, ? FROM platforms WHERE name = ?");
      if (!insert) return fail(std::move(insert.error()));
      // Days stop at 28, so each date exists in its month. Flow 4999 falls on 2024-12-16 16:19:00.
      for (int i = 0; i < kFlows; ++i) {
        // About three years of flows spread over the accounts, one in five with a note.
        const std::string at = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:00", 2022 + i / 1700, i / 140 % 12 + 1,
                                           i % 28 + 1, 9 + i % 8, i % 60);
        // Flow 1234 is "434.34" on account 5. Notes go to multiples of five, so they land only on
        // accounts 1 and 6.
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
    serve(register_platform_commands, register_fund_flow_commands);
  }
};

// Built on the first call and shared by both benchmarks; as an argument it is complete before
// time_command starts.
FundsPage& page() {
  static FundsPage p;
  return p;
}

void BM_GetPlatformsTenAccounts(benchmark::State& state) { bench::time_command(state, page(), "get_platforms"); }
// Wall time is measured because the benchmark thread's CPU time would miss work done on another
// thread.
BENCHMARK(BM_GetPlatformsTenAccounts)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetPlatformFundFlowsFiveThousand(benchmark::State& state) { bench::time_command(state, page(), "get_platform_fund_flows"); }
BENCHMARK(BM_GetPlatformFundFlowsFiveThousand)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
