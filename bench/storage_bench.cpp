// Opening a user's databases: a brand-new user (schema, the whole securities list with
// pinyin, tags, categories) and an existing one (schema check and migrations only).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/clock.hpp"
#include "state/app_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorlane;

// Every folder of the benchmark lies in one temporary folder, never a real user's.
class BenchEnvironment {
 public:
  BenchEnvironment() {
    std::string pattern = (fs::temp_directory_path() / "vorlane-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    for (const char* name : {"home", "data", "config", "runtime"}) fs::create_directories(root_ / name);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
  }
  ~BenchEnvironment() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  fs::path root_;
};

void BM_OpenBrandNewUser(benchmark::State& state) {
  BenchEnvironment env;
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
  BenchEnvironment env;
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
