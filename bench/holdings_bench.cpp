// The holdings list and summary at 500 positions (open cycles of 50 transactions each,
// 10,000 fund flows, 2,500 stored closes a security, as ten years of daily prices leave),
// the check for thin quote histories every holdings read starts, and the four views of the daily P&L series over 25,000 stored rows
// (10 platforms x 2,500 days), for one platform and for all. The aim is 50 ms a read.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>

#include "bench_database.hpp"
#include "same_sql_baseline.hpp"
#include "core/clock.hpp"
#include "services/asset_series/asset_series.hpp"
#include "services/asset_series/drawdown.hpp"
#include "services/asset_series/multi_account_breakdown.hpp"
#include "services/holdings/holdings.hpp"
#include "services/holdings/holdings_summary.hpp"
#include "services/performance_metrics/performance_metrics.hpp"
#include "services/quote_history/kline_history.hpp"

namespace vorlane {
namespace {

// These multiply out to 500 securities, 25,000 transactions, 1,250,000 stored closes and 25,000
// daily P&L rows, so a small change to one of them can alter the fill time a good deal.
constexpr int kPlatforms = 10;
constexpr int kPositionsPerPlatform = 50;
constexpr int kTradesPerCycle = 50;
constexpr int kFlows = 10'000;
constexpr int kDays = 2'500;
constexpr int kStoredCloses = 2'500;

Status run_sql(sqlite::Connection& conn, const std::string& sql) { return conn.exec(sql); }

// 2017-01-02 onwards, one stored day per calendar day.
std::string day_text(int i) {
  // Counting in sys_days carries over month ends and leap days. Index 0 is 2017-01-02 and index
  // 2499, the last daily P&L row, is 2023-11-06.
  const std::chrono::sys_days day = std::chrono::sys_days(std::chrono::year{2017} / 1 / 2) + std::chrono::days(i);
  return format_date(std::chrono::year_month_day(day));
}

// The stored closes end on 2024-06-07, the day before the reads' today.
std::string close_day_text(int i) {
  // Counts back from the last day so that a higher index is a later date: index 0 is 2017-08-04
  // and index 2499 is 2024-06-07.
  const std::chrono::sys_days last = std::chrono::year{2024} / 6 / 7;
  return format_date(std::chrono::year_month_day(last - std::chrono::days(kStoredCloses - 1 - i)));
}

// Writes parents before the rows that name them: platforms, then for each security its closes,
// cycle, position and trades, and last the flows and daily P&L. The first failing step ends the
// fill with its status.
Status fill(sqlite::Connection& conn) {
  for (int p = 1; p <= kPlatforms; ++p) {
    // The ids are set explicitly, so the loops below can bind the loop counter as platform_id
    // without looking it up.
    if (auto s = run_sql(conn, fmt::format("INSERT INTO platforms (id, name, balance) VALUES ({0}, '券商{0}', '100000.00')", p)); !s) return s;
  }
  auto sec = conn.prepare(
      "INSERT INTO securities (id, code, name, market, sec_type, current_price, prev_close) VALUES (?, ?, ?, 'SZ', "
      "'STOCK', '10.50', '10.00')");
  auto quote = conn.prepare("INSERT INTO quotes (security_id, trade_date, close) VALUES (?, ?, ?)");
  auto cycle = conn.prepare(
      "INSERT INTO trade_cycles (id, security_id, platform_id, status, start_date) VALUES (?, ?, ?, 'OPEN', "
      "'2024-01-02')");
  auto position = conn.prepare(
      "INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (?, ?, 2500, '10.0200')");
  auto txn = conn.prepare(
      "INSERT INTO transactions (platform_id, security_id, cycle_id, txn_date, txn_type, price, quantity, amount) "
      "VALUES (?, ?, ?, ?, ?, '10', 100, ?)");
  auto flow = conn.prepare(
      "INSERT INTO platform_fund_flows (platform_id, flow_type, amount, occurred_at, created_at) VALUES (?, ?, "
      "'1000.00', ?, ?)");
  auto pnl = conn.prepare(
      "INSERT INTO daily_pnl (date, platform_id, total_asset, net_inflow, daily_profit, total_profit, "
      "daily_return_rate) VALUES (?, ?, ?, ?, ?, ?, ?)");
  // Each prepare is checked here, before the loops dereference the statements.
  for (auto* s : {&sec, &quote, &cycle, &position, &txn, &flow, &pnl}) {
    if (!*s) return fail(s->error());
  }
  // Runs a statement and resets it, because SQLite accepts new bindings only after a reset. Values
  // that differ from row to row are bound again before each call.
  auto step = [](sqlite::Statement& s) -> Status {
    auto r = s.run();
    if (!r) return r;
    return s.reset();
  };
  // Counts on across platforms and is never restarted, so each security belongs to one platform:
  // platform 2 holds 51 to 100. The same number serves as the cycle's id, which the trades bind as
  // cycle_id.
  std::int64_t security_id = 0;
  for (int p = 1; p <= kPlatforms; ++p) {
    for (int k = 0; k < kPositionsPerPlatform; ++k) {
      ++security_id;
      const std::string code = fmt::format("{:06}", security_id);
      (void)sec->bind_i64(1, security_id);
      (void)sec->bind_text(2, code);
      (void)sec->bind_text(3, "证券" + code);
      if (auto s = step(*sec); !s) return s;
      // Closes vary between 9.00 and 11.99 without any random source, so each run reads the same
      // data. Security 51 on day index 1 gets 10.58.
      for (int d = 0; d < kStoredCloses; ++d) {
        (void)quote->bind_i64(1, security_id);
        (void)quote->bind_text(2, close_day_text(d));
        (void)quote->bind_text(3, fmt::format("{}.{:02}", 9 + d % 3, (d * 7 + security_id) % 100));
        if (auto s = step(*quote); !s) return s;
      }
      (void)cycle->bind_i64(1, security_id);
      (void)cycle->bind_i64(2, security_id);
      (void)cycle->bind_i64(3, p);
      if (auto s = step(*cycle); !s) return s;
      (void)position->bind_i64(1, p);
      (void)position->bind_i64(2, security_id);
      if (auto s = step(*position); !s) return s;
      // Trades 0 to 24 fall on 1 to 25 January and 25 to 48 on 1 to 24 February. The last one, a
      // sale, is dated 2024-06-08, the day view_of passes as today, so each position has a trade
      // on that day.
      for (int t = 0; t < kTradesPerCycle; ++t) {
        const bool buy = t % 2 == 0;
        (void)txn->bind_i64(1, p);
        (void)txn->bind_i64(2, security_id);
        (void)txn->bind_i64(3, security_id);
        (void)txn->bind_text(4, t == kTradesPerCycle - 1 ? std::string("2024-06-08 10:00:00")
                                                         : fmt::format("2024-0{}-{:02} 10:00:00", 1 + t / 25, 1 + t % 25));
        (void)txn->bind_text(5, buy ? "BUY" : "SELL");
        (void)txn->bind_text(6, buy ? "1005.00" : "994.50");
        if (auto s = step(*txn); !s) return s;
      }
    }
  }
  // The dates wrap after 2,000 days, which puts five flows on each date, all on the same platform
  // because 2,000 is a multiple of ten. The test for five comes first, so flow 35 is a WITHDRAW
  // though it also divides by seven; flow 7 is INTEREST.
  for (int f = 0; f < kFlows; ++f) {
    const std::string when = day_text(f % 2000) + " 09:00:00";
    (void)flow->bind_i64(1, 1 + f % kPlatforms);
    (void)flow->bind_text(2, f % 5 == 0 ? "WITHDRAW" : (f % 7 == 0 ? "INTEREST" : "DEPOSIT"));
    (void)flow->bind_text(3, when);
    (void)flow->bind_text(4, when);
    if (auto s = step(*flow); !s) return s;
  }
  // Dates are the outer loop, so rows go in day by day, ten platforms to a date. Day index 100 on
  // platform 3 gets a total asset of 103733.000100, no inflow, a daily profit of -97.125000 and a
  // total profit of -297.250000.
  for (int d = 0; d < kDays; ++d) {
    const std::string date = day_text(d);
    for (int p = 1; p <= kPlatforms; ++p) {
      (void)pnl->bind_text(1, date);
      (void)pnl->bind_i64(2, p);
      (void)pnl->bind_text(3, fmt::format("{}.{:06}", 100000 + (d * 37 + p * 11) % 9000, d % 1000000));
      (void)pnl->bind_text(4, d % 30 == 0 ? "1000.000000" : "0");
      (void)pnl->bind_text(5, fmt::format("{}.125000", (d * 13 + p) % 400 - 200));
      (void)pnl->bind_text(6, fmt::format("{}.250000", (d * 7 + p) % 9000 - 1000));
      (void)pnl->bind_text(7, "0.0012345678");
      if (auto s = step(*pnl); !s) return s;
    }
  }
  return {};
}

// Filled once, on the first call, and shared by all the benchmarks here. A failed fill is not
// tried again, so callers check ok() before using the pool.
const bench::BenchDatabase& database() {
  static const bench::BenchDatabase db(fill);
  return db;
}

// Only securities 1 to 250 get a cached quote, so the positions of platforms 1 to 5 have one and
// those of 6 to 10 have none. The reads call this inside their lambdas, so building the 250
// entries is part of the measured time.
HoldingsView view_of(const DbPool& pool) {
  HoldingsView view{pool, {}, true, std::chrono::year{2024} / 6 / 8, "2024-06-08", "2024-06-07"};
  for (std::int64_t id = 1; id <= 250; ++id) view.prices[id] = CachedQuote{{}, *Decimal::parse("10.6"), *Decimal::parse("10.4")};
  return view;
}

template <class Read>
void run_read(benchmark::State& state, Read read) {
  // Fetched before the loop, so that the fill is not timed even when this is the first benchmark
  // to run.
  const auto& db = database();
  if (!db.ok()) {
    state.SkipWithError("the benchmark database could not be filled");
    return;
  }
  for (auto _ : state) {
    auto r = read(db.pool());
    // SkipWithError does not leave the loop by itself, hence the return.
    if (!r) {
      state.SkipWithError(r.error().debug_text().c_str());
      return;
    }
    // Keeps the compiler from dropping a result that nothing else uses.
    benchmark::DoNotOptimize(r);
  }
}

// SQLite's own cost of the same statements, the floor of what the read can take.
template <class Read>
void run_same_sql(benchmark::State& state, Read read) {
  const auto& db = database();
  if (!db.ok()) {
    state.SkipWithError("the benchmark database could not be filled");
    return;
  }
  // There is no loop over state here; the state, the pool and the read are handed on whole.
  bench::time_same_sql(state, db.pool(), read);
}

// Turns the benchmark's argument into a query. Any value but 0 selects platform 3 from 2017-02-01
// with no end date; that is day index 30, so 2,470 of its 2,500 rows lie in range.
std::optional<AnalysisQuery> series_query(benchmark::State& state) {
  if (state.range(0) == 0) return std::nullopt;  // all platforms, the whole series
  return AnalysisQuery{3, "2017-02-01", std::nullopt};
}

void BM_Holdings(benchmark::State& state) {
  run_read(state, [](const DbPool& pool) { return load_holdings(view_of(pool)); });
}
void BM_HoldingsSummary(benchmark::State& state) {
  run_read(state, [](const DbPool& pool) { return load_holdings_summary(view_of(pool)); });
}
// No history is thin here, so only the check runs; should one be, its fetch meets a
// closed port.
void BM_HoldingsTrendTopUpCheck(benchmark::State& state) {
  run_read(state, [](const DbPool& pool) { return backfill_held_history(pool, "http://127.0.0.1:9", "2099-12-31"); });
}
void BM_HoldingsSameSqlBaseline(benchmark::State& state) {
  // The lambda must stay the same as the one in BM_Holdings, or the two times no longer compare;
  // the other baselines pair up likewise.
  run_same_sql(state, [](const DbPool& pool) { return load_holdings(view_of(pool)); });
}
void BM_HoldingsSummarySameSqlBaseline(benchmark::State& state) {
  run_same_sql(state, [](const DbPool& pool) { return load_holdings_summary(view_of(pool)); });
}
void BM_HoldingsTrendTopUpCheckSameSqlBaseline(benchmark::State& state) {
  run_same_sql(state, [](const DbPool& pool) { return backfill_held_history(pool, "http://127.0.0.1:9", "2099-12-31"); });
}
void BM_AssetTrend(benchmark::State& state) {
  // The state is captured by reference to reach its argument; the query is built anew on each
  // iteration.
  run_read(state, [&](const DbPool& pool) { return get_asset_trend(pool, series_query(state)); });
}
void BM_Drawdown(benchmark::State& state) {
  run_read(state, [&](const DbPool& pool) { return get_drawdown(pool, series_query(state)); });
}
void BM_MultiAccountBreakdown(benchmark::State& state) {
  run_read(state, [&](const DbPool& pool) { return get_daily_pnl_multi_account_breakdown(pool, series_query(state)); });
}
void BM_PerformanceMetrics(benchmark::State& state) {
  run_read(state, [&](const DbPool& pool) {
    // This read has an input type of its own, so the query's fields are copied over and the rate
    // is added. For argument 0 the input stays empty and no rate is passed.
    auto q = series_query(state);
    std::optional<PerformanceMetricsInput> input;
    if (q) input = PerformanceMetricsInput{q->platform_id, q->start_date, q->end_date, *Decimal::parse("0.02")};
    return compute_performance_metrics(pool, input);
  });
}

// Whichever benchmark runs first triggers the whole fill, so filtering down to a single one still
// waits for it.
BENCHMARK(BM_Holdings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldingsSummary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldingsTrendTopUpCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldingsSameSqlBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldingsSummarySameSqlBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldingsTrendTopUpCheckSameSqlBaseline)->Unit(benchmark::kMillisecond);
// Argument 0: all platforms; 1: one platform from a start date.
BENCHMARK(BM_AssetTrend)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Each argument is reported as its own benchmark, BM_Drawdown/0 and BM_Drawdown/1, and can be
// filtered by that name.
BENCHMARK(BM_Drawdown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiAccountBreakdown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerformanceMetrics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorlane
