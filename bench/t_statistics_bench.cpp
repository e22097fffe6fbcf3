// The T-trade statistics over 5,000 cycles with 200,000 transactions and 500 positions
// with 2,500 quote days each (page 1 of 50, by trade date and by close date), and the
// leg matching of 10,000 legs over 5,000 days that no profitable pair can close.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench_database.hpp"
#include "same_sql_baseline.hpp"
#include "core/clock.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/statistics/t_leg_matching.hpp"
#include "services/statistics/t_statistics_overview.hpp"

namespace {

using namespace vorlane;

// Times the statistics calls on generated ledgers whose contents are plain arithmetic on loop
// counters, so the expected counts are known beforehand. fill_ledger writes the large ledger,
// ledger() keeps it for the life of the process, and page_one turns the benchmark argument into
// the query shared by the timed call and its SQL baseline. The leg matching needs no database and
// builds its transactions in memory. The detail benchmark, compiled in only with the loopback
// server, has a small ledger of its own and a slow local quote service whose requests it counts.
constexpr int kSecurities = 100;
constexpr int kPlatforms = 5;
constexpr int kQuoteDays = 2'500;
constexpr int kCycles = 5'000;
constexpr int kTradeDaysPerCycle = 20;  // a buy, 19 days of a sell and a buy back, a closing sell: 40 trades

// Offset 0 is 2014-01-01. The sum is made on sys_days, where added days carry over month ends and
// leap years: offset 59 gives 2014-03-01 and the last quote day, 2,499, gives 2020-11-04.
std::string day_text(int offset) {
  return format_date(std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year{2014} / 1 / 1) +
                                                 std::chrono::days(offset)));
}

