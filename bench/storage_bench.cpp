// Opening a user's databases: a brand-new user (schema, the whole securities list with
// pinyin, tags, categories) and an existing one (schema check and migrations only).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ledger_bench_support.hpp"
#include "core/clock.hpp"
#include "state/app_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorlane;

void BM_OpenBrandNewUser(benchmark::State& state) {
  bench::BenchEnvironment env;
  const SecuritiesSeedSource seed = builtin_securities_seed();
  int n = 0;
  for (auto _ : state) {
    auto dbs = init_databases(xdg_known_folders(), system_clock_instance(), "new-user-" + std::to_string(n++), seed);
    if (!dbs) state.SkipWithError(dbs.error().debug_text().c_str());
    benchmark::DoNotOptimize(dbs);
  }
}
BENCHMARK(BM_OpenBrandNewUser)->Unit(benchmark::kMillisecond);

void BM_ReopenExistingUser(benchmark::State& state) {
  bench::BenchEnvironment env;
  const SecuritiesSeedSource seed = builtin_securities_seed();
  if (auto first = init_databases(xdg_known_folders(), system_clock_instance(), "existing", seed); !first) {
    state.SkipWithError(first.error().debug_text().c_str());
    return;
  }
  for (auto _ : state) {
    auto dbs = init_databases(xdg_known_folders(), system_clock_instance(), "existing", seed);
    if (!dbs) state.SkipWithError(dbs.error().debug_text().c_str());
    benchmark::DoNotOptimize(dbs);
  }
}
BENCHMARK(BM_ReopenExistingUser)->Unit(benchmark::kMillisecond);

}  // namespace
