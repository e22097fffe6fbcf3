// The ten closed-cycle statistics over 10,000 and 100,000 closed cycles of four
// transactions each (3 accounts, 500 securities with industries), each with no filter,
// one account and one month, and the ten started together on the worker pool.
// Repetitions give the median and the 95th percentile; peak_rss_mb is the process's
// peak resident set over the benchmark (the kernel's mark is reset before it).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_database.hpp"
#include "core/worker_pool.hpp"
#include "db/pool.hpp"
#include "db/securities_schema.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/statistics/breakdowns.hpp"
#include "services/statistics/closed_cycles.hpp"
#include "services/statistics/contributions.hpp"
#include "services/statistics/outcome_summary.hpp"
#include "services/statistics/review_candidates.hpp"

namespace {

using namespace vorlane;

// Measures loading a set of closed cycles from a generated ledger together with one analysis of
// that set. Each benchmark takes its ledger from a map keyed by size, so the fill is paid once per
// size and before the timed loop starts. The analyses sit in one shared list, picked by index when
// run singly and walked in full when run together. The peak memory mark is reset once the ledger
// is ready and read after the loop, and that order decides what the counter covers. A failed fill,
// load or analysis ends the benchmark with an error instead of a time.
constexpr int kPlatforms = 3;
constexpr int kSecurities = 500;

using Analysis = std::function<bool(const ClosedCycleSet&)>;
template <class F>
Analysis analysis(F f) {
  // The analyses return different types; the cast reduces each result to whether it succeeded, so
  // one list can hold them, and the result is destroyed inside the timed call.
  return [f](const ClosedCycleSet& s) { return static_cast<bool>(f(s)); };
}

const std::vector<std::pair<const char*, Analysis>>& analyses() {
  // The position in this list is the second benchmark argument. command_args counts it from 0 to
  // 9, so a new entry needs that bound raised too, while the concurrent benchmark takes its count
  // from size().
  static const std::vector<std::pair<const char*, Analysis>> list = {
      {"outcome_summary", analysis(summarize_trade_outcomes)},
      {"review_candidates",
       analysis([](const ClosedCycleSet& s) { return select_candidate_cycles(s.cycles); })},
      {"platform_contribution", analysis(platform_contributions)},
      {"security_contribution", analysis(security_contributions)},
      {"industry_contribution", analysis(industry_contributions)},
      {"holding_days", analysis(analyse_holding_days)},
      {"weekdays", analysis(analyse_weekdays)},
      {"trade_frequency", analysis(analyse_trade_frequency)},
      {"loss_streaks", analysis(analyse_loss_streaks)},
      {"return_distribution", analysis(distribute_returns)},
  };
  return list;
}

// One securities.db per size, filled once for the run.
// One ledger per size, filled once for the run.
std::unique_ptr<bench::BenchDatabase> make_ledger(int cycles) {
  return std::make_unique<bench::BenchDatabase>([cycles](sqlite::Connection& c) -> Status {
    // Ids are written explicitly from 1, because the cycles below compute their platform and
    // security ids instead of reading them back.
    for (int p = 1; p <= kPlatforms; ++p) {
      if (auto s = ledger_sql::run_bound(c, "INSERT INTO platforms (id, name) VALUES (?, ?)", std::int64_t{p},
                                         fmt::format("账户{}", p));
          !s)
        return s;
    }
    for (int i = 1; i <= kSecurities; ++i) {
      // Security 41 gets code 600041 and industry 41 % 40 = 1, so 40 industries share the 500
      // securities, 12 or 13 to each.
      if (auto s = ledger_sql::run_bound(
              c,
              "INSERT INTO securities (id, code, name, market, sec_type, industry) VALUES (?, ?, ?, 'SH', "
              "'STOCK', ?)",
              std::int64_t{i}, fmt::format("{:06}", 600000 + i), fmt::format("证券{}", i),
              fmt::format("行业{}", i % 40));
          !s)
        return s;
    }
    auto cycle = c.prepare(
        "INSERT INTO trade_cycles (id, security_id, platform_id, status, start_date, end_date, net_profit, "
        "return_rate, holding_days) VALUES (?, ?, ?, 'CLOSED', ?, ?, ?, ?, ?)");
    auto txn = c.prepare(
        "INSERT INTO transactions (platform_id, security_id, cycle_id, txn_date, txn_type, price, quantity, "
        "amount, fee_total, fee_tax) VALUES (?, ?, ?, ?, ?, '10.00', 100, '1000.00', ?, ?)");
    if (!cycle || !txn) return fail(AppError::db("prepare"));
    for (int i = 1; i <= cycles; ++i) {
      // About eight years of closes, a few dozen a day.
      const int day = i * 2900 / cycles;
      // A year here is 12 months of 28 days, 336 in all, so each date is valid without calendar
      // arithmetic. Day 1064 gives 2017 + 3 = 2020, month 38 % 12 + 1 = 3 and day 1, that is
      // 2020-03-01.
      const std::string close =
          fmt::format("{:04}-{:02}-{:02}", 2017 + day / 336, day / 28 % 12 + 1, day % 28 + 1);
      // 3 and 500 share no factor, so the cycles pass through all 1,500 pairs of platform and
      // security before one repeats.
      const std::int64_t platform = 1 + i % kPlatforms;
      const std::int64_t security = 1 + i % kSecurities;
      // Multiples of three carry the minus sign, here and in the rate, so the two agree: cycle 3
      // gets -111.03 and -0.0039. Those are also the cycles of platform 1.
      const std::string net = fmt::format("{}{}.{:02}", i % 3 == 0 ? "-" : "", i * 37 % 5000, i % 100);
      const std::string rate = fmt::format("{}0.{:04}", i % 3 == 0 ? "-" : "", i * 13 % 3000);
      if (auto s = ledger_sql::bind_all(*cycle, std::int64_t{i}, security, platform, close, close, net, rate,
                                        std::int64_t{1 + i % 90});
          !s)
        return s;
      if (auto s = cycle->run(); !s) return s;
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
      // run is followed by a reset before the next round binds.
      if (auto s = cycle->reset(); !s) return s;
      const char* types[] = {"BUY", "BUY", "SELL", "SELL"};
      for (const char* type : types) {
        // The first letter is enough to tell SELL from BUY; a sale carries the tax of 1.00 inside
        // its fee total of 6.00.
        const bool sell = type[0] == 'S';
        if (auto s = ledger_sql::bind_all(*txn, platform, security, std::int64_t{i}, close + " 10:00:00",
                                          type, sell ? "6.00" : "5.00", sell ? "1.00" : "0");
            !s)
          return s;
        if (auto s = txn->run(); !s) return s;
        if (auto s = txn->reset(); !s) return s;
      }
    }
    return {};
  });
}

bench::BenchDatabase& ledger(int cycles) {
  static std::map<int, std::unique_ptr<bench::BenchDatabase>> ledgers;
  auto& l = ledgers[cycles];
  // Only a missing entry is built. A ledger whose fill failed stays in the map with ok() false, so
  // later benchmarks of that size are skipped without another attempt.
  if (!l) l = make_ledger(cycles);
  return *l;
}

std::optional<AnalysisQuery> query_of(int filter) {
  switch (filter) {
    case 1:
      return AnalysisQuery{2, std::nullopt, std::nullopt};
    case 2:
      // Both dates of a cycle are its close date, so this month holds 97 of the 10,000 cycles or
      // 966 of the 100,000.
      return AnalysisQuery{std::nullopt, "2020-03-01", "2020-03-31"};
    default:
      return std::nullopt;
  }
}

void reset_peak_rss() {
  // On Linux, writing 5 here sets the peak resident mark back to the current size. The temporary
  // stream is flushed and closed at the end of this statement, so the reset is done before the
  // caller goes on.
  std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The value follows the six characters of the label, in kB; strtod skips the blanks and stops
    // at the unit, so 20480 kB gives 20.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// Arguments: cycles, analysis index, filter (0 none, 1 one account, 2 one month).
void BM_ClosedCycleCommand(benchmark::State& state) {
  bench::BenchDatabase& l = ledger(static_cast<int>(state.range(0)));
  if (!l.ok()) {
    state.SkipWithError("ledger not built");
    return;
  }
  const auto& [name, analyse] = analyses()[static_cast<std::size_t>(state.range(1))];
  const auto query = query_of(static_cast<int>(state.range(2)));
  state.SetLabel(fmt::format("{} {}", name,
                             state.range(2) == 0   ? "all"
                             : state.range(2) == 1 ? "account"
                                                   : "month"));
  reset_peak_rss();
  std::size_t loaded = 0;
  for (auto _ : state) {
    // The set is loaded afresh in each iteration, so the time covers the database read as well as
    // the analysis.
    auto set = load_closed_cycles(l.pool(), query);
    if (!set || !analyse(*set)) {
      state.SkipWithError("command failed");
      return;
    }
    loaded = set->cycles.size();
  }
  state.counters["cycles_loaded"] = static_cast<double>(loaded);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

// The ten commands with no filter started at once on the worker pool; one iteration
// ends when the last has answered.
void BM_ClosedCycleCommandsTogether(benchmark::State& state) {
  bench::BenchDatabase& l = ledger(static_cast<int>(state.range(0)));
  if (!l.ok()) {
    state.SkipWithError("ledger not built");
    return;
  }
  WorkerPool workers(4, 64);
  reset_peak_rss();
  for (auto _ : state) {
    std::latch done(static_cast<std::ptrdiff_t>(analyses().size()));
    std::atomic<int> failed{0};
    for (const auto& entry : analyses()) {
      // The tasks refer to this iteration's latch and counter, which stay alive because wait()
      // below returns only after the last count_down. The analysis is bound to the element of the
      // static list, not to the loop variable.
      workers.submit([&, &analyse = entry.second] {
        auto set = load_closed_cycles(l.pool(), std::nullopt);
        // A failure is counted before the latch is counted down, so the check after wait() sees
        // it.
        if (!set || !analyse(*set)) ++failed;
        done.count_down();
      });
    }
    done.wait();
    if (failed != 0) {
      state.SkipWithError("command failed");
      return;
    }
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

double percentile(const std::vector<double>& v, double p) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  // Rounds to the nearest rank and needs at least one value. With ten repetitions p50 is 0.5 * 9 +
  // 0.5 = 5, the sixth smallest, and p95 is 9.05, cut to index 9, the largest.
  const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(s.size() - 1) + 0.5);
  return s[std::min(i, s.size() - 1)];
}

void command_args(benchmark::internal::Benchmark* b) {
  for (int cycles : {10'000, 100'000}) {
    for (int a = 0; a < 10; ++a) {
      for (int filter = 0; filter < 3; ++filter) b->Args({cycles, a, filter});
    }
  }
}

void timed_with_percentiles(benchmark::internal::Benchmark* b) {
  // Wall time is needed because the concurrent benchmark does its work on other threads, whose
  // processor time the calling thread would not show.
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(10)
      ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.5); })
      ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); })
      ->ReportAggregatesOnly(true);
}

void pool_args(benchmark::internal::Benchmark* b) {
  b->Arg(10'000)->Arg(100'000);
}

BENCHMARK(BM_ClosedCycleCommand)->Apply(command_args)->Apply(timed_with_percentiles);
BENCHMARK(BM_ClosedCycleCommandsTogether)->Apply(pool_args)->Apply(timed_with_percentiles);

}  // namespace
