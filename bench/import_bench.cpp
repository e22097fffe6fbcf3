// Statement import: previews of a 10,000-row xlsx and csv statement against 10,000
// stored trades; previews of 20,000-row csv, xlsx and ods statements beside the
// spreadsheet program's own headless conversion of the same files to csv; recording
// 5,000 kept rows once as one pair and once over 100 securities; and each shape of a
// 5,000-row statement (in date order, back-dated among the ledger's own trades, newest
// first, with new accounts and securities, inside the daily series) beside recording
// the same trades one by one in date order through create_transaction.
//
// VORLANE_KLINE_BASE_URL=http://127.0.0.1:9 keeps the daily series' recalculation off
// the network (the 20,000-row benchmark sets its own loopback history service).
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <sys/resource.h>

#include "bench_database.hpp"
#include "cmd/dispatcher.hpp"
#include "core/json_codec.hpp"
#include "core/worker_pool.hpp"
#include "main/register_commands.hpp"
#include "services/net/loopback_server.hpp"
#include "services/quote_history/kline_history.hpp"
#include "support/dispatch.hpp"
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
// The parses' today: after every generated statement's trades (20,000 days from 2015).
const FixedClock kParseClock{std::chrono::sys_days(std::chrono::year{2099} / 12 / 31)};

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
  std::filesystem::path ods = env.path() / "statement.ods";
  std::string error;
  explicit Files(int rows, bool with_ods = false) {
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
    for (int i = 0; i < rows; ++i) write(static_cast<lxw_row_t>(i + 1), st.row(i));
    workbook_close(wb);
    out.close();
    // The OpenDocument workbook as the spreadsheet program itself saves it, from the xlsx.
    if (with_ods) {
      const auto made = env.path() / "made";
      if (!soffice(xlsx, made, "ods")) {
        error = "soffice could not write the ods";
        return;
      }
      std::filesystem::rename(made / "statement.ods", ods);
    }
  }

  // One headless conversion by the spreadsheet program, with its own profile below the
  // temporary folder (made by the first run, so the benchmark warms it up first).
  bool soffice(const std::filesystem::path& file, const std::filesystem::path& outdir, const char* format) const {
    const std::string command = fmt::format(
        "HOME={0} soffice --headless --norestore -env:UserInstallation=file://{0}/profile --convert-to {1} "
        "--outdir {2} {3} > {0}/soffice.log 2>&1",
        env.path().string(), format, outdir.string(), file.string());
    return std::system(command.c_str()) == 0;
  }
};

