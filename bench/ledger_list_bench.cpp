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

// The list as the window asks for it, over a fresh user's ledger of 100,000 trades:
// get_transactions through the dispatcher, every row and the newest 50, each beside a
// baseline that runs the same SELECT on a bare connection and writes the same reply
// text from the rows by plain code.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>

#include "cmd/dispatcher.hpp"
#include "cmd/trade/transaction_list_commands.hpp"
#include "core/worker_pool.hpp"
#include "ledger_bench_support.hpp"
#include "same_sql_baseline.hpp"

namespace {

using namespace vorlane;

constexpr int kListRows = 100'000;

constexpr const char* kListSelect =
    "SELECT t.id, t.platform_id, t.security_id, t.txn_date, t.txn_type, t.price, t.quantity, t.amount, "
    "t.fee_total, t.fee_commission, t.fee_tax, t.fee_transfer, t.fee_other, t.note, t.related_id, t.fee_misc "
    "FROM transactions t JOIN securities s ON s.id = t.security_id ORDER BY t.txn_date DESC, t.id DESC";

// One user for every benchmark of the run: 100,000 trades on 50 stocks over about four
// years, a quarter of them with a note (Chinese text, quotes), a few with a related id.
struct LargeLedger {
  bench::Ledger ledger;
  std::string error;
  CommandTable table;
  std::optional<WorkerPool> workers;
  std::optional<Dispatcher> dispatcher;

  LargeLedger() {
    error = ledger.open(50);
    if (!error.empty()) return;
    auto filled = ledger.state->securities_pool().transaction([&](sqlite::Connection& c) -> Status {
      auto insert = c.prepare(
          "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount, "
          "fee_total, fee_commission, fee_tax, fee_transfer, fee_other, note, related_id) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, '5.00', '5.00', ?, '0.02', ?, ?, ?)");
      if (!insert) return fail(std::move(insert.error()));
      for (int i = 0; i < kListRows; ++i) {
        const int day = i / 70;
        const std::string date = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", 2021 + day / 336,
                                             day / 28 % 12 + 1, day % 28 + 1, 9 + i % 6, i % 60, i % 7);
        const char* type = i % 10 == 9 ? "DIVIDEND" : (i % 3 == 2 ? "SELL" : "BUY");
        const std::string price = fmt::format("{}.{:02}", 1 + i * 7 % 200, i % 100);
        std::optional<std::string> note;
        if (i % 4 == 0) note = fmt::format("第{}笔 \"试仓\" 止损\\{}", i, i % 9);
        std::optional<std::int64_t> related;
        if (i % 97 == 0 && i > 0) related = i;
        if (auto s = ledger_sql::bind_all(*insert, ledger.platform_id,
                                          ledger.securities[static_cast<std::size_t>(i % 50)], date, type, price,
                                          std::int64_t{100 * (1 + i % 9)}, i % 3 == 2 ? "1000.00" : "-1005.02",
                                          i % 3 == 2 ? "1.00" : "0.00", i % 10 == 9 ? "2.50" : "0.00", note, related);
            !s) {
          return s;
        }
        if (auto s = insert->run(); !s) return s;
        if (auto s = insert->reset(); !s) return s;
      }
      return {};
    });
    if (!filled) {
      error = filled.error().debug_text();
      return;
    }
    // Every page in the database file and none left in the log, so that neither side's
    // reads depend on how much of the filling's log a checkpoint has copied back yet.
    auto checkpointed = ledger.state->securities_pool().with_connection(
        [](sqlite::Connection& c) -> Status { return c.exec("PRAGMA wal_checkpoint(TRUNCATE);"); });
    if (!checkpointed) {
      error = checkpointed.error().debug_text();
      return;
    }
    register_transaction_list_commands(table);
    workers.emplace();
    dispatcher.emplace(table, *workers, CommandContext{&ledger.app, ledger.state.get()});
  }

