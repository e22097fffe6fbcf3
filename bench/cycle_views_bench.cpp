// The cycle views over large ledgers: the lifecycle summaries (2,000 securities, 20,000
// cycles) and the detail of a security with 500 cycles; the clearance list over 20,000
// closed cycles and 200,000 transactions; the detail and the review of one cycle with
// 1,000 transactions; and the benchmark comparison against a loopback K-line service
// that takes 200 ms per index, or stalls on one.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench_database.hpp"
#include "services/benchmarks/benchmark_comparison.hpp"
#include "services/cycle_views/clearance_records.hpp"
#include "services/cycle_views/cycle_detail.hpp"
#include "services/cycle_views/cycle_review.hpp"
#include "services/cycle_views/ticker_lifecycles.hpp"
#include "services/net/loopback_server.hpp"
#include "services/quote_history/kline_history.hpp"

namespace vorlane {
namespace {

// Runs SQL statements in order and stops at the first failure, which lets the ledgers below be
// written as plain lists of inserts. Each ledger is a function-local static, built on first use
// before a timed loop begins and then shared by the benchmarks that read it. The loops compare the
// size of most results with what the fill must produce, so a fast but wrong answer is reported as
// an error. The comparison benchmarks add a local HTTP service with chosen delays, so their time
// is mostly waiting.
Status run_all(sqlite::Connection& conn, std::initializer_list<std::string_view> statements) {
  for (auto sql : statements) {
    if (auto done = conn.exec(sql); !done) return done;
  }
  return {};
}

// 2,000 securities on two platforms; 20,000 CLOSED cycles, 500 of them of security 1;
// ten transactions per cycle (five buys, five sells); 1,000 held positions.
Status fill_ledger(sqlite::Connection& conn) {
  // The order matters: later statements use the ids that SQLite assigns from 1 in the empty
  // tables. Cycles 1 to 500 go to security 1 and the other 19,500 are spread over securities 2 to
  // 2000, so none is left without a cycle; cycle 501 goes to security 2 + 501 = 503. Integer
  // division ties transactions to cycles: rows 0 to 9 give cycle 1, and row 199999 gives cycle
  // 20000. Positions fall on the even security ids, 2 to 2000.
  return run_all(
      conn,
      {"INSERT INTO platforms (name) VALUES ('A'), ('B')",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
       "INSERT INTO securities (code, name, market, sec_type, current_price, prev_close) "
       "SELECT printf('%06d', i), 'S' || i, 'SH', 'STOCK', printf('%d.25', 5 + i % 20), '10.0' FROM n",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
       "INSERT INTO trade_cycles (security_id, platform_id, status, start_date, end_date, net_profit, holding_days, "
       "total_dividend_amount, total_buy_amount, total_sell_amount, return_rate) "
       "SELECT CASE WHEN i <= 500 THEN 1 ELSE 2 + i % 1999 END, 1 + i % 2, 'CLOSED', "
       "date('2015-01-01', '+' || (i % 3000) || ' days'), date('2015-01-06', '+' || (i % 3000) || ' days'), "
       "printf('%d.%02d', i % 200 - 100, i % 100), 1 + i % 9, '1.5', '10000.00', '10100.00', '0.0123' FROM n",
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199999) "
       "INSERT INTO transactions (platform_id, security_id, cycle_id, txn_date, txn_type, price, quantity, amount) "
       "SELECT c.platform_id, c.security_id, c.id, c.start_date || ' 10:00:00', "
       "CASE WHEN n.i % 10 < 5 THEN 'BUY' ELSE 'SELL' END, '10.00', 100, '1000.00' "
       "FROM n JOIN trade_cycles c ON c.id = n.i / 10 + 1",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
       "INSERT INTO positions (platform_id, security_id, quantity, average_cost) "
       "SELECT 1 + i % 2, i * 2, 100 * i, '9.5' FROM n"});
}

// The first caller pays for the fill and later ones get the same database, so a benchmark using it
// must leave the rows as they are. A failed fill is kept as well, and each caller then reports it
// through ok().
const bench::BenchDatabase& ledger() {
  static const bench::BenchDatabase db(fill_ledger);
  return db;
}

void BM_TickerLifecycleSummaries(benchmark::State& state) {
  if (!ledger().ok()) return state.SkipWithError("fill failed");
  for (auto _ : state) {
    auto all = load_ticker_lifecycles(ledger().pool());
    // Each of the 2,000 securities has at least one cycle, so a smaller count means that summaries
    // were lost.
    if (!all || all->size() != 2000) return state.SkipWithError("unexpected summaries");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_TickerLifecycleSummaries)->Unit(benchmark::kMillisecond);

void BM_TickerLifecycleDetailOf500Cycles(benchmark::State& state) {
  if (!ledger().ok()) return state.SkipWithError("fill failed");
  for (auto _ : state) {
    // Security 1 is the one given 500 cycles by the fill. The result can be an error or hold no
    // detail, and both are ruled out before the timeline is read.
    auto detail = load_ticker_lifecycle_detail(ledger().pool(), 1);
    if (!detail || !*detail || (*detail)->timeline.size() != 500) return state.SkipWithError("unexpected detail");
    benchmark::DoNotOptimize(detail);
  }
}
BENCHMARK(BM_TickerLifecycleDetailOf500Cycles)->Unit(benchmark::kMillisecond);

void BM_ClearanceRecords(benchmark::State& state) {
  if (!ledger().ok()) return state.SkipWithError("fill failed");
  for (auto _ : state) {
    // With no query there is no limit either, so the 20,000 closed cycles must all come back.
    auto rows = list_clearance_records(ledger().pool(), std::nullopt);
    if (!rows || rows->size() != 20000) return state.SkipWithError("unexpected records");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ClearanceRecords)->Unit(benchmark::kMillisecond);

void BM_ClearanceRecordsFiltered(benchmark::State& state) {
  if (!ledger().ok()) return state.SkipWithError("fill failed");
  ClearanceQuery query;
  // The cycles start between 2015 and early 2023, so this date cuts through the data. The number
  // of rows is left unchecked here; only a failed query stops the run.
  query.start_date = "2018-01-01";
  query.is_profitable = true;
  query.limit = 200;
  for (auto _ : state) {
    auto rows = list_clearance_records(ledger().pool(), query);
    if (!rows) return state.SkipWithError("query failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ClearanceRecordsFiltered)->Unit(benchmark::kMillisecond);

// One OPEN cycle of 1,000 transactions (buys and sells on 100 days, so 100 T days) with
// the quotes of its whole review window stored.
Status fill_long_cycle(sqlite::Connection& conn) {
  // Row i falls on day i / 10 at minute i % 10, so each of the 100 days has six buys and four
  // sells of 100 shares. That leaves 200 shares a day, and after 100 days the 20,000 of the stored
  // position; a change to the split must change that quantity too. The trades end on 2024-04-09,
  // while the 401 daily quotes run from 2023-12-01 to 2025-01-04 and so enclose them.
  return run_all(
      conn,
      {"INSERT INTO platforms (name) VALUES ('A')",
       "INSERT INTO securities (code, name, market, sec_type, current_price, prev_close) "
       "VALUES ('600000', 'S', 'SH', 'STOCK', '10.5', '10.4')",
       "INSERT INTO trade_cycles (security_id, platform_id, status, start_date) VALUES (1, 1, 'OPEN', '2024-01-01')",
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
       "INSERT INTO transactions (platform_id, security_id, cycle_id, txn_date, txn_type, price, quantity, amount, "
       "fee_total) SELECT 1, 1, 1, datetime('2024-01-01 09:30:00', '+' || (i / 10) || ' days', '+' || (i % 10) || "
       "' minutes'), CASE WHEN i % 10 < 6 THEN 'BUY' ELSE 'SELL' END, '10.00', 100, "
       "CASE WHEN i % 10 < 6 THEN '1000.05' ELSE '1020.95' END, '0.05' FROM n",
       "INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (1, 1, 20000, '10.0005')",
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
       "INSERT INTO quotes (security_id, trade_date, open, high, low, close, volume) "
       "SELECT 1, date('2023-12-01', '+' || i || ' days'), '10', '10.5', '9.5', '10.2', 1000 FROM n"});
}

// A database of its own keeps the platform, security and cycle ids all at 1, which the calls below
// pass as literals.
const bench::BenchDatabase& long_cycle() {
  static const bench::BenchDatabase db(fill_long_cycle);
  return db;
}

void BM_CycleDetailOf1000Transactions(benchmark::State& state) {
  if (!long_cycle().ok()) return state.SkipWithError("fill failed");
  // This lookup finds no price for any id, so the live detail has to work from what the database
  // stores.
  const CachedPriceLookup no_cache = [](std::int64_t) { return std::optional<Decimal>(); };
  // A fixed day after the last trade keeps the work the same whenever the benchmark is run.
  const LocalDate today{std::chrono::year{2024} / 6 / 8};
  for (auto _ : state) {
    auto stored = get_trade_cycle_detail(long_cycle().pool(), 1);
    // One iteration makes both calls, so the reported time is their sum. Each of the 100 days has
    // buys and sells, hence the expected count of 100.
    auto live = get_open_position_trade_cycle_detail(long_cycle().pool(), no_cache, today, 1, 1);
    if (!stored || !live || live->t_trade_count != 100) return state.SkipWithError("unexpected detail");
    benchmark::DoNotOptimize(live);
  }
}
BENCHMARK(BM_CycleDetailOf1000Transactions)->Unit(benchmark::kMillisecond);

void BM_CycleReviewOf1000Transactions(benchmark::State& state) {
  if (!long_cycle().ok()) return state.SkipWithError("fill failed");
  // The stored quotes cover the window, so no request is made.
  for (auto _ : state) {
    auto chart = get_trade_cycle_review(long_cycle().pool(), "http://127.0.0.1:1", "2099-12-31", 1);
    // The chart must carry one marker for each of the 1,000 transactions.
    if (!chart || chart->markers.size() != 1000) return state.SkipWithError("unexpected review");
    benchmark::DoNotOptimize(chart);
  }
}
BENCHMARK(BM_CycleReviewOf1000Transactions)->Unit(benchmark::kMillisecond);

// 250 days of one platform's daily P&L.
Status fill_daily_pnl(sqlite::Connection& conn) {
  // The days follow each other from 2024-01-01 to 2024-09-06, and the rate repeats every ten days
  // from 0.000 to 0.009.
  return run_all(conn, {"INSERT INTO platforms (name) VALUES ('A')",
                        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 249) "
                        "INSERT INTO daily_pnl (date, platform_id, total_asset, daily_profit, total_profit, "
                        "daily_return_rate) SELECT date('2024-01-01', '+' || i || ' days'), 1, '100000', '10', "
                        "'100', printf('0.00%d', i % 10) FROM n"});
}

const bench::BenchDatabase& daily_pnl() {
  static const bench::BenchDatabase db(fill_daily_pnl);
  return db;
}

// A K-line replay answering every symbol with 250 bars after `delay`, and `stalled`
// only after `stall`.
class SlowKlineService {
 public:
  SlowKlineService(std::chrono::milliseconds delay, std::string stalled, std::chrono::milliseconds stall) {
    // The handler outlives this constructor, so it captures the delays and the symbol by value.
    server_.http().Get(std::string(kKlinePath), [=](const httplib::Request& req, httplib::Response& res) {
      const std::string param = req.get_param_value("param");
      // The symbol is the text before the first comma; without a comma, find returns npos and the
      // whole parameter is taken.
      const std::string symbol = param.substr(0, param.find(','));
      // The wait comes before the reply is built, so the client receives nothing until it is over.
      std::this_thread::sleep_for(symbol == stalled ? stall : delay);
      std::string rows;
      for (int i = 0; i < 250; ++i) {
        if (i) rows += ',';
        // Months of 28 days keep the dates valid: bar 30 is 2024-02-03 with 12.5 in its third
        // field, and bar 249 is 2024-09-26, so the bars span about the same months as the stored
        // P&L.
        rows += fmt::format(R"(["2024-{:02}-{:02}","10","{}.5","11","9","1000"])", 1 + i / 28, 1 + i % 28, 10 + i % 7);
      }
      // Doubled braces print as single ones, giving an assignment to kline_day whose object keys
      // the bars by the requested symbol.
      res.set_content(fmt::format(R"(kline_day={{"code":0,"msg":"","data":{{"{}":{{"day":[{}]}}}}}};)", symbol, rows),
                      "text/plain");
    });
    // The route is registered before the server starts, so no request can arrive ahead of it.
    server_.start();
  }
  std::string base_url() const { return server_.base_url(); }

 private:
  testing::LoopbackServer server_;
};

// Times whole comparisons, fetches included. `expected` is the number of indices that must be
// present in the reply, which makes the handling of a late index part of the check.
void compare(benchmark::State& state, const SlowKlineService& service, std::size_t expected) {
  if (!daily_pnl().ok()) return state.SkipWithError("fill failed");
  BenchmarkCompareQuery query;
  query.platform_id = 1;
  for (auto _ : state) {
    auto reply = cumulative_return_vs_benchmarks(daily_pnl().pool(), query, kline_index_fetch(service.base_url()));
    if (!reply || reply->benchmarks.size() != expected) return state.SkipWithError("unexpected comparison");
    benchmark::DoNotOptimize(reply);
  }
}

void BM_BenchmarkComparisonFourIndices200ms(benchmark::State& state) {
  static const SlowKlineService service(std::chrono::milliseconds(200), "", {});
  // Four requests made one after another would take at least 800 ms, so a time near 200 ms shows
  // that they overlap.
  compare(state, service, 4);
}
// Waiting uses almost no processor time, so wall time is reported, and the fixed count keeps the
// library from adding more slow rounds.
BENCHMARK(BM_BenchmarkComparisonFourIndices200ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BenchmarkComparisonOneIndexStalled(benchmark::State& state) {
  static const SlowKlineService service(std::chrono::milliseconds(0), "sh000300", std::chrono::seconds(10));
  // Three results are expected: the reply has to come without the stalled index. Waiting out the
  // 10 seconds would give four and fail the check.
  compare(state, service, 3);
}
BENCHMARK(BM_BenchmarkComparisonOneIndexStalled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace vorlane