// Prepares five inserts once and binds new values for each row; the first step that fails returns
// its status and ends the fill. Rows go in before those that carry their ids: platforms, then
// securities with their quotes and positions, then each cycle with its transactions. The quotes
// are the bulk, 100 * 2,500 = 250,000 rows.
Status fill_ledger(sqlite::Connection& c) {
    if (auto s = c.exec("INSERT INTO platforms (id, name) VALUES (1, 'A'), (2, 'B'), (3, 'C'), (4, 'D'), (5, 'E')"); !s) return s;
    auto security = c.prepare(
        "INSERT INTO securities (id, code, name, market, sec_type, current_price) VALUES (?, ?, 'S', 'SH', ?, "
        "'10')");
    auto quote = c.prepare("INSERT INTO quotes (security_id, trade_date, open, high, low, close, volume) VALUES "
                           "(?, ?, '10', '11', '9', ?, 1000)");
    auto position = c.prepare(
        "INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (?, ?, 1000, '10')");
    auto cycle = c.prepare(
        "INSERT INTO trade_cycles (id, security_id, platform_id, status, start_date, end_date, net_profit, "
        "return_rate) VALUES (?, ?, ?, ?, ?, ?, '100', '0.01')");
    auto txn = c.prepare(
        "INSERT INTO transactions (platform_id, security_id, cycle_id, txn_date, txn_type, price, quantity, "
        "amount, fee_total, fee_tax) VALUES (?, ?, ?, ?, ?, '10', ?, ?, '1.25', '0.5')");
    if (!security || !quote || !position || !cycle || !txn) return fail(AppError::db("prepare"));
    // Running and resetting belong together: SQLite refuses new bindings on a statement that was
    // stepped and not reset, so without the reset the second row would fail to bind.
    auto run = [](sqlite::Statement& stmt) -> Status {
      if (auto s = stmt.run(); !s) return s;
      return stmt.reset();
    };
    for (int s = 1; s <= kSecurities; ++s) {
      // Codes run from 600001 to 600100. Every fifth security is a fund, which makes 20 funds and
      // 80 stocks.
      if (auto b = ledger_sql::bind_all(*security, std::int64_t{s}, fmt::format("{:06}", 600000 + s),
                                        s % 5 == 0 ? "FUND" : "STOCK");
          !b)
        return b;
      if (auto r = run(*security); !r) return r;
      for (int d = 0; d < kQuoteDays; ++d) {
        // The whole part repeats every 3 days and the decimals every 100: day 250 gives 10 + 1 and
        // 50, so "11.50". The two-digit padding keeps day 7 at "11.07" instead of "11.7".
        if (auto b = ledger_sql::bind_all(*quote, std::int64_t{s}, day_text(d), fmt::format("{}.{:02}", 10 + d % 3, d % 100));
            !b)
          return b;
        if (auto r = run(*quote); !r) return r;
      }
      for (int p = 1; p <= kPlatforms; ++p) {
        if (auto b = ledger_sql::bind_all(*position, std::int64_t{p}, std::int64_t{s}); !b) return b;
        if (auto r = run(*position); !r) return r;
      }
    }
    for (int i = 1; i <= kCycles; ++i) {
      // The security changes with each cycle and the platform after every hundred, so 500
      // consecutive cycles meet each of the 500 holdings once. Cycle 250 belongs to security 51 on
      // platform 1 + 2 = 3.
      const std::int64_t sec = 1 + i % kSecurities;
      const std::int64_t platform = 1 + (i / kSecurities) % kPlatforms;
      // The remainder is at most 2,479, so the last trade day, first + 19, is at most 2,498 and
      // still has a stored quote. Cycle 400 starts on day 2,800 % 2,480 = 320.
      const int first = (i * 7) % (kQuoteDays - kTradeDaysPerCycle);
      // 5,000 - 100 * 5 = 4,500, so cycles 4,501 to 5,000 are open.
      const bool open = i > kCycles - kSecurities * kPlatforms;  // the newest cycle of each holding
      const std::string start = day_text(first);
      const std::string end = day_text(first + kTradeDaysPerCycle - 1);
      // An open cycle passes an empty optional as its end date. Both branches of the conditional
      // need one common type, hence the optional around end.
      if (auto b = ledger_sql::bind_all(*cycle, std::int64_t{i}, sec, platform, open ? "OPEN" : "CLOSED", start,
                                        open ? std::optional<std::string>() : std::optional(end));
          !b)
        return b;
      if (auto r = run(*cycle); !r) return r;
      // Takes platform, security and cycle from the enclosing loop, so a call names just what
      // differs between trades. Day and time are joined by a space; the first trade of cycle 1 is
      // at "2014-01-08 10:00:00".
      auto trade = [&](int day, const char* time, const char* type, std::int64_t qty, const std::string& amount) {
        if (auto b = ledger_sql::bind_all(*txn, platform, sec, std::int64_t{i}, day_text(day) + " " + time, type, qty,
                                          amount);
            !b)
          return b;
        return run(*txn);
      };
      // 1,000 shares at 10 plus the fee of 1.25. The later sells draw on this holding, so it comes
      // first.
      if (auto r = trade(first, "10:00:00", "BUY", 1000, "10001.25"); !r) return r;
      // d runs from 1 to 18. Each of these days sells 100 shares in the morning and buys 100 back
      // in the afternoon, so the holding goes from 1,000 to 900 and back. With the opening buy and
      // the closing sell, a cycle has 1 + 18 * 2 + 1 = 38 trades.
      for (int d = 1; d + 1 < kTradeDaysPerCycle; ++d) {
        // A sell brings between 1000.75 and 1039.75 against 1001.25 for the buy back, so the data
        // holds gains and losses: a remainder of 0 loses 0.50, a remainder of 10 gains 9.50.
        if (auto r = trade(first + d, "10:00:00", "SELL", 100, fmt::format("{}.75", 1000 + (i + d) % 40)); !r) return r;
        if (auto r = trade(first + d, "14:00:00", "BUY", 100, "1001.25"); !r) return r;
      }
      if (auto r = trade(first + kTradeDaysPerCycle - 1, "14:30:00", "SELL", 1000, "10100.75"); !r) return r;
    }
    return {};
}

// Prints the detailed reason here because the benchmarks report just a fixed "fill failed". The
// status is passed on all the same, and db.ok() is what they test.
std::unique_ptr<bench::BenchDatabase> make_ledger() {
  return std::make_unique<bench::BenchDatabase>([](sqlite::Connection& c) -> Status {
    auto filled = fill_ledger(c);
    if (!filled) std::fprintf(stderr, "fill: %s\n", filled.error().debug_text().c_str());
    return filled;
  });
}

// The local static is filled at the first call and reused afterwards. The benchmark library may
// enter a benchmark function several times while it settles on an iteration count, and a plain
// local would repeat the whole fill each time.
const bench::BenchDatabase& ledger() {
  static auto db = make_ledger();
  return *db;
}

// Argument 0 selects by trade date and any other value by close date. The date range covers every
// generated day, so it excludes no cycle by itself; at 50 rows a page the 5,000 cycles make 100
// pages, of which the first is requested.
TStatisticsQuery page_one(const benchmark::State& state) {
  TStatisticsQuery query;
  query.time_scope = state.range(0) == 0 ? TimeScope::TradeDate : TimeScope::CloseDate;
  query.start_date = "2014-01-01";
  query.end_date = "2021-12-31";
  query.page = 1;
  query.page_size = 50;
  return query;
}