  Reply call(const Json& args) {
    std::promise<Reply> answered;
    auto reply = answered.get_future();
    dispatcher->dispatch_or_reject(
        CommandMessage{"get_transactions", Payload{args}, [&answered](Reply r) { answered.set_value(std::move(r)); }});
    return reply.get();
  }
};

LargeLedger& large_ledger() {
  static LargeLedger ledger;
  return ledger;
}

void append_integer(std::string& out, std::int64_t v) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

void append_text_field(std::string& out, const char* key, std::string_view text) {
  out += key;
  out += '"';
  out += text;
  out += '"';
}

// The reply text of the rows, written by hand from the columns: the stored texts are
// the reply's texts, except the date's 'T', the type's JSON name and the trade tax,
// the one figure computed per row. The text is reserved as the command reserves it, so
// both pay the same for the memory of a reply of 32 MB and the difference is the work.
std::string plain_reply(sqlite3_stmt* stmt, std::size_t rows) {
  std::string out;
  out.reserve(2 + rows * 400);
  out += '[';
  const auto text = [&](int i) {
    return std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
  };
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    append_integer(out, sqlite3_column_int64(stmt, 0));
    out += ",\"platformId\":";
    append_integer(out, sqlite3_column_int64(stmt, 1));
    out += ",\"securityId\":";
    append_integer(out, sqlite3_column_int64(stmt, 2));
    std::string date(text(3));
    date[10] = 'T';
    append_text_field(out, ",\"txnDate\":", date);
    const std::string_view type = text(4);
    append_text_field(out, ",\"txnType\":", type == "DIVIDENDSTOCK" ? "DIVIDEND_STOCK" : type);
    append_text_field(out, ",\"price\":", text(5));
    out += ",\"quantity\":";
    append_integer(out, sqlite3_column_int64(stmt, 6));
    append_text_field(out, ",\"amount\":", text(7));
    append_text_field(out, ",\"feeTotal\":", text(8));
    append_text_field(out, ",\"feeCommission\":", text(9));
    const std::string_view fee_tax = text(10);
    append_text_field(out, ",\"feeTax\":", fee_tax);
    const std::string_view fee_other = text(12);
    const auto trade_tax = *Decimal::parse(fee_tax) - *Decimal::parse(fee_other);
    append_text_field(out, ",\"tradeTax\":", trade_tax->is_negative() ? "0" : trade_tax->to_string());
    append_text_field(out, ",\"dividendWithholdingTax\":", fee_other);
    append_text_field(out, ",\"feeTransfer\":", text(11));
    append_text_field(out, ",\"feeOther\":", fee_other);
    append_text_field(out, ",\"feeMisc\":", text(15));
    out += ",\"note\":";
    if (sqlite3_column_type(stmt, 13) == SQLITE_NULL) {
      out += "null";
    } else {
      append_json_string(out, text(13));
    }
    out += ",\"relatedId\":";
    if (sqlite3_column_type(stmt, 14) == SQLITE_NULL) {
      out += "null";
    } else {
      append_integer(out, sqlite3_column_int64(stmt, 14));
    }
    out += '}';
  }
  sqlite3_reset(stmt);
  out += ']';
  return out;
}

