// The securities-list write of a full snapshot (7,000 items) against 7,000 stored rows,
// once with every row unchanged and once with every row changed, and the merge of the
// exchange lists (12,000 candidates, a third of them repeated codes).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json_codec.hpp"
#include "db/securities_db.hpp"
#include "services/security_sync/sync.hpp"

namespace {

using namespace vorlane;

class CountingSink final : public EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view, std::string) override {
    ++count;
    return {};
  }
  std::size_t count = 0;
};

// Two lists of the same size differ in name alone, since code, type and market depend only on i.
// For i = 100 the row is 600100, 证券银行3 plus the suffix, Fund, SZ: 100 % 97 is 3, 100 % 5 is 0 and
// 100 is even.
std::vector<SecurityCandidate> snapshot(int size, std::string_view name_suffix) {
  std::vector<SecurityCandidate> list;
  for (int i = 0; i < size; ++i) {
    list.push_back({fmt::format("{:06}", 600000 + i), fmt::format("证券银行{}{}", i % 97, name_suffix), "C 制造业",
                    i % 5 == 0 ? SecurityType::Fund : SecurityType::Stock, i % 2 ? Market::SH : Market::SZ});
  }
  return list;
}

struct Database {
  Database() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    pool.emplace(*DbPool::open(dir / "securities.db"));
    (void)migrate_securities_db(*pool, system_clock_instance(), SecuritiesSeedSource{});
  }
  ~Database() {
    // Drops the pool before its folder goes; as a member it would otherwise outlive this body.
    pool.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::optional<DbPool> pool;
};

void sync_snapshot(benchmark::State& state, bool change_every_row) {
  Database db;
  CountingSink sink;
  SyncRun run;
  run.events = &sink;
  const auto settings = default_system_settings();
  (void)write_securities_list(run, *db.pool, snapshot(7000, "甲"), settings);
  const auto same = snapshot(7000, "甲");
  const auto other = snapshot(7000, "乙");
  bool flip = false;
  std::size_t events = 0;
  for (auto _ : state) {
    // Turns true on the first pass, so 乙 names meet the stored 甲 names, then 甲 meets 乙, and so on;
    // the same list twice running would leave the second write nothing to change.
    flip = !flip;
    // Zeroed on each pass, so the counter shows the last write's events and not a sum.
    sink.count = 0;
    auto summary = write_securities_list(run, *db.pool, change_every_row ? (flip ? other : same) : same, settings);
    benchmark::DoNotOptimize(summary);
    events = sink.count;
  }
  state.counters["events"] = static_cast<double>(events);
}

void BM_SyncSnapshot7000Unchanged(benchmark::State& state) { sync_snapshot(state, false); }
void BM_SyncSnapshot7000AllChanged(benchmark::State& state) { sync_snapshot(state, true); }
BENCHMARK(BM_SyncSnapshot7000Unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncSnapshot7000AllChanged)->Unit(benchmark::kMillisecond);

void BM_MergeSecuritySources12000(benchmark::State& state) {
  std::vector<SecurityCandidate> gathered;
  for (int i = 0; i < 12000; ++i) {
    // 7919 shares no factor with 8000, so i from 0 to 7999 gives each of 8,000 codes once, in
    // scattered order (300000, 307919, 307838), and the last 4,000 entries repeat codes already
    // there.
    gathered.push_back({fmt::format("{:06}", 300000 + (i * 7919) % 8000), "名", std::nullopt, SecurityType::Stock,
                        Market::SZ});
  }
  for (auto _ : state) {
    // The merge changes the list it is given, so each pass starts from a new copy, whose cost is
    // part of the time.
    auto list = gathered;
    merge_security_sources(list);
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_MergeSecuritySources12000)->Unit(benchmark::kMicrosecond);

}  // namespace
