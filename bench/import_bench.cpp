// Statement import: previews of a 10,000-row xlsx and csv statement against 10,000
// stored trades, and recording 5,000 kept rows through record_transaction, once as one
// pair alternating buy and sell and once spread over 100 securities.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_database.hpp"
#include "cmd/app_ledger.hpp"
#include "core/clock.hpp"
#include "ledger_bench_support.hpp"
#include "services/import/import_execute.hpp"
#include "services/import/statement_file.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "state/app_state.hpp"

namespace {

using namespace vorlane;

constexpr int kRows = 10'000;

std::string day_text(int day) {
  const auto d = std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year{2015} / 1 / 1) +
                                             std::chrono::days(day));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// 10,000 stored trades over 100 securities, every other statement row among them.
Status fill_stored(sqlite::Connection& conn) {
  using ledger_sql::run_bound;
  if (auto s = run_bound(conn, "INSERT INTO platforms (name) VALUES ('华泰证券')"); !s) return s;
  for (int i = 0; i < 100; ++i) {
    if (auto s = run_bound(conn, "INSERT INTO securities (code, name, market, sec_type) VALUES (?, ?, 'SH', 'STOCK')",
                           fmt::format("{}", 600000 + i), fmt::format("证券{}", i));
        !s) {
      return s;
    }
  }
  for (int i = 0; i < kRows; ++i) {
    const int row = i * 2;  // the statement's even rows
    if (auto s = run_bound(conn,
                           "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, "
                           "amount, fee_total, fee_commission, fee_tax, fee_transfer, fee_other) VALUES (1, ?, ?, ?, ?, "
                           "?, '0', '0', '0', '0', '0', '0')",
                           std::int64_t{row % 100 + 1}, day_text(row) + " 10:00:00",
                           std::string(row % 4 == 0 ? "BUY" : "SELL"), fmt::format("{}.25", 10 + row % 50),
                           std::int64_t{100 + row % 7 * 100});
        !s) {
      return s;
    }
  }
  return {};
}

struct Statement {
  std::vector<std::string> header = {"成交日期", "券商平台", "证券代码", "证券名称", "买卖标志", "成交价格",
                                     "成交数量", "成交金额", "手续费",   "印花税",   "过户费",   "备注"};
  std::vector<std::string> row(int i) const {
    return {day_text(i),
            "华泰证券",
            fmt::format("{}", 600000 + i % 100),
            fmt::format("证券{}", i % 100),
            i % 4 == 0 ? "证券买入" : "证券卖出",
            fmt::format("{}.25", 10 + i % 50),
            fmt::format("{}", 100 + i % 7 * 100),
            fmt::format("{}", (10.25 + i % 50) * (100 + i % 7 * 100)),
            "5.00",
            i % 4 == 0 ? "0" : "1.23",
            "0.10",
            "对账单导入"};
  }
};

struct Files {
  bench::BenchEnvironment env;
  std::filesystem::path xlsx = env.path() / "statement.xlsx";
  std::filesystem::path csv = env.path() / "statement.csv";
  Files() {
    Statement st;
    std::ofstream out(csv);
    lxw_workbook* wb = workbook_new(xlsx.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    auto write = [&](lxw_row_t r, const std::vector<std::string>& cells) {
      for (std::size_t c = 0; c < cells.size(); ++c) {
        out << (c ? "," : "") << cells[c];
        // Numbers as numbers, as a broker's export holds them.
        char* end = nullptr;
        const double v = std::strtod(cells[c].c_str(), &end);
        if (r > 0 && c >= 5 && end && *end == '\0') {
          worksheet_write_number(ws, r, static_cast<lxw_col_t>(c), v, nullptr);
        } else {
          worksheet_write_string(ws, r, static_cast<lxw_col_t>(c), cells[c].c_str(), nullptr);
        }
      }
      out << "\n";
    };
    write(0, st.header);
    for (int i = 0; i < kRows; ++i) write(static_cast<lxw_row_t>(i + 1), st.row(i));
    workbook_close(wb);
  }
};

void parse_statement(benchmark::State& state, const std::filesystem::path Files::*which) {
  static Files files;
  static bench::BenchDatabase db(fill_stored);
  if (!db.ok()) {
    state.SkipWithError("database setup failed");
    return;
  }
  std::uint64_t duplicates = 0;
  for (auto _ : state) {
    auto preview = parse_statement_file(files.*which, db.pool());
    if (!preview) {
      state.SkipWithError(preview.error().debug_text().c_str());
      return;
    }
    duplicates = preview->duplicate_count;
    benchmark::DoNotOptimize(preview->rows.data());
  }
  state.counters["rows"] = kRows;
  state.counters["duplicates"] = static_cast<double>(duplicates);
}

void BM_ParseXlsxStatement(benchmark::State& state) { parse_statement(state, &Files::xlsx); }
void BM_ParseCsvStatement(benchmark::State& state) { parse_statement(state, &Files::csv); }
BENCHMARK(BM_ParseXlsxStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCsvStatement)->Unit(benchmark::kMillisecond);

struct Ledger {
  bench::BenchEnvironment env;
  NullEventSink events;
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2024} / 6 / 8) + std::chrono::hours(2)};
  AppHandle app{&events, &clock, nullptr, {}};
  std::unique_ptr<AppState> state;
};

// 5,000 rows: `securities` codes, each alternating buy 200 and sell 200 by date.
std::vector<ImportParsedRow> kept_rows(int securities) {
  std::vector<ImportParsedRow> rows;
  const int per = 5000 / securities;
  for (int s = 0; s < securities; ++s) {
    for (int k = 0; k < per; ++k) {
      ImportParsedRow r;
      r.is_valid = true;
      r.txn_date = day_text(k) + " 10:00:00";
      r.platform_name = "华泰证券";
      r.security_code = fmt::format("{}", 600000 + s);
      r.security_name = "样本";
      r.txn_type = k % 2 == 0 ? "BUY" : "SELL";
      r.price = *Decimal::parse(fmt::format("{}.25", 10 + k % 9));
      r.quantity = 200;
      r.fee_commission = *Decimal::parse("5.00");
      r.fee_transfer = *Decimal::parse("0.04");
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

void BM_ExecuteImport(benchmark::State& state) {
  const auto rows = kept_rows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Ledger ledger;
    auto made = init_app_state(ledger.app, xdg_known_folders());
    if (!made) {
      state.SkipWithError(made.error().debug_text().c_str());
      return;
    }
    ledger.state = std::move(*made);
    state.ResumeTiming();
    const ImportResult result = execute_import_transactions(ledger_env(ledger.app, *ledger.state), rows, true);
    if (result.success_count != static_cast<std::int64_t>(rows.size())) {
      state.SkipWithError("rows failed");
      return;
    }
    state.PauseTiming();
    ledger.state.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_ExecuteImport)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