void BM_TStatistics(benchmark::State& state) {
  const auto& db = ledger();
  if (!db.ok()) {
    state.SkipWithError("fill failed");
    return;
  }
  const TStatisticsQuery query = page_one(state);
  for (auto _ : state) {
    auto r = get_t_statistics(db.pool(), query, "2024-06-07");
    // Either scope has to report all 5,000 cycles, the 500 open ones included, along with one full
    // page of rows. A wrong reply ends the run with an error, so its time is not mistaken for a
    // result.
    if (!r || r->total != kCycles || r->rows.size() != 50) {
      state.SkipWithError("unexpected reply");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TStatistics)->ArgName("closeDate")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The statements of one get_t_statistics call, recorded once and replayed on a bare
// connection: SQLite's own share of the time above.
void BM_TStatisticsSameSqlBaseline(benchmark::State& state) {
  const auto& db = ledger();
  if (!db.ok()) {
    state.SkipWithError("fill failed");
    return;
  }
  const TStatisticsQuery query = page_one(state);
  // The lambda queries the pool it is handed, not db.pool(), which leaves time_same_sql to choose
  // where the recorded call runs.
  bench::time_same_sql(state, db.pool(), [&](const DbPool& pool) { return get_t_statistics(pool, query, "2024-06-07"); });
}
BENCHMARK(BM_TStatisticsSameSqlBaseline)->ArgName("closeDate")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 5,000 buys on the first 2,500 days, each dearer than every sell that follows; then
// 5,000 sells: the profit pass scans every open buy for each sell and takes none, the
// age pass closes them oldest first.
void BM_MatchTLegsDefeatingTheProfitPass(benchmark::State& state) {
  // Built once, outside the timed loop, and passed without a move, so every iteration matches the
  // same 10,000 transactions. Ids rise in time order, two to a day.
  std::vector<CycleTransaction> txns;
  std::int64_t id = 0;
  for (int d = 0; d < 5'000; ++d) {
    for (int k = 0; k < 2; ++k) {
      CycleTransaction t;
      t.id = ++id;
      t.txn_date = day_text(d) + (k == 0 ? " 10:00:00" : " 14:00:00");
      const bool buy = d < 2'500;
      t.txn_type = buy ? "BUY" : "SELL";
      t.quantity = 100;
      t.price = *Decimal::parse(buy ? "20" : "10");
      // Buys cost 2000.00 to 4499.01 and sells bring 1000.00 to 1499.01, so even the cheapest buy
      // loses against the best sell. Day 3, second trade, gives "2003.01". Price and amount must
      // both keep this gap, or some pairs could close at a profit.
      t.amount = *Decimal::parse(buy ? fmt::format("{}.{:02}", 2000 + d, k) : fmt::format("{}.{:02}", 1000 + d % 500, k));
      txns.push_back(std::move(t));
    }
  }
  for (auto _ : state) {
    auto r = match_t_legs(txns, "FUND", std::nullopt, std::nullopt);
    // All quantities are 100, so each sell uses up exactly one buy, and each pair spans two days:
    // 5,000 groups. While no buy is taken, the profit pass has 5,000 * 5,000 = 25 million pairs to
    // look at.
    if (!r || r->summary.cross_day_group_count != 5'000) {
      state.SkipWithError("unexpected matching");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MatchTLegsDefeatingTheProfitPass)->Unit(benchmark::kMillisecond);

}  // namespace

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB
#include <atomic>
#include <thread>

#include "services/net/loopback_server.hpp"
#include "services/quote_history/kline_history.hpp"
#include "services/statistics/t_statistics_detail.hpp"

namespace {

// One stock cycle of January 2024 (a buy, then a sell and a buy back every weekday),
// its quotes stored on every weekday from 2024-01-02 to 2024-02-02, and a K-line
// service that waits 500 ms before it answers with the same bars.
std::unique_ptr<bench::BenchDatabase> make_detail_ledger(std::vector<std::string>& weekdays) {
  // Offsets 0 to 32 run from Tuesday 2024-01-02 to Saturday 2024-02-03; dropping Sundays (0) and
  // Saturdays (6) leaves 24 days. The list is filled before the database is made because the fill
  // reads it by reference, and the quote server later answers from the same list.
  for (int d = 0; d <= 32; ++d) {
    const auto day = std::chrono::sys_days(std::chrono::year{2024} / 1 / 2) + std::chrono::days(d);
    const unsigned wd = std::chrono::weekday(day).c_encoding();
    if (wd != 0 && wd != 6) weekdays.push_back(format_date(std::chrono::year_month_day(day)));
  }
  return std::make_unique<bench::BenchDatabase>([&](sqlite::Connection& c) -> Status {
    if (auto s = c.exec("INSERT INTO platforms (id, name) VALUES (1, 'A');"
                        "INSERT INTO securities (id, code, name, market, sec_type) VALUES (1, '600000', 'S', 'SH', "
                        "'STOCK');"
                        "INSERT INTO trade_cycles (id, security_id, platform_id, status, start_date) VALUES (1, 1, 1, "
                        "'OPEN', '2024-01-02');"
                        "INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (1, 1, 1000, "
                        "'10')");
        !s)
      return s;
    for (std::size_t i = 0; i < weekdays.size(); ++i) {
      if (auto s = ledger_sql::run_bound(c, "INSERT INTO quotes (security_id, trade_date, open, high, low, close, "
                                            "volume) VALUES (1, ?, '10', '11', '9', '10.5', 100)",
                                         weekdays[i]);
          !s)
        return s;
      // The quote is stored before this test, so the two February days have quotes and no trades.
      // Comparing text is enough, since year-month-day strings sort in date order.
      if (weekdays[i] > "2024-01-31") continue;
      const char* sql =
          "INSERT INTO transactions (platform_id, security_id, cycle_id, txn_date, txn_type, price, quantity, "
          "amount) VALUES (1, 1, 1, ?, ?, '10', ?, ?)";
      // The first day has the opening buy alone, which gives the following days shares to sell.
      // The 22 trading days thus make 1 + 21 * 2 = 43 transactions.
      if (i == 0) {
        if (auto s = ledger_sql::run_bound(c, sql, weekdays[i] + " 10:00:00", "BUY", std::int64_t{1000}, "10000");
            !s)
          return s;
        continue;
      }
      if (auto s = ledger_sql::run_bound(c, sql, weekdays[i] + " 10:00:00", "SELL", std::int64_t{100},
                                         fmt::format("{}", 1000 + i % 7));
          !s)
        return s;
      if (auto s = ledger_sql::run_bound(c, sql, weekdays[i] + " 14:00:00", "BUY", std::int64_t{100}, "1001"); !s)
        return s;
    }
    return {};
  });
}

void BM_TStatisticsDetail(benchmark::State& state) {
  // The order of these statics matters: make_detail_ledger fills weekdays, and the server starts
  // after that, so its handler finds a complete list. Being static, they need no capture and
  // outlive the server, which is not deleted. requests is atomic because the handler runs on a
  // server thread.
  static std::vector<std::string> weekdays;
  static auto db = make_detail_ledger(weekdays);
  static std::atomic<int> requests{0};
  static testing::LoopbackServer* server = [] {
    auto* s = new testing::LoopbackServer();
    s->http().Get(std::string(kKlinePath), [](const httplib::Request&, httplib::Response& res) {
      ++requests;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::string body = R"(kline_day={"code":0,"msg":"","data":{"sh600000":{"day":[)";
      for (std::size_t i = 0; i < weekdays.size(); ++i) {
        if (i > 0) body += ',';
        // The close stands second here, ahead of high and low, unlike in the quotes insert: 10
        // open, 10.5 close, 11 high, 9 low, volume 100.
        body += fmt::format(R"(["{}","10","10.5","11","9","100"])", weekdays[i]);
      }
      body += "]}}};";
      res.set_content(body, "text/html; charset=utf-8");
    });
    s->start();
    return s;
  }();
  if (!db->ok()) {
    state.SkipWithError("fill failed");
    return;
  }
  TStatisticsQuery query;
  query.start_date = "2024-01-02";
  // The Wednesday has a stored quote. The Saturday lies one day past the last bar, and neither the
  // ledger nor the service has a bar for it.
  query.end_date = state.range(0) == 0 ? "2024-01-31" : "2024-02-03";  // a Wednesday, a Saturday
  const TDetailEnvironment env{"2024-06-07", server->base_url(), "2024-06-07"};
  // Both are process-wide and would carry over from an earlier run, so they are reset before the
  // loop and not inside it. The counter therefore shows the requests of the whole run, not of one
  // iteration.
  history_miss_times().clear();
  requests = 0;
  for (auto _ : state) {
    auto r = build_t_statistics_detail(db->pool(), 1, query, env);
    if (!r || !r->trade_cycle_review || r->trade_cycle_review->candles.empty()) {
      state.SkipWithError("unexpected detail");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["requests"] = requests.load();
}
BENCHMARK(BM_TStatisticsDetail)->ArgName("saturdayEnd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
