// The daily profit-and-loss engine at the size of a busy user: 10 accounts over 1,300
// weekdays, 10,000 trades in 500 securities and 625,000 stored closes, every day
// overwritten, no history fetch, and the same with 10 accounts that hold all 500
// securities every day (from their kept close series, and once more with the series
// made afresh); beside them SQLite alone writing the same 13,000 rows in one prepared
// transaction. And an edit of the oldest row of a 2,000-row pair,
// split into its pair replay and its recalculation.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "state/app_state.hpp"
#include "services/ledger/cycles.hpp"
#include "ledger_bench_support.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/ledger/pair_ledger.hpp"
#include "services/pnl/pnl_recalculation.hpp"

namespace {

using namespace vorlane;
using vorlane::bench::BenchEnvironment;
using Day = std::chrono::local_days;

constexpr int kPlatforms = 10;
constexpr int kSecurities = 500;
constexpr int kWeekdays = 1'300;
constexpr int kQuoteDays = 1'250;
constexpr int kTrades = 10'000;
constexpr int kPairRows = 2'000;

const Day kFirstDay = Day(std::chrono::year{2019} / 1 / 1);  // a Tuesday

std::vector<Day> weekdays(int count) {
  std::vector<Day> days;
  for (Day d = kFirstDay; static_cast<int>(days.size()) < count; d += std::chrono::days(1)) {
    const std::chrono::weekday wd(d);
    if (wd != std::chrono::Saturday && wd != std::chrono::Sunday) days.push_back(d);
  }
  return days;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One user's database filled with plain INSERTs in one transaction.
struct PnlLedger {
  BenchEnvironment env;
  NullEventSink events;
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2024} / 6 / 8) + std::chrono::hours(2)};
  AppHandle app{&events, &clock, nullptr, {}};
  std::unique_ptr<AppState> state;
  std::vector<Day> days = weekdays(kWeekdays);
  std::int64_t pair_platform = 0;
  std::int64_t pair_security = 0;
  std::vector<std::int64_t> holding_platforms;

  std::string open() {
    auto made = init_app_state(app, xdg_known_folders());
    if (!made) return made.error().debug_text();
    state = std::move(*made);
    auto filled = state->securities_pool().transaction([&](sqlite::Connection& c) -> Status {
      std::vector<std::int64_t> ids;
      {
        auto stmt = c.prepare(fmt::format("SELECT id FROM securities ORDER BY id LIMIT {}", kSecurities + 1));
        if (!stmt) return fail(stmt.error());
        for (;;) {
          auto step = stmt->step();
          if (!step) return fail(step.error());
          if (*step == sqlite::Step::Done) break;
          ids.push_back(stmt->column_i64(0));
        }
      }
      if (ids.size() < kSecurities + 1) return fail(AppError::db("too few securities"));
      for (int p = 1; p <= kPlatforms + 1; ++p) {
        if (auto s = ledger_sql::run_bound(c, "INSERT INTO platforms (name) VALUES (?)", fmt::format("账户{}", p)); !s) {
          return s;
        }
        if (auto s = ledger_sql::run_bound(c,
                                           "INSERT INTO platform_fund_flows (platform_id, flow_type, amount, "
                                           "occurred_at, created_at) VALUES (?, 'DEPOSIT', '1000000', ?, ?)",
                                           std::int64_t{p}, day_text(kFirstDay) + " 09:00:00",
                                           day_text(kFirstDay) + " 09:00:00");
            !s) {
          return s;
        }
      }
      auto quote = c.prepare("INSERT INTO quotes (security_id, trade_date, close) VALUES (?, ?, ?)");
      if (!quote) return fail(quote.error());
      for (int s = 0; s < kSecurities; ++s) {
        for (int d = 0; d < kQuoteDays; ++d) {
          const std::string close = fmt::format("{}.{:02}", 10 + (s + d) % 7, (s * 7 + d) % 100);
          if (auto w = ledger_sql::rerun_bound(*quote, ids[static_cast<std::size_t>(s)], day_text(days[static_cast<std::size_t>(d)]), close); !w) return w;
        }
      }
      auto trade = c.prepare(
          "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) "
          "VALUES (?, ?, ?, ?, '10', 100, ?)");
      if (!trade) return fail(trade.error());
      // Each account trades its own 50 securities, a BUY and later its SELL.
      for (int k = 0; k < kTrades; ++k) {
        const int platform = k % kPlatforms + 1;
        const int security = (k / kPlatforms) % 50 + (platform - 1) * 50;
        const bool sell = (k / 500) % 2 == 1;
        const Day day = days[static_cast<std::size_t>((k * 13) % kWeekdays)];
        if (auto w = ledger_sql::rerun_bound(*trade, std::int64_t{platform}, ids[static_cast<std::size_t>(security)],
                                             day_text(day) + " 10:00:00", sell ? "SELL" : "BUY",
                                             sell ? "1002.50" : "1005.20");
            !w) {
          return w;
        }
      }
      // One pair of 2,000 rows on the last account, BUY 100 and SELL 100 in turn.
      pair_platform = kPlatforms + 1;
      pair_security = ids[kSecurities];
      for (int k = 0; k < kPairRows; ++k) {
        const Day day = days[static_cast<std::size_t>(k * (kWeekdays - 1) / kPairRows)];
        if (auto w = ledger_sql::rerun_bound(*trade, pair_platform, pair_security, day_text(day) + " 10:00:00",
                                             k % 2 == 1 ? "SELL" : "BUY", "1000");
            !w) {
          return w;
        }
      }
      // Ten more accounts that buy the same 50 securities as accounts 1 to 10 on the first
      // day and hold them: every day values 50 holdings at that day's closes.
      for (int p = 1; p <= kPlatforms; ++p) {
        if (auto s = ledger_sql::run_bound(c, "INSERT INTO platforms (name) VALUES (?)", fmt::format("持仓{}", p));
            !s) {
          return s;
        }
        const std::int64_t holder = c.last_insert_rowid();
        holding_platforms.push_back(holder);
        if (auto s = ledger_sql::run_bound(c,
                                           "INSERT INTO platform_fund_flows (platform_id, flow_type, amount, "
                                           "occurred_at, created_at) VALUES (?, 'DEPOSIT', '1000000', ?, ?)",
                                           holder, day_text(kFirstDay) + " 09:00:00",
                                           day_text(kFirstDay) + " 09:00:00");
            !s) {
          return s;
        }
        for (int k = 0; k < 50; ++k) {
          if (auto w = ledger_sql::rerun_bound(*trade, holder, ids[static_cast<std::size_t>((p - 1) * 50 + k)],
                                               day_text(kFirstDay) + " 10:00:00", "BUY", "1005.20");
              !w) {
            return w;
          }
        }
      }
      // Every evening was settled, as in a ledger in daily use: a run of one account
      // replays that account alone.
      return ledger_sql::run_bound(c,
                                   "INSERT INTO market_settlement_log (trade_date, settled_at, updated_count, reason) "
                                   "VALUES (?1, ?1 || ' 16:00:00', 0, 'flushed')",
                                   day_text(days.back()));
    });
    if (!filled) return filled.error().debug_text();
    return {};
  }

  PnlEnv pnl_env() {
    PnlEnv env;
    env.securities_pool = [this] { return state->securities_pool(); };
    env.clock = &clock;
    env.events = &events;
    return env;
  }
};

