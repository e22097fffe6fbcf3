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

#include "core/clock.hpp"
#include "state/app_state.hpp"
#include "cmd/app_ledger.hpp"
#include "services/ledger/platforms.hpp"
#include "ledger_bench_support.hpp"

namespace {

using namespace vorlane;
using vorlane::bench::BenchEnvironment;

// A fresh user with one account and the ids of `count` Shanghai and Shenzhen stocks.
struct Ledger {
  BenchEnvironment env;
  NullEventSink events;
  // Saturday: the market is closed, so no price is ever fetched.
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2024} / 6 / 8) + std::chrono::hours(2)};
  AppHandle app{&events, &clock, nullptr, {}};
  std::unique_ptr<AppState> state;
  std::int64_t platform_id = 0;
  std::vector<std::int64_t> securities;

  std::string open(std::size_t count) {
    auto made = init_app_state(app, xdg_known_folders());
    if (!made) return made.error().debug_text();
    state = std::move(*made);
    CreatePlatformInput input;
    input.name = "基准账户";
    input.balance = *Decimal::parse("100000000");
    auto platform = create_platform(state->securities_pool(), clock, input);
    if (!platform) return platform.error().debug_text();
    platform_id = platform->id;
    auto ids = state->securities_pool().with_connection([&](sqlite::Connection& c) -> Result<std::vector<std::int64_t>> {
      auto stmt = c.prepare(fmt::format(
          "SELECT id FROM securities WHERE market IN ('SH', 'SZ') AND sec_type = 'STOCK' ORDER BY id LIMIT {}", count));
      if (!stmt) return fail(stmt.error());
      std::vector<std::int64_t> out;
      for (;;) {
        auto step = stmt->step();
        if (!step) return fail(step.error());
        if (*step == sqlite::Step::Done) return out;
        out.push_back(stmt->column_i64(0));
      }
    });
    if (!ids) return ids.error().debug_text();
    if (ids->size() < count) return "too few securities in the seed list";
    securities = std::move(*ids);
    return {};
  }

  CreateTransactionInput input(std::int64_t security_id, int day, TransactionType type, const char* price,
                               std::int64_t quantity) const {
    const auto date = std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year{2020} / 1 / 1) +
                                                  std::chrono::days(day));
    return CreateTransactionInput{platform_id, security_id, format_date(date) + " 10:00:00", type,
                                  *Decimal::parse(price), quantity, std::nullopt};
  }
};

constexpr int kTrades = 10'000;

// 100 pairs, each going through cycles of BUY 1000, DIVIDEND, BUY 500, SELL 700, SELL
// 800: every fee rule, the withholding-tax replay of each sale and a cycle close in
// every fifth trade.
void BM_RecordTenThousandTrades(benchmark::State& state) {
  Ledger ledger;
  if (auto failed = ledger.open(100); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  for (auto _ : state) {
    for (int k = 0; k < kTrades; ++k) {
      const std::int64_t security = ledger.securities[static_cast<std::size_t>(k % 100)];
      const int day = k / 100;
      CreateTransactionInput in;
      switch (day % 5) {
        case 0: in = ledger.input(security, day, TransactionType::Buy, "10.25", 1000); break;
        case 1: in = ledger.input(security, day, TransactionType::Dividend, "0.12", 1000); break;
        case 2: in = ledger.input(security, day, TransactionType::Buy, "9.80", 500); break;
        case 3: in = ledger.input(security, day, TransactionType::Sell, "11.02", 700); break;
        default: in = ledger.input(security, day, TransactionType::Sell, "11.50", 800); break;
      }
      auto recorded = record_transaction(ledger.app, *ledger.state, in);
      if (!recorded) {
        state.SkipWithError(recorded.error().debug_text().c_str());
        return;
      }
      benchmark::DoNotOptimize(recorded);
    }
  }
  state.counters["trades"] = kTrades;
  state.counters["per_trade"] =
      benchmark::Counter(kTrades, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordTenThousandTrades)->Iterations(1)->Unit(benchmark::kMillisecond);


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
