// The transaction list over a ledger of 20,000 trades: every row, the newest page, an
// exact price range (a decimal comparison per row) and the filters combined.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "bench_database_file.hpp"
#include "db/pool.hpp"
#include "db/securities_schema.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/ledger/transaction_query.hpp"

namespace {

using namespace vorlane;

constexpr int kTransactions = 20'000;
constexpr int kPlatforms = 4;
constexpr int kSecurities = 50;

// One securities.db with the ledger, filled once for every benchmark of the run.
Status fill_ledger(const DbPool& pool) {
  if (auto s = execute_script(pool, kSecuritiesSchema); !s) return s;
  return pool.transaction([](sqlite::Connection& c) -> Status {
    for (int p = 1; p <= kPlatforms; ++p) {
      if (auto s = ledger_sql::run_bound(c, "INSERT INTO platforms (id, name) VALUES (?, ?)", std::int64_t{p},
                                         fmt::format("P{}", p));
          !s) {
        return s;
      }
    }
    for (int i = 1; i <= kSecurities; ++i) {
      if (auto s = ledger_sql::run_bound(
              c, "INSERT INTO securities (id, code, name, market, sec_type) VALUES (?, ?, ?, 'SH', ?)",
              std::int64_t{i}, fmt::format("{:06}", 600000 + i), fmt::format("S{}", i),
              i % 5 == 0 ? "FUND" : "STOCK");
          !s) {
        return s;
      }
    }
    auto insert = c.prepare(
        "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount, "
        "fee_total, fee_commission, fee_tax, fee_transfer, fee_other, note) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, '5.00', '5.00', ?, '0.02', '0.00', ?)");
    if (!insert) return fail(std::move(insert.error()));
    for (int i = 0; i < kTransactions; ++i) {
      // About three years of trades, several a day, prices from 1 to 200.
      const int day = i / 18;
      const std::string date = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:00", 2022 + day / 336,
                                           day / 28 % 12 + 1, day % 28 + 1, 9 + i % 6, i % 60);
      const bool sell = i % 3 == 2;
      const std::string price = fmt::format("{}.{:02}", 1 + i * 7 % 200, i % 100);
      if (auto s = ledger_sql::bind_all(
              *insert, std::int64_t{1 + i % kPlatforms}, std::int64_t{1 + i % kSecurities}, date,
              sell ? "SELL" : "BUY", price, std::int64_t{100 * (1 + i % 9)}, sell ? "1000.00" : "-1000.00",
              sell ? "1.00" : "0.00", i % 4 == 0 ? std::optional<std::string>("n") : std::nullopt);
          !s) {
        return s;
      }
      if (auto s = insert->run(); !s) return s;
      if (auto s = insert->reset(); !s) return s;
    }
    return {};
  });
}

const bench::BenchDatabaseFile& ledger() {
  static const bench::BenchDatabaseFile file("securities.db", fill_ledger);
  return file;
}

void run_list(benchmark::State& state, const std::optional<TransactionQuery>& query) {
  const bench::BenchDatabaseFile& file = ledger();
  if (!file.pool()) {
    state.SkipWithError(file.error().c_str());
    return;
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    auto list = list_transactions(*file.pool(), query);
    if (!list) {
      state.SkipWithError(list.error().debug_text().c_str());
      return;
    }
    rows = list->size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ListEveryTransaction(benchmark::State& state) {
  run_list(state, std::nullopt);
}
BENCHMARK(BM_ListEveryTransaction)->Unit(benchmark::kMillisecond);

void BM_ListNewest50(benchmark::State& state) {
  TransactionQuery q;
  q.limit = 50;
  run_list(state, q);
}
BENCHMARK(BM_ListNewest50)->Unit(benchmark::kMillisecond);

void BM_ListPriceRange(benchmark::State& state) {
  TransactionQuery q;
  q.price_min = *Decimal::parse("50");
  q.price_max = *Decimal::parse("60.5");
  run_list(state, q);
}
BENCHMARK(BM_ListPriceRange)->Unit(benchmark::kMillisecond);

void BM_ListEveryFilter(benchmark::State& state) {
  TransactionQuery q;
  q.platform_id = 2;
  q.txn_type = TransactionType::Buy;
  q.sec_type = SecurityType::Stock;
  q.start_date = "2023-01-01";
  q.end_date = "2023-12-31";
  q.price_min = *Decimal::parse("10");
  q.price_max = *Decimal::parse("150");
  run_list(state, q);
}
BENCHMARK(BM_ListEveryFilter)->Unit(benchmark::kMillisecond);

}  // namespace