void parse_statement(benchmark::State& state, const std::filesystem::path Files::*which) {
  static Files files(kRows);
  static bench::BenchDatabase db(fill_stored);
  if (!db.ok()) {
    state.SkipWithError("database setup failed");
    return;
  }
  std::uint64_t duplicates = 0;
  for (auto _ : state) {
    auto preview = parse_statement_file(files.*which, db.pool(), kParseClock);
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

// 20,000 rows in each format, parsed in process, beside the spreadsheet program's own
// headless conversion of the same file to csv (process start included, as a user
// waits for it).
constexpr int kLongRows = 20'000;

Files& long_files() {
  static Files files(kLongRows, true);
  return files;
}

const std::filesystem::path& long_file(int format) {
  Files& f = long_files();
  return format == 0 ? f.csv : format == 1 ? f.xlsx : f.ods;
}

void BM_ParseLongStatement(benchmark::State& state) {
  static bench::BenchDatabase db(fill_stored);
  if (!long_files().error.empty() || !db.ok()) {
    state.SkipWithError("setup failed");
    return;
  }
  const auto& path = long_file(static_cast<int>(state.range(0)));
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto preview = parse_statement_file(path, db.pool(), kParseClock);
    if (!preview) {
      state.SkipWithError(preview.error().debug_text().c_str());
      return;
    }
    rows = preview->total_rows;
    benchmark::DoNotOptimize(preview->rows.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_SofficeConvertToCsv(benchmark::State& state) {
  Files& files = long_files();
  if (!files.error.empty()) {
    state.SkipWithError(files.error.c_str());
    return;
  }
  const auto& path = long_file(static_cast<int>(state.range(0)));
  const auto outdir = files.env.path() / "converted";
  if (!files.soffice(path, outdir, "csv")) {  // the profile's first run, untimed
    state.SkipWithError("soffice failed");
    return;
  }
  for (auto _ : state) {
    if (!files.soffice(path, outdir, "csv")) {
      state.SkipWithError("soffice failed");
      return;
    }
  }
}
// 0: csv, 1: xlsx, 2: ods.
BENCHMARK(BM_ParseLongStatement)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SofficeConvertToCsv)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);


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

// The shapes of a 5,000-row statement, each timed beside its baseline: the same trades
// (the statement's and the ledger's own) recorded one by one in date order through
// create_transaction, the ledger's recording rate.
enum class Shape {
  OnePair,            // one security, in date order
  FiftyPairs,         // 50 securities, in date order
  OnePairBackDated,   // one security, every row before the ledger's own newer trade
  FiftyBackDated,     // 50 securities, likewise
  NewestFirst,        // 50 securities, the statement listed newest first
  Created,            // 1,000 new securities over 5 new accounts
  DailyRows,          // 50 securities, the accounts' daily series already past the rows
};

struct ShapeRows {
  std::vector<ImportParsedRow> statement;
  std::vector<ImportParsedRow> stored;  // recorded before the import, one by one
};

ImportParsedRow shape_row(int security, int k, const std::string& platform, const std::string& code) {
  ImportParsedRow r;
  r.is_valid = true;
  // Two trades a day, morning and afternoon.
  r.txn_date = day_text(k / 2) + (k % 2 == 0 ? " 09:45:00" : " 14:10:00");
  r.platform_name = platform;
  r.security_code = code;
  r.security_name = fmt::format("样本{}", security);
  // Build up over two buys, sell down over two sales: a cycle every four rows.
  static constexpr const char* kTypes[] = {"BUY", "BUY", "SELL", "SELL"};
  static constexpr std::int64_t kQuantities[] = {300, 200, 400, 100};
  r.txn_type = kTypes[k % 4];
  r.quantity = kQuantities[k % 4];
  r.price = *Decimal::parse(fmt::format("{}.{:02}", 10 + (k * 7 + security) % 13, (k * 31) % 100));
  if (k % 3 == 0) {  // a third of the rows carry the statement's fees
    r.fee_commission = *Decimal::parse("5.00");
    r.fee_transfer = *Decimal::parse("0.06");
  }
  return r;
}

ShapeRows shape_rows(Shape shape) {
  ShapeRows out;
  const int securities = shape == Shape::OnePair || shape == Shape::OnePairBackDated ? 1
                         : shape == Shape::Created                                   ? 1000
                                                                                     : 50;
  const int per = 5000 / securities;
  for (int s = 0; s < securities; ++s) {
    // New codes of the Beijing range, which the seeded list leaves free.
    const std::string code =
        shape == Shape::Created ? fmt::format("{}", 880000 + s) : fmt::format("{}", 600000 + s);
    const std::string platform = shape == Shape::Created ? fmt::format("新账户{}", s % 5) : "华泰证券";
    for (int k = 0; k < per; ++k) out.statement.push_back(shape_row(s, k, platform, code));
    if (shape == Shape::OnePairBackDated || shape == Shape::FiftyBackDated) {
      ImportParsedRow later = shape_row(s, 0, platform, code);
      later.txn_date = "2024-06-07 10:00:00";
      out.stored.push_back(later);
    }
  }
  // Rows of the securities interleaved by date, as a statement lists them.
  std::stable_sort(out.statement.begin(), out.statement.end(),
                   [](const auto& a, const auto& b) { return a.txn_date < b.txn_date; });
  if (shape == Shape::NewestFirst) std::reverse(out.statement.begin(), out.statement.end());
  return out;
}

struct ShapeLedger {
  Ledger ledger;
  std::string error;

  explicit ShapeLedger(bool with_accounts, const ShapeRows& rows) {
    auto made = init_app_state(ledger.app, xdg_known_folders());
    if (!made) {
      error = made.error().debug_text();
      return;
    }
    ledger.state = std::move(*made);
    if (with_accounts) {
      // What create_transaction needs beforehand: every account and security of the rows.
      auto done = ledger.state->securities_pool().transaction([&](sqlite::Connection& c) -> Status {
        for (const auto& r : rows.statement) {
          if (auto s = ledger_sql::run_bound(c, "INSERT OR IGNORE INTO platforms (name) VALUES (?)", r.platform_name);
              !s) {
            return s;
          }
          if (auto s = ledger_sql::run_bound(c,
                                             "INSERT OR IGNORE INTO securities (code, name, market, sec_type) VALUES "
                                             "(?, ?, 'SH', 'STOCK')",
                                             r.security_code, r.security_name);
              !s) {
            return s;
          }
        }
        return {};
      });
      if (!done) error = done.error().debug_text();
    }
  }

  Result<std::int64_t> id_of(std::string_view sql, const std::string& key) {
    return ledger.state->securities_pool().with_connection([&](sqlite::Connection& c) -> Result<std::int64_t> {
      auto stmt = ledger_sql::prepare_bound(c, sql, key);
      if (!stmt) return fail(stmt.error());
      auto step = stmt->step();
      if (!step) return fail(step.error());
      if (*step == sqlite::Step::Done) return fail(AppError::not_found(key));
      return stmt->column_i64(0);
    });
  }

  // Records the rows one by one, in date order, as the account held them before the
  // statement; the refusal's text, or none.
  std::optional<std::string> record_stored(const std::vector<ImportParsedRow>& rows) {
    auto stored = inputs(rows);
    if (!stored) return stored.error().debug_text();
    for (const auto& in : *stored) {
      if (!record_transaction(ledger.app, *ledger.state, in)) return std::string("stored trade refused");
    }
    return std::nullopt;
  }

  // The rows as create_transaction inputs, in date order.
  Result<std::vector<CreateTransactionInput>> inputs(std::vector<ImportParsedRow> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.txn_date < b.txn_date; });
    std::vector<CreateTransactionInput> out;
    for (const auto& r : rows) {
      auto platform = id_of("SELECT id FROM platforms WHERE name = ?", r.platform_name);
      if (!platform) return fail(platform.error());
      auto security = id_of("SELECT id FROM securities WHERE code = ?", r.security_code);
      if (!security) return fail(security.error());
      const TransactionType type = r.txn_type == "SELL" ? TransactionType::Sell : TransactionType::Buy;
      out.push_back(CreateTransactionInput{*platform, *security, r.txn_date, type, r.price, r.quantity, r.note});
    }
    return out;
  }

  // The accounts' daily series reaching past every row, so that the import's dates lie
  // inside it and it is recalculated (an account's first records may have written that
  // day already).
  Status add_daily_rows() {
    return ledger.state->securities_pool().with_connection([](sqlite::Connection& c) -> Status {
      return ledger_sql::run_bound(c,
                                   "INSERT OR IGNORE INTO daily_pnl (date, platform_id, total_asset, daily_profit, total_profit) "
                                   "SELECT '2024-06-07', id, '0', '0', '0' FROM platforms");
    });
  }
};

