// Recording trades: 10,000 create_transaction bodies into one user's database, each its
// own BEGIN IMMEDIATE transaction with fees, cycle, cash and position, as the command
// and the statement import run them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <future>

#include "core/clock.hpp"
#include "core/worker_pool.hpp"
#include "state/app_state.hpp"
#include "cmd/app_ledger.hpp"
#include "cmd/dispatcher.hpp"
#include "cmd/trade/transaction_commands.hpp"
#include "services/ledger/platforms.hpp"
#include "ledger_bench_support.hpp"
#include "same_sql_baseline.hpp"

namespace {

using namespace vorlane;
using vorlane::bench::Ledger;

constexpr int kTrades = 10'000;

// 100 pairs, each going through cycles of BUY 1000, DIVIDEND, BUY 500, SELL 700, SELL
// 800: every fee rule, the withholding-tax replay of each sale and a cycle close in
// every fifth trade. Trade k of the 10,000.
CreateTransactionInput mixed_trade(const Ledger& ledger, int k) {
  const std::int64_t security = ledger.securities[static_cast<std::size_t>(k % 100)];
  const int day = k / 100;
  switch (day % 5) {
    case 0: return ledger.input(security, day, TransactionType::Buy, "10.25", 1000);
    case 1: return ledger.input(security, day, TransactionType::Dividend, "0.12", 1000);
    case 2: return ledger.input(security, day, TransactionType::Buy, "9.80", 500);
    case 3: return ledger.input(security, day, TransactionType::Sell, "11.02", 700);
    default: return ledger.input(security, day, TransactionType::Sell, "11.50", 800);
  }
}

void count_per_trade(benchmark::State& state) {
  state.counters["trades"] = kTrades;
  state.counters["per_trade"] =
      benchmark::Counter(kTrades, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every outside service at a loopback port that refuses at once: the replays after a
// trade ask for the closes the ledger lacks, and a bench must neither wait on a network
// nor time one.
void point_services_nowhere() {
  for (const char* name : {"VORLANE_KLINE_BASE_URL", "VORLANE_QUOTE_LIST_BASE_URL", "VORLANE_QUOTE_PORTAL_BASE_URL",
                           "VORLANE_COMPANY_OVERVIEW_BASE_URL", "VORLANE_SSE_QUERY_BASE_URL",
                           "VORLANE_SZSE_REPORT_BASE_URL"}) {
    setenv(name, "http://127.0.0.1:9", 1);
  }
}

void BM_RecordTenThousandTrades(benchmark::State& state) {
  point_services_nowhere();
  Ledger ledger;
  if (auto failed = ledger.open(100); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  for (auto _ : state) {
    for (int k = 0; k < kTrades; ++k) {
      auto recorded = record_transaction(ledger.app, *ledger.state, mixed_trade(ledger, k));
      if (!recorded) {
        state.SkipWithError(recorded.error().debug_text().c_str());
        return;
      }
      benchmark::DoNotOptimize(recorded);
    }
  }
  count_per_trade(state);
}
BENCHMARK(BM_RecordTenThousandTrades)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same 10,000 trades as the window sends them: create_transaction messages through
// the dispatcher, each answered before the next is sent; the arguments are decoded and
// the reply text written as for the window.
void BM_CreateTransactionThroughDispatcher(benchmark::State& state) {
  point_services_nowhere();
  Ledger ledger;
  if (auto failed = ledger.open(100); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  CommandTable table;
  register_transaction_commands(table);
  WorkerPool workers;
  Dispatcher dispatcher(table, workers, CommandContext{&ledger.app, ledger.state.get()});
  std::vector<Json> payloads;
  payloads.reserve(kTrades);
  for (int k = 0; k < kTrades; ++k)
    payloads.push_back(Json{{"input", *parse_json(to_json_text(mixed_trade(ledger, k)))}});
  for (auto _ : state) {
    for (int k = 0; k < kTrades; ++k) {
      std::promise<Reply> answered;
      auto reply = answered.get_future();
      dispatcher.dispatch_or_reject(CommandMessage{"create_transaction", Payload{std::move(payloads[k])},
                                                   [&answered](Reply r) { answered.set_value(std::move(r)); }});
      const Reply r = reply.get();
      if (!r.ok) {
        state.SkipWithError(r.json.c_str());
        return;
      }
    }
  }
  count_per_trade(state);
}
BENCHMARK(BM_CreateTransactionThroughDispatcher)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The baseline of the two above: the statements recording the 10,000 trades issued to
// securities.db (recorded on a ledger of their own), replayed in order with the same
// values on a bare connection to another fresh user's file, each text prepared once.
// Each trade's statements are replayed as soon as it is recorded and then let go: a
// trade dated before the last daily row rewrites every row since, tens of thousands of
// statements, and a list of a hundred trades' took gigabytes. The time is the replays'
// alone, by the wall clock, with their CPU time as a counter.
void BM_CreateTransactionSameSqlBaseline(benchmark::State& state) {
  point_services_nowhere();
  Ledger fresh;
  if (auto failed = fresh.open(100); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const auto file = fresh.state->securities_pool().path();
  fresh.state.reset();
  // Opened before the recorder, so that its own statements are not traced.
  bench::BareConnection bare(file);
  if (!bare.error().empty()) {
    state.SkipWithError(bare.error().c_str());
    return;
  }
  bench::StatementRecorder recorder("securities.db");
  Ledger recorded;
  if (auto failed = recorded.open(100); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  bench::SteppedReplay replays;
  for (auto _ : state) {
    const double seconds_before = replays.seconds;
    for (int k = 0; k < kTrades; ++k) {
      recorder.start();
      auto r = record_transaction(recorded.app, *recorded.state, mixed_trade(recorded, k));
      recorder.stop();
      if (!r || !recorder.error().empty()) {
        state.SkipWithError(r ? recorder.error().c_str() : r.error().debug_text().c_str());
        return;
      }
      if (!replays.replay_taken(recorder, bare)) {
        state.SkipWithError(bare.error().c_str());
        return;
      }
    }
    state.SetIterationTime(replays.seconds - seconds_before);
  }
  state.counters["elsewhere"] = static_cast<double>(recorder.elsewhere());
  state.counters["cpu_ms"] = benchmark::Counter(replays.cpu_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["statements_per_trade"] = static_cast<double>(replays.statements) / kTrades;
  count_per_trade(state);
}
BENCHMARK(BM_CreateTransactionSameSqlBaseline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();


}  // namespace

namespace {

// 20,000 trades on one pair, nine BUYs of 100 then a SELL: `sell_quantity` 900 closes
// the cycle each time (short cycles), 100 leaves it open (one cycle 18,000 shares long).
// Each trade should cost the same however much of the pair's history lies behind it,
// so the first and the last tenth are timed apart.
void run_one_pair(benchmark::State& state, std::int64_t sell_quantity) {
  constexpr int kTrades = 20'000;
  Ledger ledger;
  if (auto failed = ledger.open(1); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  double first_tenth_us = 0;
  double last_tenth_us = 0;
  for (auto _ : state) {
    auto tenth_started = std::chrono::steady_clock::now();
    for (int k = 0; k < kTrades; ++k) {
      const bool sell = k % 10 == 9;
      auto recorded = record_transaction(ledger.app, *ledger.state,
                                         ledger.input(ledger.securities[0], k / 10,
                                                      sell ? TransactionType::Sell : TransactionType::Buy, "10",
                                                      sell ? sell_quantity : 100));
      if (!recorded) {
        state.SkipWithError(recorded.error().debug_text().c_str());
        return;
      }
      if ((k + 1) % (kTrades / 10) == 0) {
        const auto now = std::chrono::steady_clock::now();
        const double per_trade = std::chrono::duration<double, std::micro>(now - tenth_started).count() / (kTrades / 10);
        if (k + 1 == kTrades / 10) first_tenth_us = per_trade;
        if (k + 1 == kTrades) last_tenth_us = per_trade;
        tenth_started = now;
      }
    }
  }
  state.counters["first_tenth_us"] = first_tenth_us;
  state.counters["last_tenth_us"] = last_tenth_us;
  state.counters["last_over_first"] = first_tenth_us > 0 ? last_tenth_us / first_tenth_us : 0;
}

void BM_ShortCyclesOnOnePair(benchmark::State& state) { run_one_pair(state, 900); }
BENCHMARK(BM_ShortCyclesOnOnePair)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RecordIntoOneLongCycle(benchmark::State& state) { run_one_pair(state, 100); }
BENCHMARK(BM_RecordIntoOneLongCycle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
