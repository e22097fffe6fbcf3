// The market-data loop against loopback services that answer slowly: the close
// settlement of the whole seeded list and the ticks after it, the coverage check of a
// range that starts on a Saturday, and the recent-day repair of many traded securities.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench_database_file.hpp"
#include "db/securities_db.hpp"
#include "services/market_data/recent_days_repair.hpp"
#include "services/market_data/settlement.hpp"
#include "services/net/loopback_server.hpp"
#include "services/quote_history/kline_history.hpp"

namespace {

using namespace std::chrono;
using vorlane::DbPool;
using vorlane::Status;

// China time is UTC+8, so the eight hours come off to give UTC: cst of 7 June at 16 h is 08:00 UTC
// the same day, and any hour below 8 falls on the previous UTC day.
system_clock::time_point cst(year_month_day date, hours h) { return sys_days{date} + h - hours{8}; }

// The quote list: every code at 10.50, each request answered after `delay`.
class SlowQuoteList {
 public:
  // The handler is registered before the server starts and captures `this`, so the object must
  // stay where it was built for as long as the server runs. The route's group takes everything
  // after `/list=`, the comma-joined codes of one request.
  explicit SlowQuoteList(milliseconds delay) {
    server_.http().Get(R"(/list=(.*))", [delay, this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      std::this_thread::sleep_for(delay);
      std::string body;
      const std::string codes = req.matches[1].str();
      // Walks the codes without copying the list apart: for `sh600000,sz000001` the first comma is
      // at 8 and start moves to 9, then the missing comma is taken as the end, 17, and start 18
      // ends the loop. An empty list gives an empty body.
      for (std::size_t start = 0; start < codes.size();) {
        auto comma = codes.find(',', start);
        if (comma == std::string::npos) comma = codes.size();
        // The name is a plain ASCII `x`, whose byte is the same in GBK, so the body matches its
        // declared charset without any encoding step.
        body += "var hq_str_" + codes.substr(start, comma - start) + "=\"x,10.1,10.00,10.50,10.6,9.9\";\n";
        start = comma + 1;
      }
      res.set_content(body, "text/javascript; charset=GBK");
    });
    server_.start();
  }
  std::string base() const { return server_.base_url(); }
  // Atomic because httplib runs the handler on its own threads while the benchmark reads the count
  // from another.
  std::atomic<int> requests{0};

 private:
  // Declared after the counter so that it is destroyed first; the handler's counter still exists
  // while the server goes down.
  vorlane::testing::LoopbackServer server_;
};

// The K-line endpoint: one bar of the requested symbol, after `delay`.
class SlowKline {
 public:
  // Answers with the same single bar of 3 June 2024 whatever range is asked for. Only the symbol
  // follows the request, since it is the key under which the bar sits in the reply.
  explicit SlowKline(milliseconds delay) {
    server_.http().Get(std::string(vorlane::kKlinePath), [delay, this](const httplib::Request& req,
                                                                       httplib::Response& res) {
      ++requests;
      std::this_thread::sleep_for(delay);
      const std::string param = req.get_param_value("param");
      // The symbol is the text before the first comma; without a comma, find gives npos and substr
      // takes the whole parameter.
      const std::string symbol = param.substr(0, param.find(','));
      res.set_content("kline_day={\"code\":0,\"data\":{\"" + symbol +
                          "\":{\"day\":[[\"2024-06-03\",\"10\",\"10.5\",\"10.6\",\"9.9\",\"100\"]]}}}",
                      "text/plain");
    });
    server_.start();
  }
  std::string base() const { return server_.base_url(); }
  std::atomic<int> requests{0};

