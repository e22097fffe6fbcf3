// The holdings page's silent reload after a burst of price events: get_holdings,
// get_holdings_summary, get_platforms and get_securities through the dispatcher, each on
// its own and the four sent at once as the page sends them. The user is fresh (the
// built-in securities list) with 500 positions on two accounts, each an open cycle of
// 20 trades booked through the record path, 2,500 stored closes per held security (ten
// years of daily prices) and a live price for each in the cache.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_app.hpp"
#include "cmd/app_ledger.hpp"
#include "cmd/holdings/holdings_commands.hpp"
#include "cmd/trade/platform_commands.hpp"
#include "cmd/trade/security_commands.hpp"
#include "services/ledger/platforms.hpp"
#include "services/ledger/securities.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace {

using namespace vorlane;

constexpr std::size_t kPositions = 500;
constexpr int kTradesPerCycle = 20;
constexpr int kStoredCloses = 2'500;

std::string day_text(int days_after_new_year) {
  return format_date(std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year{2024} / 1 / 2) +
                                                 std::chrono::days(days_after_new_year)));
}

struct HoldingsPage : bench::BenchApp {
  std::size_t securities = 0;

  HoldingsPage() {
    // The list starts a top-up of thin quote histories; none is thin here, and should
    // one be, its fetch meets a closed port rather than the public service.
    setenv("VORLANE_KLINE_BASE_URL", "http://127.0.0.1:9", 1);
    if (!error.empty()) return;
    if (auto failed = fill(); !failed.empty()) {
      error = std::move(failed);
      return;
    }
    serve(register_holdings_commands, register_platform_commands, register_security_commands);
    // The fill must read back as the page will read it: one row per position.
    const Reply holdings = call("get_holdings");
    if (!holdings.ok || Json::parse(holdings.json).size() != kPositions) {
      error = "get_holdings: ";
      error += holdings.json.substr(0, 200);
    }
  }

  std::string fill() {
    const DbPool pool = state->securities_pool();
    auto listed = list_securities(pool);
    if (!listed) return listed.error().debug_text();
    securities = listed->size();
    std::vector<std::int64_t> held;
    for (const auto& s : *listed) {
      if (held.size() < kPositions && s.sec_type == SecurityType::Stock && (s.market == Market::SH || s.market == Market::SZ)) {
        held.push_back(s.id);
      }
    }
    if (held.size() < kPositions) return "too few stocks in the built-in list";

    std::array<std::int64_t, 2> accounts{};
    for (std::size_t a = 0; a < accounts.size(); ++a) {
      CreatePlatformInput input;
      input.name = fmt::format("基准账户{}", a + 1);
      input.balance = *Decimal::parse("100000000");
      auto platform = create_platform(pool, clock, input);
      if (!platform) return platform.error().debug_text();
      accounts[a] = platform->id;
    }

    // BUY 1000, then SELL 200 and BUY 200 in turn: the cycle never empties and ends at
    // 800 shares. The trades go in date order across the securities, as a ledger grows.
    for (int t = 0; t < kTradesPerCycle; ++t) {
      const bool sell = t % 2 == 1;
      for (std::size_t i = 0; i < held.size(); ++i) {
        CreateTransactionInput in{accounts[i % 2],
                                  held[i],
                                  day_text(t * 5) + " 10:00:00",
                                  sell ? TransactionType::Sell : TransactionType::Buy,
                                  *Decimal::parse(sell ? "10.50" : "10.20"),
                                  t == 0 ? 1000 : 200,
                                  std::nullopt};
        auto recorded = record_transaction(app, *state, in);
        if (!recorded) return recorded.error().debug_text();
      }
    }

    // The closes end on 2024-05-30, one a calendar day; written in one transaction, as a
    // restore or a long history fetch leaves them.
    auto stored = pool.transaction([&](sqlite::Connection& conn) -> Status {
      auto insert = conn.prepare("INSERT INTO quotes (security_id, trade_date, open, high, low, close) VALUES (?, ?, "
                                 "'10.40', ?, ?, ?)");
      if (!insert) return fail(insert.error());
      for (int d = 0; d < kStoredCloses; ++d) {
        const std::string day = day_text(150 - kStoredCloses + d);
        const std::string close = fmt::format("10.{:02}", 40 + d % 60);
        for (std::int64_t id : held) {
          if (auto s = ledger_sql::rerun_bound(*insert, id, day, close, close, close); !s) return s;
        }
      }
      return {};
    });
    if (!stored) return stored.error().debug_text();

    // The prices the last price event brought.
    std::vector<RealtimeQuote> quotes;
    for (std::int64_t id : held) quotes.push_back({id, {}, *Decimal::parse("10.60"), *Decimal::parse("10.40")});
    state->market_data.lock()->price_cache->update(quotes);
    return {};
  }
};

HoldingsPage& page() {
  static HoldingsPage p;
  return p;
}

void BM_HoldingsPageGetHoldings(benchmark::State& state) { bench::time_command(state, page(), "get_holdings"); }
void BM_HoldingsPageGetHoldingsSummary(benchmark::State& state) {
  bench::time_command(state, page(), "get_holdings_summary");
}
void BM_HoldingsPageGetPlatforms(benchmark::State& state) { bench::time_command(state, page(), "get_platforms"); }
void BM_HoldingsPageGetSecurities(benchmark::State& state) {
  bench::time_command(state, page(), "get_securities");
  state.counters["securities"] = static_cast<double>(page().securities);
}

// The four at once, as the page sends them.
void BM_HoldingsPageSilentReload(benchmark::State& state) {
  static constexpr std::array<const char*, 4> kReload{"get_holdings", "get_holdings_summary", "get_platforms",
                                                      "get_securities"};
  bench::time_commands(state, page(), kReload);
  state.counters["positions"] = static_cast<double>(kPositions);
}

BENCHMARK(BM_HoldingsPageGetHoldings)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldingsPageGetHoldingsSummary)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldingsPageGetPlatforms)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldingsPageGetSecurities)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldingsPageSilentReload)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