void shape_benchmark(benchmark::State& state, bool baseline) {
  const auto shape = static_cast<Shape>(state.range(0));
  const ShapeRows rows = shape_rows(shape);
  std::int64_t recorded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // An account made by the statement itself would have no daily series.
    const bool accounts = baseline || !rows.stored.empty() || shape == Shape::DailyRows;
    auto ledger = std::make_unique<ShapeLedger>(accounts, rows);
    if (!ledger->error.empty()) {
      state.SkipWithError(ledger->error.c_str());
      return;
    }
    AppHandle& app = ledger->ledger.app;
    AppState& app_state = *ledger->ledger.state;
    std::vector<CreateTransactionInput> trades;
    if (baseline) {
      std::vector<ImportParsedRow> all = rows.statement;
      all.insert(all.end(), rows.stored.begin(), rows.stored.end());
      auto made = ledger->inputs(all);
      if (!made) {
        state.SkipWithError(made.error().debug_text().c_str());
        return;
      }
      trades = std::move(*made);
    } else {
      if (auto refused = ledger->record_stored(rows.stored)) {
        state.SkipWithError(refused->c_str());
        return;
      }
    }
    if (shape == Shape::DailyRows) {
      if (auto added = ledger->add_daily_rows(); !added) {
        state.SkipWithError(added.error().debug_text().c_str());
        return;
      }
    }
    state.ResumeTiming();
    if (baseline) {
      recorded = 0;
      for (const auto& in : trades) recorded += record_transaction(app, app_state, in) ? 1 : 0;
    } else {
      recorded = execute_import_transactions(ledger_env(app, app_state), rows.statement, true).success_count;
    }
    state.PauseTiming();
    ledger.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows.statement.size());
  state.counters["recorded"] = static_cast<double>(recorded);
}

void BM_ImportShape(benchmark::State& state) { shape_benchmark(state, false); }
void BM_ImportShapeBaseline(benchmark::State& state) { shape_benchmark(state, true); }
BENCHMARK(BM_ImportShape)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportShapeBaseline)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(1);