void run_get_transactions(benchmark::State& state, const Json& args) {
  LargeLedger& large = large_ledger();
  if (!large.error.empty()) {
    state.SkipWithError(large.error.c_str());
    return;
  }
  std::size_t bytes = 0;
  large.call(args);  // the first call finds the caches as the others do
  for (auto _ : state) {
    const Reply reply = large.call(args);
    if (!reply.ok) {
      state.SkipWithError(reply.json.c_str());
      return;
    }
    bytes = reply.json.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void run_plain_list(benchmark::State& state, const Json& args, int limit) {
  LargeLedger& large = large_ledger();
  if (!large.error.empty()) {
    state.SkipWithError(large.error.c_str());
    return;
  }
  bench::BareConnection bare(large.ledger.state->securities_pool().path());
  sqlite3_stmt* stmt = bare.prepared(limit < 0 ? std::string(kListSelect) : std::string(kListSelect) + " LIMIT ?");
  if (stmt == nullptr) {
    state.SkipWithError(bare.error().c_str());
    return;
  }
  if (limit >= 0) sqlite3_bind_int64(stmt, 1, limit);
  // The baseline must write the very text the command replies with.
  const std::size_t rows = limit < 0 ? kListRows : static_cast<std::size_t>(limit);
  if (plain_reply(stmt, rows) != large.call(args).json) {
    state.SkipWithError("the plain reply differs from the command's");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(plain_reply(stmt, rows));
}

const Json kEveryRow = Json::object();
const Json kNewest50 = Json{{"query", Json{{"limit", 50}}}};

void BM_GetTransactions100k(benchmark::State& state) { run_get_transactions(state, kEveryRow); }
BENCHMARK(BM_GetTransactions100k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_GetTransactions100kSameSqlBaseline(benchmark::State& state) { run_plain_list(state, kEveryRow, -1); }
BENCHMARK(BM_GetTransactions100kSameSqlBaseline)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_GetTransactionsNewest50Of100k(benchmark::State& state) { run_get_transactions(state, kNewest50); }
BENCHMARK(BM_GetTransactionsNewest50Of100k)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetTransactionsNewest50Of100kSameSqlBaseline(benchmark::State& state) {
  run_plain_list(state, kNewest50, 50);
}
BENCHMARK(BM_GetTransactionsNewest50Of100kSameSqlBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The command and its baseline in turns, each iteration one of each in alternating
// order, so that both meet the same load of a shared machine and neither always finds
// the caches the other left. The time is the command's; the counters give the
// baseline's, and the ratios of wall-clock and of process CPU time (the worker's and
// this thread's) per iteration.
void BM_GetTransactions100kBesideSameSql(benchmark::State& state) {
  LargeLedger& large = large_ledger();
  if (!large.error.empty()) {
    state.SkipWithError(large.error.c_str());
    return;
  }
  bench::BareConnection bare(large.ledger.state->securities_pool().path());
  sqlite3_stmt* stmt = bare.prepared(std::string(kListSelect));
  if (stmt == nullptr) {
    state.SkipWithError(bare.error().c_str());
    return;
  }
  // Both sides once before timing, which also proves they write the same text.
  if (plain_reply(stmt, kListRows) != large.call(kEveryRow).json) {
    state.SkipWithError("the plain reply differs from the command's");
    return;
  }
  using Wall = std::chrono::steady_clock;
  const auto cpu_now = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  struct Sample {
    double wall = 0, cpu = 0;
  };
  const auto timed = [&](auto&& work) {
    const double cpu = cpu_now();
    const auto wall = Wall::now();
    work();
    return Sample{std::chrono::duration<double>(Wall::now() - wall).count(), cpu_now() - cpu};
  };
  Sample command_total, baseline_total;
  bool command_first = true;
  for (auto _ : state) {
    Sample command, baseline;
    const auto run_command = [&] {
      command = timed([&] {
        const Reply reply = large.call(kEveryRow);
        benchmark::DoNotOptimize(reply.json.data());
      });
    };
    const auto run_baseline = [&] { baseline = timed([&] { benchmark::DoNotOptimize(plain_reply(stmt, kListRows)); }); };
    if (command_first) {
      run_command();
      run_baseline();
    } else {
      run_baseline();
      run_command();
    }
    command_first = !command_first;
    state.SetIterationTime(command.wall);
    command_total.wall += command.wall;
    command_total.cpu += command.cpu;
    baseline_total.wall += baseline.wall;
    baseline_total.cpu += baseline.cpu;
  }
  state.counters["same_sql_ms"] = benchmark::Counter(baseline_total.wall * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["x_same_sql"] = command_total.wall / baseline_total.wall;
  state.counters["x_same_sql_cpu"] = command_total.cpu / baseline_total.cpu;
}
BENCHMARK(BM_GetTransactions100kBesideSameSql)->Iterations(6)->Unit(benchmark::kMillisecond)->UseManualTime();


// The list as a script asks for it: a fresh headless runner on the same user, beside a
// fresh sqlite3 shell writing the same SELECT's rows as JSON. The time runs from the
// runner's reply to a first small request to the last byte of the list's reply, so the
// runner's start-up is left out; the shell's time is its whole run, start-up included.
// Both processes write into a pipe that this process drains; the time ends with the last
// line, before either process's exit.
struct FreshProcess {
  double seconds = 0;
  double cpu_seconds = 0;
  std::size_t bytes = 0;
  std::string error;
};

// Runs `argv` with `input` on its standard input; the clock starts at the first line
// the process writes when `after_first_line`, else at the start.
FreshProcess run_fresh(std::vector<std::string> argv, const std::string& input, bool after_first_line) {
  FreshProcess result;
  const std::string in_path = (large_ledger().ledger.env.path() / "fresh-input.jsonl").string();
  std::ofstream(in_path, std::ios::binary) << input;
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.emplace_back("VORLANE_NO_CATCH_UP=1");
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {0, 0, 0, "pipe"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return {0, 0, 0, "cannot start " + argv[0]};
  }
  std::vector<char> buffer(1 << 20);
  // The clock stops at the last line's end, before the process's own exit.
  std::size_t lines = 0;
  auto end = start;
  for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) > 0;) {
    const std::size_t got = static_cast<std::size_t>(n);
    const auto now = Clock::now();
    for (const char* p = buffer.data(); (p = static_cast<const char*>(std::memchr(p, '\n', got - static_cast<std::size_t>(p - buffer.data())))) != nullptr; ++p) {
      if (++lines == 1 && after_first_line) start = now;
    }
    if (buffer[got - 1] == '\n') end = now;
    result.bytes += got;
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.error = argv[0] + " failed";
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  result.seconds = std::chrono::duration<double>(end - start).count();
  result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return result;
}

void BM_GetTransactions100kFreshRunner(benchmark::State& state) {
  LargeLedger& large = large_ledger();
  if (!large.error.empty()) return state.SkipWithError(large.error.c_str());
  std::string binary = VORLANE_INVOKE_BINARY;
  if (const char* other = std::getenv("VORLANE_BENCH_INVOKE_BINARY"); other != nullptr && *other != '\0') binary = other;
  const std::string input =
      "{\"id\":1,\"cmd\":\"get_platforms\",\"args\":{}}\n{\"id\":2,\"cmd\":\"get_transactions\",\"args\":{}}\n";
  FreshProcess run;
  for (auto _ : state) {
    run = run_fresh({binary}, input, true);
    if (!run.error.empty()) return state.SkipWithError(run.error.c_str());
    state.SetIterationTime(run.seconds);
  }
  state.counters["process_cpu_ms"] = run.cpu_seconds * 1e3;
  state.counters["reply_bytes"] = static_cast<double>(run.bytes);
}
BENCHMARK(BM_GetTransactions100kFreshRunner)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GetTransactions100kFreshSqliteShellJson(benchmark::State& state) {
  LargeLedger& large = large_ledger();
  if (!large.error.empty()) return state.SkipWithError(large.error.c_str());
  const std::string path = large.ledger.state->securities_pool().path().string();
  FreshProcess run;
  for (auto _ : state) {
    run = run_fresh({"sqlite3", "-readonly", "-json", path, kListSelect}, "", false);
    if (!run.error.empty()) return state.SkipWithError(run.error.c_str());
    state.SetIterationTime(run.seconds);
  }
  state.counters["process_cpu_ms"] = run.cpu_seconds * 1e3;
  state.counters["reply_bytes"] = static_cast<double>(run.bytes);
}
BENCHMARK(BM_GetTransactions100kFreshSqliteShellJson)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
