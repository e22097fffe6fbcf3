// The tag matrix over 200,000 and 260,000 closed cycles with three tags each (more
// cycles than SQLite takes bound parameters in one statement), the time slots over
// 520,000 transactions and the tilt index over 780,000 tag links.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <optional>
#include <string>

#include "bench_database.hpp"
#include "db/pool.hpp"
#include "db/securities_schema.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/statistics/tag_matrix.hpp"
#include "services/statistics/tilt_meter.hpp"
#include "services/statistics/time_slots.hpp"

namespace {

using namespace vorlane;

// The fill computes i * 2900 in plain int: 260,000 cycles reach 754,000,000, while more than
// 740,511 would overflow a 32-bit int.
constexpr int kCycles = 260'000;
constexpr int kTags = 12;

// Fills the database row by row with values computed from the loop index, so each build holds the
// same data. The first statement that fails ends the fill and its error becomes the result of the
// lambda.
std::unique_ptr<bench::BenchDatabase> make_ledger() {
  return std::make_unique<bench::BenchDatabase>([](sqlite::Connection& c) -> Status {
    if (auto s = c.exec("INSERT INTO platforms (id, name) VALUES (1, 'A'), (2, 'B'), (3, 'C');"
                        "INSERT INTO securities (id, code, name, market, sec_type) VALUES (1, '600000', 'S', "
                        "'SH', 'STOCK')");
        !s)
      return s;
    const char* categories[] = {"STRATEGY", "PSYCHOLOGY", "BUY_LOGIC"};
    for (int t = 1; t <= kTags; ++t) {
      if (auto s = ledger_sql::run_bound(
              c, "INSERT INTO tags (id, name, category) VALUES (?, ?, ?)", std::int64_t{t},
              fmt::format("基准{}{}", t % 4 == 0 ? "冲动" : "纪律", t), categories[t % 3]);
          !s)
        return s;
    }
    // The three statements are prepared once and reused for every row, so each run is followed by
    // a reset before new values are bound.
    auto cycle = c.prepare(
        "INSERT INTO trade_cycles (id, security_id, platform_id, status, start_date, end_date, net_profit) "
        "VALUES (?, 1, ?, 'CLOSED', ?, ?, ?)");
    auto txn = c.prepare(
        "INSERT INTO transactions (id, platform_id, security_id, cycle_id, txn_date, txn_type, price, "
        "quantity, "
        "amount) VALUES (?, ?, 1, ?, ?, ?, '10', 100, '1000')");
    auto link = c.prepare("INSERT INTO transaction_tags (transaction_id, tag_id) VALUES (?, ?)");
    if (!cycle || !txn || !link) return fail(AppError::db("prepare"));
    for (int i = 1; i <= kCycles; ++i) {
      // Spreads the cycles evenly over days 0 to 2900 of a calendar with 28-day months and 336-day
      // years, so every date is valid. Cycle 130,000 falls on day 1450, which becomes 2021-04-23;
      // the last one falls on 2025-08-17.
      const int day = i * 2900 / kCycles;
      const std::string date =
          fmt::format("{:04}-{:02}-{:02}", 2017 + day / 336, day / 28 % 12 + 1, day % 28 + 1);
      const std::int64_t platform = 1 + i % 3;
      // Every third cycle is a loss, and all of these sit on platform 1: cycle 1203 gets -303.03,
      // cycle 1234 gets 334.34.
      if (auto s = ledger_sql::bind_all(*cycle, std::int64_t{i}, platform, date, date,
                                        fmt::format("{}{}.{:02}", i % 3 == 0 ? "-" : "", i % 900, i % 100));
          !s)
        return s;
      if (auto s = cycle->run(); !s) return s;
      if (auto s = cycle->reset(); !s) return s;
      for (int k = 0; k < 2; ++k) {
        // Cycle i owns ids 2i (the buy) and 2i + 1 (the sell), so ids never collide and the tag
        // links below can find the buy without a lookup.
        const std::int64_t id = 2 * std::int64_t{i} + k;
        if (auto s =
                ledger_sql::bind_all(*txn, id, platform, std::int64_t{i},
                                     fmt::format("{} {:02}:{:02}:00", date, 9 + (i + k) % 7, (i * 7) % 60),
                                     k == 0 ? "BUY" : "SELL");
            !s)
          return s;
        if (auto s = txn->run(); !s) return s;
        if (auto s = txn->reset(); !s) return s;
      }
      // Steps of 5 modulo 12 give three different tags, one from each category: cycle 1 gets tags
      // 2, 7 and 12. With kTags at 5 or 10, a cycle would be linked to the same tag twice.
      for (int t = 0; t < 3; ++t) {
        if (auto s = ledger_sql::bind_all(*link, 2 * std::int64_t{i}, std::int64_t{1 + (i + t * 5) % kTags});
            !s)
          return s;
        if (auto s = link->run(); !s) return s;
        if (auto s = link->reset(); !s) return s;
      }
    }
    return {};
  });
}

// Built on the first call and then shared. Each benchmark calls this before its loop, so the build
// stays out of the timings.
bench::BenchDatabase& ledger() {
  static const auto l = make_ledger();
  return *l;
}

// Argument: 0 every cycle (260,000), 1 up to the end of 2023 (about 200,000).
void BM_TagMatrix(benchmark::State& state) {
  if (!ledger().ok()) return state.SkipWithError("ledger not built");
  std::optional<AnalysisQuery> query;
  // Start and end dates are equal in each cycle, so the cutoff splits none; it keeps cycles 1 to
  // 210,868.
  if (state.range(0) == 1) query = AnalysisQuery{std::nullopt, std::nullopt, "2023-12-31"};
  for (auto _ : state) {
    auto report = compute_tag_matrix(ledger().pool(), query, std::nullopt);
    if (!report) return state.SkipWithError("tag matrix failed");
    benchmark::DoNotOptimize(report->summary.total_tagged_trades);
    state.counters["tagged_cycles"] = static_cast<double>(report->summary.total_tagged_trades);
  }
}
// Wall time also counts work done off the calling thread.
BENCHMARK(BM_TagMatrix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TimeSlots(benchmark::State& state) {
  if (!ledger().ok()) return state.SkipWithError("ledger not built");
  for (auto _ : state) {
    auto report = analyse_trading_time_slots(ledger().pool(), std::nullopt);
    if (!report) return state.SkipWithError("time slots failed");
    benchmark::DoNotOptimize(report->slots);
  }
}
BENCHMARK(BM_TimeSlots)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TiltIndex(benchmark::State& state) {
  if (!ledger().ok()) return state.SkipWithError("ledger not built");
  for (auto _ : state) {
    // The date is asked for inside the loop, so that call is timed too.
    auto report = compute_tilt_index(ledger().pool(), std::nullopt, local_today());
    if (!report) return state.SkipWithError("tilt index failed");
    benchmark::DoNotOptimize(report->score);
  }
}
BENCHMARK(BM_TiltIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