PnlLedger& shared_ledger(benchmark::State& state) {
  static PnlLedger ledger;
  static const std::string failed = ledger.open();
  if (!failed.empty()) state.SkipWithError(failed.c_str());
  return ledger;
}

// The accounts' whole span replayed once, one run each, outside any timing.
Status replay_once(PnlLedger& ledger, const std::vector<std::int64_t>& platforms) {
  PnlEnv env = ledger.pnl_env();
  const StoredQuotesOnly stored;
  env.quote_history = &stored;
  for (std::int64_t p : platforms) {
    auto run = run_pnl_recalculation(env, RecalcRequest{p, ledger.days.front(), ledger.days.back(), true});
    if (!run) return fail(run.error());
  }
  return {};
}

// Ten accounts replayed one run each; 13,000 rows.
// `untimed`, when given, runs before each iteration outside its time.
void replay_accounts(benchmark::State& state, const std::vector<std::int64_t>& platforms,
                     const std::function<Status()>& untimed = {}) {
  PnlLedger& ledger = shared_ledger(state);
  PnlEnv env = ledger.pnl_env();
  const StoredQuotesOnly stored;
  env.quote_history = &stored;
  std::int64_t rows = 0;
  for (auto _ : state) {
    if (untimed) {
      state.PauseTiming();
      const Status done = untimed();
      state.ResumeTiming();
      if (!done) {
        state.SkipWithError(done.error().debug_text().c_str());
        return;
      }
    }
    RecalcRequest request;
    request.start_date = ledger.days.front();
    request.end_date = ledger.days.back();
    request.overwrite = true;
    for (std::int64_t p : platforms) {
      request.platform_id = p;
      auto run = run_pnl_recalculation(env, request);
      if (!run) {
        state.SkipWithError(run.error().debug_text().c_str());
        return;
      }
      rows += run->success_count;
    }
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// Accounts 1 to 10 (the pair account is left out). Each security's trades fall on one
// day and net out, so no day closes with a holding.
void BM_ReplayTenAccountsOverYears(benchmark::State& state) {
  std::vector<std::int64_t> platforms;
  for (int p = 1; p <= kPlatforms; ++p) platforms.push_back(p);
  replay_accounts(state, platforms);
}
BENCHMARK(BM_ReplayTenAccountsOverYears)->Iterations(3)->Unit(benchmark::kMillisecond);

// The ten holding accounts: 50 holdings valued on each of 13,000 account days, 625,000
// stored closes read. The series are made by a replay before the first timed one, so
// that every timed replay reads them kept, whatever ran before.
void BM_ReplayTenHoldingAccountsOverYears(benchmark::State& state) {
  PnlLedger& ledger = shared_ledger(state);
  bool made = false;
  replay_accounts(state, ledger.holding_platforms, [&]() -> Status {
    if (made) return {};
    made = true;
    return replay_once(ledger, ledger.holding_platforms);
  });
}
BENCHMARK(BM_ReplayTenHoldingAccountsOverYears)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same with no close series kept yet, as on the first replay after the closes were
// written: each account reads all of its securities' quotes and keeps their series.
void BM_ReplayTenHoldingAccountsOverYearsMakingTheSeries(benchmark::State& state) {
  PnlLedger& ledger = shared_ledger(state);
  replay_accounts(state, ledger.holding_platforms, [&] {
    return ledger.state->securities_pool().with_connection(
        [](sqlite::Connection& c) { return c.exec("DELETE FROM quotes_close_series"); });
  });
}
BENCHMARK(BM_ReplayTenHoldingAccountsOverYearsMakingTheSeries)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same with the quotes' index that carries the close dropped, as in a file from
// before it: each close read is a seek into the table from the primary key. The index
// is built again afterwards for the benchmarks that follow.
void BM_ReplayTenHoldingAccountsOverYearsWithoutCloseIndex(benchmark::State& state) {
  PnlLedger& ledger = shared_ledger(state);
  const auto exec = [&](const char* sql) {
    return ledger.state->securities_pool().with_connection([&](sqlite::Connection& c) { return c.exec(sql); });
  };
  if (auto dropped = exec("DROP INDEX IF EXISTS idx_quotes_security_date_close"); !dropped) {
    state.SkipWithError(dropped.error().debug_text().c_str());
    return;
  }
  replay_accounts(state, ledger.holding_platforms);
  if (auto rebuilt = exec("CREATE INDEX IF NOT EXISTS idx_quotes_security_date_close ON quotes(security_id, "
                          "trade_date, close)");
      !rebuilt) {
    state.SkipWithError(rebuilt.error().debug_text().c_str());
  }
}
BENCHMARK(BM_ReplayTenHoldingAccountsOverYearsWithoutCloseIndex)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same 13,000 daily_pnl rows through the same upsert, prepared once, one
// transaction, same pool and pragmas.
void BM_SqliteWritesTheSameRows(benchmark::State& state) {
  PnlLedger& ledger = shared_ledger(state);
  const std::string now = now_cst_text(ledger.clock);
  for (auto _ : state) {
    auto written = ledger.state->securities_pool().transaction([&](sqlite::Connection& c) -> Status {
      auto insert = c.prepare(
          "INSERT INTO daily_pnl (date, platform_id, total_asset, net_inflow, daily_profit, total_profit, "
          "daily_return_rate, net_value, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(date, "
          "platform_id) DO UPDATE SET total_asset = excluded.total_asset, net_inflow = excluded.net_inflow, "
          "daily_profit = excluded.daily_profit, total_profit = excluded.total_profit, daily_return_rate = "
          "excluded.daily_return_rate, net_value = excluded.net_value, updated_at = excluded.updated_at");
      if (!insert) return fail(insert.error());
      for (int p = 1; p <= kPlatforms; ++p) {
        for (const Day d : ledger.days) {
          if (auto w = ledger_sql::rerun_bound(*insert, day_text(d), std::int64_t{p}, "1000123.456789", "0",
                                               "12.345678", "123.456789", "0.0000123457", "1.0001234567", now);
              !w) {
            return w;
          }
        }
      }
      return {};
    });
    if (!written) {
      state.SkipWithError(written.error().debug_text().c_str());
      return;
    }
  }
  state.counters["rows"] = kPlatforms * kWeekdays;
}
BENCHMARK(BM_SqliteWritesTheSameRows)->Iterations(3)->Unit(benchmark::kMillisecond);

// What bounds the holding accounts' replay: SQLite alone reading the closes it values,
// each security's days in order along the key, both columns as text.
void BM_SqliteReadsTheHeldCloses(benchmark::State& state) {
  PnlLedger& ledger = shared_ledger(state);
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto read = ledger.state->securities_pool().with_connection([&](sqlite::Connection& c) -> Status {
      auto ids = c.prepare("SELECT DISTINCT security_id FROM transactions WHERE platform_id >= ? ORDER BY 1");
      if (!ids) return fail(ids.error());
      if (auto b = ledger_sql::bind_all(*ids, ledger.holding_platforms.front()); !b) return b;
      auto closes = c.prepare(
          "SELECT trade_date, close FROM quotes WHERE security_id = ? AND trade_date > ? AND trade_date <= ? ORDER BY "
          "trade_date");
      if (!closes) return fail(closes.error());
      const std::string from = day_text(ledger.days.front() - std::chrono::days(1));
      const std::string to = day_text(ledger.days.back());
      for (;;) {
        auto step = ids->step();
        if (!step) return fail(step.error());
        if (*step == sqlite::Step::Done) return {};
        if (auto r = closes->reset(); !r) return r;
        if (auto b = ledger_sql::bind_all(*closes, ids->column_i64(0), from, to); !b) return b;
        for (;;) {
          auto row = closes->step();
          if (!row) return fail(row.error());
          if (*row == sqlite::Step::Done) break;
          benchmark::DoNotOptimize(closes->column_text(0).size() + closes->column_text(1).size());
          ++rows;
        }
      }
    });
    if (!read) {
      state.SkipWithError(read.error().debug_text().c_str());
      return;
    }
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SqliteReadsTheHeldCloses)->Iterations(3)->Unit(benchmark::kMillisecond);

// An edit of the pair's oldest row, in its two parts: the pair replay inside the
// edit's transaction (rolled back, so each iteration replays the same rows), then the
// account's recalculation from that row's day to the end.
void BM_EditOldestRowOfLongPair_Replay(benchmark::State& state) {
  PnlLedger& ledger = shared_ledger(state);
  const SystemSettings settings = default_system_settings();
  for (auto _ : state) {
    auto lease = ledger.state->securities_pool().acquire();
    if (!lease) {
      state.SkipWithError(lease.error().debug_text().c_str());
      return;
    }
    (void)(*lease)->exec("BEGIN IMMEDIATE");
    auto replayed = rebuild_pair_ledger(**lease, ledger.clock, ledger.pair_platform, ledger.pair_security, settings);
    (void)(*lease)->exec("ROLLBACK");
    if (!replayed) {
      state.SkipWithError(replayed.error().debug_text().c_str());
      return;
    }
  }
  state.counters["rows"] = kPairRows;
}
BENCHMARK(BM_EditOldestRowOfLongPair_Replay)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_EditOldestRowOfLongPair_Recalculation(benchmark::State& state) {
  PnlLedger& ledger = shared_ledger(state);
  PnlEnv env = ledger.pnl_env();
  const StoredQuotesOnly stored;
  env.quote_history = &stored;
  for (auto _ : state) {
    auto run = run_pnl_recalculation(env, RecalcRequest{ledger.pair_platform, ledger.days.front(),
                                                        ledger.days.back(), true});
    if (!run) {
      state.SkipWithError(run.error().debug_text().c_str());
      return;
    }
  }
  state.counters["days"] = kWeekdays;
}
BENCHMARK(BM_EditOldestRowOfLongPair_Recalculation)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
