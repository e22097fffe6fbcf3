// The maintenance and export paths at size: 100,000 finance records to xlsx (time and
// peak resident memory), the integrity check of a securities.db of about 200 MB, and
// eight master-password checks at once.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_database_file.hpp"
#include "core/clock.hpp"
#include "db/finance_db.hpp"
#include "db/pool.hpp"
#include "db/securities_schema.hpp"
#include "services/export/table_export.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/maintenance/maintenance.hpp"
#include "services/vault/vault.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorlane;

// Measures slow maintenance work on generated files: an export to a workbook, an integrity check
// and parallel password checks. The two database benchmarks keep their file in a function-local
// static, so the fill runs once, outside the timed loop, and its error text becomes the skip
// message. Each fill creates the tables first and then inserts its rows through one prepared
// statement in one transaction. The password benchmark needs no database; it sets up its own
// folder, which has to hold a master password before the threads start.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

Status fill_finance(const DbPool& pool) {
  // The migration comes first because the inserts need its table and refer to its categories by
  // id.
  if (auto s = migrate_finance_db(pool); !s) return s;
  return pool.transaction([](sqlite::Connection& c) -> Status {
    auto insert = c.prepare(
        "INSERT INTO finance_transactions (txn_type, direction, amount, category_id, occurred_at, note) "
        "VALUES (?, NULL, ?, ?, ?, ?)");
    if (!insert) return fail(std::move(insert.error()));
    for (int i = 0; i < 100'000; ++i) {
      // Every third record is income with a category from 11 to 18, the others are expenses with 1
      // to 10. Record 1234 is an expense of 334.34 in category 5 on 2017-11-03.
      if (auto s = ledger_sql::bind_all(
              *insert, i % 3 ? "EXPENSE" : "INCOME", fmt::format("{}.{:02}", i % 900, i % 100),
              std::int64_t{i % 3 ? 1 + i % 10 : 11 + i % 8},
              fmt::format("20{:02}-{:02}-{:02} 12:00:00", 16 + i % 9, 1 + i % 12, 1 + i % 28),
              fmt::format("备注 {}", i));
          !s) {
        return s;
      }
      if (auto s = insert->run(); !s) return s;
      // The statement must be reset before SQLite accepts the next record's values.
      if (auto s = insert->reset(); !s) return s;
    }
    return {};
  });
}

void BM_ExportFinanceRecordsToXlsx(benchmark::State& state) {
  static const bench::BenchDatabaseFile file("finance.db", fill_finance);
  if (!file.pool()) {
    state.SkipWithError(file.error().c_str());
    return;
  }
  // The workbook is written beside the database, so it disappears with the temporary folder.
  const fs::path out = file.pool()->path().parent_path() / "out.xlsx";
  for (auto _ : state) {
    // One iteration covers both halves, reading the tables into sheets and writing them out. The
    // sheets stay in memory until the write is over, so they count towards the peak.
    auto sheets = export_tables(*file.pool(), "fin", ExportFieldMappingConfig{}, std::nullopt);
    if (!sheets) {
      state.SkipWithError(sheets.error().debug_text().c_str());
      return;
    }
    if (auto written = write_xlsx_sheets(out, *sheets); !written) {
      state.SkipWithError(written.error().detail().c_str());
      return;
    }
  }
  // The kernel's figure is the highest since the process started, so it also includes the fill and
  // whatever ran before this benchmark.
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_ExportFinanceRecordsToXlsx)->Unit(benchmark::kSecond)->Iterations(1);

// About 200 MB: quote history rows with a padded note-sized text.
Status fill_securities(const DbPool& pool) {
  if (auto s = execute_script(pool, kSecuritiesSchema); !s) return s;
  return pool.transaction([](sqlite::Connection& c) -> Status {
    if (auto s = c.exec("CREATE TABLE bulk (id INTEGER PRIMARY KEY, code TEXT, day TEXT, payload TEXT)"); !s)
      return s;
    // The index exists before the rows, so each insert maintains it. It adds to the file size and
    // gives the integrity check entries to match against the table.
    if (auto s = c.exec("CREATE INDEX bulk_code_day ON bulk (code, day)"); !s) return s;
    auto insert = c.prepare("INSERT INTO bulk (code, day, payload) VALUES (?, ?, ?)");
    if (!insert) return fail(std::move(insert.error()));
    // 150 bytes in each of a million rows make 150 MB; the other columns and the index supply the
    // rest.
    const std::string payload(150, 'p');
    for (int i = 0; i < 1'000'000; ++i) {
      // Row 12345 gets code 002345 and day d2. Each pair of code and day occurs once, over 5,000
      // codes and 200 days.
      if (auto s = ledger_sql::bind_all(*insert, fmt::format("{:06}", i % 5000), fmt::format("d{}", i / 5000),
                                        payload);
          !s) {
        return s;
      }
      if (auto s = insert->run(); !s) return s;
      if (auto s = insert->reset(); !s) return s;
    }
    return {};
  });
}

void BM_IntegrityCheckLargeSecurities(benchmark::State& state) {
  static const bench::BenchDatabaseFile file("securities.db", fill_securities);
  if (!file.pool()) {
    state.SkipWithError(file.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto text = run_integrity_check(*file.pool());
    // SQLite answers with the single word ok for a sound file, so other text counts as a failure
    // just as an error does.
    if (!text || *text != "ok") {
      state.SkipWithError("integrity check failed");
      return;
    }
  }
  std::error_code ec;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(file.pool()->path(), ec)) / 1e6;
}
BENCHMARK(BM_IntegrityCheckLargeSecurities)->Unit(benchmark::kMillisecond)->Iterations(3);

// Places both base folders below one root, so the vault code works in the temporary folder instead
// of the user's own.
class BenchFolders final : public KnownFolders {
 public:
  explicit BenchFolders(fs::path root) : root_(std::move(root)) {}
  Result<fs::path> roaming_data_base() const override { return root_ / "data"; }
  Result<fs::path> local_data_base() const override { return root_ / "config"; }

 private:
  fs::path root_;
};

void BM_EightConcurrentVerifications(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "vorlane-bench-XXXXXX").string();
  const fs::path root = mkdtemp(pattern.data());
  const BenchFolders folders(root);
  const FixedClock clock(std::chrono::sys_days(std::chrono::year{2024} / 6 / 8));
  // The password is set once, outside the loop, so the time holds verification alone.
  if (auto s = setup_master_password(folders, clock, "bench-password", false); !s) {
    state.SkipWithError(s.error().detail().c_str());
    return;
  }
  for (auto _ : state) {
    // The vector is destroyed at the end of each iteration and a jthread joins on destruction. An
    // iteration therefore lasts until the slowest of the eight checks is done, and the references
    // the threads hold stay valid.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back(
          [&] { benchmark::DoNotOptimize(verify_master_password(folders, "bench-password", std::nullopt)); });
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_EightConcurrentVerifications)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