// 20,000 statement rows over 50 securities into an account that holds a few later trades
// of them and whose daily series reaches past every row, with the daily bars from a
// loopback history service: the recalculation after the import fetches what it needs.
// Arg 0 is the window's road: the rows as the wizard sends them, one
// execute_import_transactions through the dispatcher from the page's JSON. Arg 1 is the
// runner's single call on the same ledger: the service the runner's line reaches, called
// with the decoded rows. Arg 2 is the road the wizard took before, 40 calls of 500 rows,
// each replaying its pairs and recalculating the series. Peak memory is the process's
// (run one argument per process, --benchmark_filter=.../0$).
constexpr int kWindowRows = 20'000;

testing::LoopbackServer& kline_service() {
  static testing::LoopbackServer server;
  static const bool started = [] {
    server.http().Get(std::string(kKlinePath), [](const httplib::Request& req, httplib::Response& res) {
      const std::string param = req.get_param_value("param");
      const std::string symbol = param.substr(0, param.find(','));
      std::string bars;
      for (int day = 0; day < 250; ++day) {
        bars += fmt::format(R"({}["{}","10.00","10.50","10.90","9.80","100000"])", day > 0 ? "," : "", day_text(day));
      }
      res.set_content(fmt::format(R"(kline_day={{"code":0,"msg":"","data":{{"{}":{{"qfqday":[{}]}}}}}})", symbol, bars),
                      "text/html; charset=utf-8");
    });
    server.start();
    return true;
  }();
  (void)started;
  return server;
}

ShapeRows window_rows() {
  ShapeRows out;
  constexpr int kSecurities = 50;
  for (int s = 0; s < kSecurities; ++s) {
    const std::string code = fmt::format("{}", 600000 + s);
    for (int k = 0; k < kWindowRows / kSecurities; ++k) out.statement.push_back(shape_row(s, k, "华泰证券", code));
    if (s < 5) {  // the few trades the account holds, after the statement's rows
      ImportParsedRow later = shape_row(s, 0, "华泰证券", code);
      later.txn_date = "2016-03-01 10:00:00";
      out.stored.push_back(later);
    }
  }
  std::stable_sort(out.statement.begin(), out.statement.end(),
                   [](const auto& a, const auto& b) { return a.txn_date < b.txn_date; });
  for (std::size_t i = 0; i < out.statement.size(); ++i) out.statement[i].row_index = i + 2;
  return out;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_TwentyThousandRowsRecorded(benchmark::State& state) {
  setenv("VORLANE_KLINE_BASE_URL", kline_service().base_url().c_str(), 1);
  const int road = static_cast<int>(state.range(0));
  const ShapeRows rows = window_rows();
  Json sent = Json::array();
  for (const auto& r : rows.statement) sent.push_back(Json::parse(to_json_text(r)));
  std::int64_t recorded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto ledger = std::make_unique<ShapeLedger>(true, rows);
    if (!ledger->error.empty()) {
      state.SkipWithError(ledger->error.c_str());
      return;
    }
    AppHandle& app = ledger->ledger.app;
    AppState& app_state = *ledger->ledger.state;
    if (auto refused = ledger->record_stored(rows.stored)) {
      state.SkipWithError(refused->c_str());
      return;
    }
    if (auto added = ledger->add_daily_rows(); !added) {
      state.SkipWithError(added.error().debug_text().c_str());
      return;
    }
    CommandTable table;
    register_all_commands(table);
    WorkerPool workers{2};
    Dispatcher dispatcher(table, workers, CommandContext{&app, &app_state});
    auto send = [&](const Json& chunk) -> std::int64_t {
      const Json args{{"validRows", chunk}, {"autoCreatePlatform", true}};
      const Reply reply = testing::call(dispatcher, "execute_import_transactions", Payload{Json::parse(args.dump())});
      if (!reply.ok) return -1;
      return Json::parse(reply.json)["successCount"].get<std::int64_t>();
    };
    state.ResumeTiming();
    recorded = 0;
    if (road == 0) {
      recorded = send(sent);
    } else if (road == 1) {
      recorded = execute_import_transactions(ledger_env(app, app_state), rows.statement, true).success_count;
    } else {
      for (std::size_t start = 0; start < sent.size(); start += 500) {
        Json chunk = Json::array();
        for (std::size_t i = start; i < std::min(sent.size(), start + 500); ++i) chunk.push_back(sent[i]);
        recorded += send(chunk);
      }
    }
    state.PauseTiming();
    ledger.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows.statement.size());
  state.counters["recorded"] = static_cast<double>(recorded);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_TwentyThousandRowsRecorded)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
