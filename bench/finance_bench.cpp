// The finance record list and dashboard over 100,000 records (three types, the seeded
// categories, about 3,000 days, notes), each on a file without and with an index on
// occurred_at (argument 0 or 1), and what that index costs a write.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench_database_file.hpp"
#include "core/clock.hpp"
#include "db/finance_db.hpp"
#include "db/pool.hpp"
#include "services/finance/dashboard.hpp"
#include "services/finance/transaction_query.hpp"
#include "services/finance/transactions.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace {

using namespace vorlane;

// Times finance queries and writes on two generated files that differ in one index, so that
// results for argument 0 and 1 can be compared directly. finance_file builds the file an argument
// asks for on first use and hands it to later benchmarks; when the build failed it records the
// error and returns null, and the caller just leaves. The list and dashboard benchmarks only
// prepare a query and pass it to a shared runner. The create benchmark adds rows to the same
// files, so it is registered last, after those that read them.
constexpr int kRecords = 100'000;
// Counted from 2017-01-01, the last of these days is 2025-03-19.
constexpr int kDays = 3'000;

// The day `n` days after 2017-01-01 as "%Y-%m-%d".
std::string day_text(int n) {
  // Adding to a day count and converting back lets the library handle month ends and leap years; n
  // = 59 gives 2017-03-01.
  const std::chrono::year_month_day d{std::chrono::sys_days(std::chrono::year{2017} / 1 / 1) +
                                      std::chrono::days(n)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// finance.db with its seeded categories and the records, optionally the time index.
Status fill_finance(const DbPool& pool, bool indexed) {
  if (auto s = migrate_finance_db(pool); !s) return s;
  if (indexed) {
    // The index is created while the table has no records, so the inserts below build it up row by
    // row.
    if (auto s = execute_script(pool,
                                "CREATE INDEX IF NOT EXISTS idx_finance_transactions_occurred_at "
                                "ON finance_transactions(occurred_at)");
        !s) {
      return s;
    }
  }
  return pool.transaction([](sqlite::Connection& c) -> Status {
    auto insert = c.prepare(
        "INSERT INTO finance_transactions (txn_type, direction, amount, category_id, occurred_at, note, "
        "tags) "
        "VALUES (?, ?, ?, ?, ?, ?, NULL)");
    if (!insert) return fail(std::move(insert.error()));
    for (int i = 0; i < kRecords; ++i) {
      // Mostly expenses; EXPENSE ids 1-10, INCOME 11-18, TRANSFER 19-23.
      const int kind = i % 10;
      // The last digit of i sets the mix: 70 % expenses, 20 % income, 10 % transfers. Record 17
      // has kind 7, so it is income in category 11 + 17 % 8 = 12.
      const char* type = kind < 7 ? "EXPENSE" : kind < 9 ? "INCOME" : "TRANSFER";
      const std::int64_t category = kind < 7 ? 1 + i % 10 : kind < 9 ? 11 + i % 8 : 19 + i % 5;
      const std::string time =
          fmt::format("{} {:02}:{:02}:{:02}", day_text(i * 7 % kDays), 8 + i % 14, i % 60, i * 13 % 60);
      // Only transfers carry a direction; the other records store null.
      const std::optional<std::string> direction =
          kind == 9 ? std::optional<std::string>("OUT") : std::nullopt;
      // Two thirds of the records have no note, so a keyword search meets nulls as well as text.
      const std::optional<std::string> note =
          i % 3 == 0 ? std::optional<std::string>(fmt::format("午饭 {} 号", i % 97)) : std::nullopt;
      if (auto s = ledger_sql::bind_all(*insert, type, direction,
                                        fmt::format("{}.{:02}", 1 + i % 500, i % 100), category, time, note);
          !s) {
        return s;
      }
      if (auto s = insert->run(); !s) return s;
      if (auto s = insert->reset(); !s) return s;
    }
    return {};
  });
}

const bench::BenchDatabaseFile* finance_file(benchmark::State& state) {
  static std::map<bool, std::unique_ptr<bench::BenchDatabaseFile>> files;
  const bool indexed = state.range(0) != 0;
  auto& file = files[indexed];
  // A file that could not be opened or filled stays in the map too, so it is reported again below
  // and not rebuilt.
  if (!file) {
    file = std::make_unique<bench::BenchDatabaseFile>(
        "finance.db", [indexed](const DbPool& pool) { return fill_finance(pool, indexed); });
  }
  if (!file->pool()) {
    state.SkipWithError(file->error().c_str());
    return nullptr;
  }
  return file.get();
}

// Runs one query over and over on the chosen file. The `rows` counter shows how many records the
// query selected, which should be equal with and without the index.
void run_list(benchmark::State& state, const std::optional<FinanceTransactionQuery>& query) {
  const bench::BenchDatabaseFile* file = finance_file(state);
  if (file == nullptr) return;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto list = query_finance_transactions(*file->pool(), query);
    if (!list) {
      state.SkipWithError(list.error().debug_text().c_str());
      return;
    }
    rows = list->size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void run_dashboard(benchmark::State& state, const std::optional<FinanceTransactionQuery>& query) {
  const bench::BenchDatabaseFile* file = finance_file(state);
  if (file == nullptr) return;
  for (auto _ : state) {
    auto board = finance_dashboard(*file->pool(), query);
    if (!board) {
      state.SkipWithError(board.error().debug_text().c_str());
      return;
    }
    benchmark::DoNotOptimize(board);
  }
}

void BM_FinanceListAll(benchmark::State& state) {
  run_list(state, std::nullopt);
}
BENCHMARK(BM_FinanceListAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FinanceListKeyword(benchmark::State& state) {
  FinanceTransactionQuery q;
  // This text occurs in the notes where i % 97 is 42 and i is a multiple of 3, that is in every
  // 291st record, 344 in all.
  q.keyword = "午饭 42";
  run_list(state, q);
}
BENCHMARK(BM_FinanceListKeyword)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FinanceListYearMonth(benchmark::State& state) {
  FinanceTransactionQuery q;
  // June 2020 has 30 of the 3,000 days, so about 1,000 records fall into it.
  q.year = 2020;
  q.month = 6;
  run_list(state, q);
}
BENCHMARK(BM_FinanceListYearMonth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FinanceListLimit1(benchmark::State& state) {
  FinanceTransactionQuery q;
  // With a single row returned, the time is spent on finding it and hardly on building the list.
  q.limit = 1;
  run_list(state, q);
}
BENCHMARK(BM_FinanceListLimit1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FinanceDashboardAll(benchmark::State& state) {
  run_dashboard(state, std::nullopt);
}
BENCHMARK(BM_FinanceDashboardAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FinanceDashboardYear(benchmark::State& state) {
  FinanceTransactionQuery q;
  // The year covers 366 of the 3,000 days, about 12,200 records.
  q.year = 2020;
  run_dashboard(state, q);
}
BENCHMARK(BM_FinanceDashboardYear)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One create_finance_transaction (category check, insert, read-back, commit) on the full file.
void BM_FinanceCreateRecord(benchmark::State& state) {
  const bench::BenchDatabaseFile* file = finance_file(state);
  if (file == nullptr) return;
  const FixedClock clock(std::chrono::sys_days(std::chrono::year{2024} / 6 / 8));
  CreateFinanceTransactionInput input;
  input.txn_type = "EXPENSE";
  input.amount = *Decimal::parse("12.50");
  // The category must suit the type: 3 lies in the range of expense ids, 1 to 10.
  input.category_id = 3;
  input.note = "基准";
  int n = 0;
  for (auto _ : state) {
    // The day moves on with each record, so writes to the index are spread over its range instead
    // of landing at one place. The 62nd record, n = 61, gets 2017-03-03 12:01:00.
    input.occurred_at = fmt::format("{} 12:{:02}:00", day_text(n % kDays), n % 60);
    ++n;
    auto made = create_finance_transaction(*file->pool(), clock, input);
    if (!made) {
      state.SkipWithError(made.error().debug_text().c_str());
      return;
    }
  }
}
BENCHMARK(BM_FinanceCreateRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