 private:
  vorlane::testing::LoopbackServer server_;
};

// The built-in securities list with 30 held positions.
Status seeded_with_positions(const DbPool& pool) {
  const vorlane::FixedClock clock(cst(2024y / 6 / 3, hours{9}));
  if (auto s = vorlane::migrate_securities_db(pool, clock, vorlane::builtin_securities_seed()); !s) return s;
  // The platform row goes in first because the positions refer to it. The positions are written
  // straight into their table with no trades behind them, on the 30 lowest security ids.
  return vorlane::execute_script(pool,
                                 "INSERT INTO platforms (id, name) VALUES (900, 'bench');"
                                 "INSERT INTO positions (platform_id, security_id, quantity, average_cost) "
                                 "SELECT 900, id, 100, '10' FROM securities ORDER BY id LIMIT 30");
}

// The environment keeps pointers to the clock and the event sink and a reference to the client, so
// the caller must keep all three alive as long as it uses the result. The price cache, running
// flag and failure record are new for each call, so no benchmark inherits them from another.
vorlane::SettlementEnv settlement_env(const DbPool& pool, const vorlane::Clock& clock, vorlane::EventSink& events,
                                      const vorlane::RealtimeQuoteClient& client) {
  vorlane::SettlementEnv env(pool);
  env.clock = &clock;
  env.events = &events;
  env.cache = std::make_shared<vorlane::LivePriceCache>();
  env.fetch_quotes = [&client](std::span<const vorlane::QuoteTarget> t) { return client.fetch(t); };
  // Port 1 on loopback normally has no listener, so a K-line request is refused at once and
  // neither leaves the machine nor adds a wait.
  env.kline_base = "http://127.0.0.1:1";
  // Reports success without doing anything, which keeps the P&L recalculation out of the measured
  // time.
  env.recalc_pnl_for_date = [](std::string_view) { return Status{}; };
  env.running = std::make_shared<std::atomic<bool>>(false);
  env.failure = std::make_shared<vorlane::SettlementFailure>();
  env.log = [](std::string_view) {};
  return env;
}

// The whole list (about 5,000 securities, 42 requests with the service's pause between
// them) at a quote server that takes 30 ms a request.
void BM_CloseSettlementOfTheSeededList(benchmark::State& state) {
  vorlane::bench::BenchDatabaseFile db("securities.db", seeded_with_positions);
  if (!db.pool()) return state.SkipWithError(db.error().c_str());
  SlowQuoteList service(30ms);
  vorlane::QuoteListSettings settings;
  settings.base_url = service.base();
  const vorlane::RealtimeQuoteClient client(settings);
  // A Friday, one hour after the 15:00 close.
  const vorlane::FixedClock clock(cst(2024y / 6 / 7, hours{16}));
  vorlane::NullEventSink events;
  const auto env = settlement_env(*db.pool(), clock, events, client);
  for (auto _ : state) {
    // Each run has to start from an unsettled day, so the settlement log, the stored quotes and
    // the upkeep state kept in the process are cleared, with the timer stopped. Otherwise the
    // second run would measure a day already settled, which is the case of the next benchmark.
    state.PauseTiming();
    vorlane::forget_settlement_upkeep();
    (void)vorlane::execute_script(*db.pool(), "DELETE FROM market_settlement_log; DELETE FROM quotes");
    state.ResumeTiming();
    if (auto s = vorlane::refresh_and_settle(env); !s) return state.SkipWithError(s.error().debug_text().c_str());
  }
  // The count covers all runs and kAvgIterations divides it by their number: 84 requests over two
  // runs show as 42.
  state.counters["requests_per_run"] = benchmark::Counter(service.requests, benchmark::Counter::kAvgIterations);
}
// Real time, because the sleeps and the waits for replies use almost no CPU time and would vanish
// from the default figure.
BENCHMARK(BM_CloseSettlementOfTheSeededList)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// 60 ticks of the polling loop after the day was settled.
void BM_SixtyTicksAfterTheSettlement(benchmark::State& state) {
  vorlane::bench::BenchDatabaseFile db("securities.db", seeded_with_positions);
  if (!db.pool()) return state.SkipWithError(db.error().c_str());
  SlowQuoteList service(30ms);
  vorlane::QuoteListSettings settings;
  settings.base_url = service.base();
  // Shortens the untimed settlement below; the 30 ms a request stay, so a tick that still goes to
  // the server shows in the time.
  settings.pause_between_requests = 0ms;
  const vorlane::RealtimeQuoteClient client(settings);
  const vorlane::FixedClock clock(cst(2024y / 6 / 7, hours{16}));
  vorlane::NullEventSink events;
  const auto env = settlement_env(*db.pool(), clock, events, client);
  // Upkeep state outlives a benchmark within the process, so it is dropped before the one
  // settlement that prepares the ticks. That settlement runs outside the loop and is not timed.
  vorlane::forget_settlement_upkeep();
  if (auto s = vorlane::refresh_and_settle(env); !s) return state.SkipWithError(s.error().debug_text().c_str());
  // Taken after the settlement so that its requests are left out; the counter below is the plain
  // total of all iterations, not an average.
  const int before = service.requests;
  for (auto _ : state) {
    for (int tick = 0; tick < 60; ++tick) {
      if (auto s = vorlane::refresh_and_settle(env); !s) return state.SkipWithError(s.error().debug_text().c_str());
    }
  }
  state.counters["requests"] = service.requests - before;
}
BENCHMARK(BM_SixtyTicksAfterTheSettlement)->Unit(benchmark::kMillisecond);

// 100 coverage checks of a range that starts on a Saturday: never covered, so each one
// fetches (the requests are counted).
void BM_EnsureHistoryFromASaturday(benchmark::State& state) {
  vorlane::bench::BenchDatabaseFile db("securities.db", seeded_with_positions);
  if (!db.pool()) return state.SkipWithError(db.error().c_str());
  // No delay, so the time is that of the checks, the loopback round trips and the database work.
  SlowKline service(0ms);
  const auto id = 1;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      // 1 June 2024 is the Saturday and 7 June the Friday after it. Nothing is reset between
      // calls, so each one meets the rows the earlier ones left.
      auto written = vorlane::ensure_quote_history(*db.pool(), id, "2024-06-01", "2024-06-07", false, service.base(),
                                                   "2099-12-31");
      if (!written) return state.SkipWithError(written.error().debug_text().c_str());
    }
  }
  // One iteration makes 100 calls, so the average per iteration is already the figure per 100
  // calls.
  state.counters["requests_per_100_calls"] = benchmark::Counter(service.requests, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EnsureHistoryFromASaturday)->Unit(benchmark::kMillisecond);

// The start-up repair of 300 traded securities whose quotes stop four trading days
// back, at a K-line server that takes 20 ms a request.
void BM_RepairOf300TradedSecurities(benchmark::State& state) {
  vorlane::bench::BenchDatabaseFile db("securities.db", [](const DbPool& pool) -> Status {
    if (auto s = seeded_with_positions(pool); !s) return s;
    return vorlane::execute_script(
        pool,
        "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) "
        "SELECT 900, id, '2024-05-30 10:00:00', 'BUY', '10', 100, '1000' FROM securities "
        "WHERE market IN ('SH', 'SZ') ORDER BY id LIMIT 300;"
        "INSERT INTO quotes (security_id, trade_date, close) VALUES (1, '2024-06-03', '10')");
  });
  if (!db.pool()) return state.SkipWithError(db.error().c_str());
  SlowKline service(20ms);
  const vorlane::FixedClock clock(cst(2024y / 6 / 7, hours{10}));
  vorlane::QuoteRepairEnv env;
  env.securities_pool = [&db] { return *db.pool(); };
  // Reports zero refreshed prices, so the held-price step sends no request and the counter holds
  // K-line requests only.
  env.refresh_held_prices = []() -> vorlane::Result<std::uint64_t> { return 0; };
  env.cache = std::make_shared<vorlane::LivePriceCache>();
  env.clock = &clock;
  env.kline_base = service.base();
  env.log = [](std::string_view) {};
  for (auto _ : state) {
    // The miss times live in the process, not in the database; clearing them keeps one run's
    // misses from affecting the next.
    vorlane::history_miss_times().clear();
    vorlane::repair_quote_history(env, "启动", year_month_day{2024y / 6 / 3});
  }
  state.counters["requests_per_run"] = benchmark::Counter(service.requests, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RepairOf300TradedSecurities)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
