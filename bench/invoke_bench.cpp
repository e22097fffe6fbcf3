// Ten thousand read requests through the headless runner, as whole processes: once one
// after another and once all sent at once (--parallel, as the window sends them), on the
// same data root. The runner is the built binary, started fresh for every iteration with
// the requests on its standard input.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cmd/dispatcher.hpp"
#include "cmd/trade/platform_commands.hpp"
#include "cmd/trade/transaction_commands.hpp"
#include "core/json_text.hpp"
#include "core/worker_pool.hpp"
#include "ledger_bench_support.hpp"
#include "main/register_commands.hpp"
#include "read_data_set.hpp"
#include "runner_root.hpp"
#include "same_sql_baseline.hpp"
#include "services/ledger/transactions.hpp"
#include "services/net/loopback_server.hpp"
#include "services/pnl/pnl_recalculation.hpp"
#include "services/quote_history/kline_history.hpp"
#include "services/system/data_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorlane;

constexpr int kRequests = 10'000;

// A private data root with a small ledger: four accounts and a few hundred trades; or
// a fresh one, with no account yet.
class InvokeRoot {
 public:
  enum class Start { SmallLedger, Fresh };
  // `extra_env`: more "KEY=value" entries for the runner, such as its pinned clock.
  explicit InvokeRoot(Start start = Start::SmallLedger, const std::vector<std::string>& extra_env = {}) {
    auto made = bench::make_runner_root();
    root_ = std::move(made.root);
    env_text_ = std::move(made.env);
    env_text_.insert(env_text_.end(), extra_env.begin(), extra_env.end());
    // No start-up catch-up of closing prices; the daily bars from a loopback service, so
    // the setup leaves every held security with a filled quote history (as a user who has
    // been online has) and the holdings reads find nothing to top up; every other outside
    // service at a loopback port that refuses at once.
    env_text_.push_back("VORLANE_NO_CATCH_UP=1");
    kline_.http().Get(std::string(kKlinePath), [](const httplib::Request& req, httplib::Response& res) {
      const std::string param = req.get_param_value("param");
      const std::string symbol = param.substr(0, param.find(','));
      std::string bars;
      for (int day = 1; day <= 30; ++day) {
        bars += fmt::format(R"({}["2024-05-{:02}","10.00","10.{:02}","10.90","9.80","100000"])", day > 1 ? "," : "", day,
                            day);
      }
      res.set_content(fmt::format(R"(kline_day={{"code":0,"msg":"","data":{{"{}":{{"qfqday":[{}]}}}}}})", symbol, bars),
                      "text/html; charset=utf-8");
    });
    kline_.start();
    env_text_.push_back("VORLANE_KLINE_BASE_URL=" + kline_.base_url());
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing_port());
    for (const char* service : {"VORLANE_QUOTE_LIST_BASE_URL", "VORLANE_QUOTE_PORTAL_BASE_URL",
                                "VORLANE_SSE_QUERY_BASE_URL", "VORLANE_SZSE_REPORT_BASE_URL",
                                "VORLANE_COMPANY_OVERVIEW_BASE_URL", "VORLANE_SECURITIES_SNAPSHOT_URL",
                                "VORLANE_SECURITIES_SNAPSHOT_MIRROR_URL", "VORLANE_UPDATE_MANIFEST_URL"}) {
      env_text_.push_back(std::string(service) + "=" + refused);
    }
    for (auto& e : env_text_) env_.push_back(e.data());
    env_.push_back(nullptr);
    if (start == Start::Fresh) return;

    std::vector<std::string> setup;
    int id = 0;
    for (int p = 1; p <= 4; ++p) {
      setup.push_back(fmt::format(
          R"({{"id":{},"cmd":"create_platform","args":{{"input":{{"name":"账户{}","balance":"10000000"}}}}}})", ++id,
          p));
    }
    for (int day = 0; day < 100; ++day) {
      // Weekdays from Monday 2024-01-08 on.
      const int date = 8 + (day / 5) * 7 + day % 5;
      const std::string txn_date = fmt::format("2024-{:02}-{:02}", 1 + (date - 1) / 28, 1 + (date - 1) % 28);
      for (int p = 1; p <= 4; ++p) {
        // Every fourth day sells part of what the day before bought.
        const bool sell = day % 4 == 3;
        const int security = 1 + ((sell ? day - 1 : day) * 4 + p) % 25;
        setup.push_back(fmt::format(
            R"({{"id":{},"cmd":"create_transaction","args":{{"input":{{"platformId":{},"securityId":{},"txnDate":"{}","txnType":"{}","price":"{}.{:02}","quantity":{}}}}}}})",
            ++id, p, security, txn_date, sell ? "SELL" : "BUY", 10 + day % 7, day % 100, sell ? 100 : 300));
      }
    }
    write_lines("setup.jsonl", setup);
    const std::string replies = run("setup.jsonl", false, "setup-replies.jsonl");
    check_replies(replies, id);

    std::vector<std::string> reads;
    reads.reserve(kRequests);
    const char* mix[] = {
        R"("cmd":"get_transactions","args":{"query":{"limit":50}})",
        R"("cmd":"get_holdings","args":{})",
        R"("cmd":"get_platforms","args":{})",
        R"("cmd":"get_system_settings","args":{})",
        R"("cmd":"get_transactions","args":{"query":{"platformId":2,"limit":20}})",
        R"("cmd":"get_holdings_summary","args":{})",
    };
    for (int i = 0; i < kRequests; ++i) reads.push_back(fmt::format(R"({{"id":{},{}}})", i + 1, mix[i % std::size(mix)]));
    write_lines("reads.jsonl", reads);
    for (const bool parallel : {false, true}) check_replies(run("reads.jsonl", parallel, "read-replies.jsonl"), kRequests);
  }
  ~InvokeRoot() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  const std::string& error() const { return error_; }
  // The root's folders: "home", "data", "config" and "runtime".
  const fs::path& root() const { return root_; }
  // The daily bars service the root's runners are given.
  std::string kline_base_url() const { return kline_.base_url(); }

  struct Timed {
    double seconds = 0;          // from the reply to the first request to the process's end
    double cpu_seconds = 0;      // the whole process's, user and system
    double to_last_reply = 0;    // from the reply to the first request to that to the last
  };
  // Runs the runner on these requests in order; none when one failed.
  std::optional<Timed> time_between_replies(const std::vector<std::string>& requests, bool parallel = false) {
    write_lines("timed.jsonl", requests);
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in_path = (root_ / "timed.jsonl").string();
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string binary = VORLANE_INVOKE_BINARY;
    if (const char* other = std::getenv("VORLANE_BENCH_INVOKE_BINARY"); other != nullptr && *other != '\0') binary = other;
    std::string flag = "--parallel";
    char* argv[] = {binary.data(), parallel ? flag.data() : nullptr, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, env_.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      error_ = "cannot start " + binary;
      return std::nullopt;
    }
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> first, last, last_reply;
    std::size_t replies = 0;
    bool failed = false;
    // A reply of megabytes comes in many reads: each is searched for the line's end once,
    // and a reply is told apart by its head ({"id":N,"ok" or {"id":N,"err"}) alone, so the
    // reader's own work stays in proportion to what it reads.
    std::string pending;
    std::size_t searched = 0;
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n', searched)) != std::string::npos;
           pending.erase(0, end + 1), searched = 0) {
        const std::string_view line(pending.data(), end);
        if (!line.starts_with("{\"id\":")) continue;
        const std::size_t id_end = line.find(',');
        failed = failed || (id_end != std::string_view::npos && line.substr(id_end).starts_with(",\"err\":"));
        if (++replies == 1) first = Clock::now();
        if (replies == requests.size()) last_reply = Clock::now();
      }
      searched = pending.size();
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    last = Clock::now();  // the process's end, its last checkpoint of the log included
    if (failed || !first || !last_reply || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      error_ = fmt::format("the runner failed ({} replies of {})", replies, requests.size());
      return std::nullopt;
    }
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return Timed{std::chrono::duration<double>(*last - *first).count(),
                 seconds(usage.ru_utime) + seconds(usage.ru_stime),
                 std::chrono::duration<double>(*last_reply - *first).count()};
  }

  // Runs the runner on a request file, its replies into `out` (or nowhere); the text
  // of the replies when they were kept.
  std::string run(const char* requests, bool parallel, const char* out = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in_path = (root_ / requests).string();
    const std::string out_path = out ? (root_ / out).string() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string binary = VORLANE_INVOKE_BINARY;
    std::string flag = "--parallel";
    char* argv[] = {binary.data(), parallel ? flag.data() : nullptr, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, env_.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      error_ = "cannot start " + binary;
      return {};
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) error_ = "the runner failed";
    if (!out) return {};
    std::ifstream f(root_ / out);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  void write_lines(const char* name, const std::vector<std::string>& lines) {
    std::ofstream f(root_ / name);
    for (const auto& l : lines) f << l << '\n';
  }

  // A loopback port nothing listens on (taken and let go again).
  static int refusing_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
  }

  void check_replies(const std::string& text, int expected) {
    int replies = 0;
    std::size_t start = 0;
    while (start < text.size() && error_.empty()) {
      const std::size_t end = text.find('\n', start);
      const std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
      start = end == std::string::npos ? text.size() : end + 1;
      auto v = parse_json(line);
      if (!v || v->contains("event")) continue;
      ++replies;
      if (!v->contains("ok")) error_ = "a request failed: " + std::string(line);
    }
    if (error_.empty() && replies != expected) error_ = fmt::format("{} replies for {} requests", replies, expected);
  }

  fs::path root_;
  testing::LoopbackServer kline_;
  std::vector<std::string> env_text_;
  std::vector<char*> env_;
  std::string error_;
};

// The desktop folders of a runner root, for the managed state of this process.
class RootFolders final : public KnownFolders {
 public:
  explicit RootFolders(fs::path root) : root_(std::move(root)) {}
  Result<fs::path> roaming_data_base() const override { return root_ / "data"; }
  Result<fs::path> local_data_base() const override { return root_ / "config"; }

 private:
  fs::path root_;
};

fs::path root_securities_file(const fs::path& root) {
  return root / "data" / std::string(kAppIdentifier) / "users" / "default" / "securities.db";
}

InvokeRoot& shared_root() {
  static InvokeRoot root;
  return root;
}

void BM_InvokeTenThousandReads(benchmark::State& state) {
  InvokeRoot& root = shared_root();
  if (!root.error().empty()) {
    state.SkipWithError(root.error().c_str());
    return;
  }
  const bool parallel = state.range(0) == 1;
  state.SetLabel(parallel ? "--parallel" : "in order");
  for (auto _ : state) {
    root.run("reads.jsonl", parallel);
    if (!root.error().empty()) state.SkipWithError(root.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_InvokeTenThousandReads)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Recording 2,000 trades through the runner, one request after the other as a script
// sends them: the time from the reply to the account's creation to the process's end
// (its start-up left out). Beside it, the statements the same requests issue
// to securities.db, recorded in this process, replayed on a bare connection to a fresh
// user's file: what the runner adds to SQLite's own cost is reading, handing over and
// answering each line.
constexpr int kRecordedTrades = 2'000;

std::vector<std::string> recording_requests(std::int64_t platform_id) {
  std::vector<std::string> lines;
  lines.push_back(R"({"id":1,"cmd":"create_platform","args":{"input":{"name":"记账","balance":"100000000"}}})");
  for (int k = 0; k < kRecordedTrades; ++k) {
    // 50 stocks over 40 weekdays from 2024-01-08; every fourth day sells part of what the
    // day before bought.
    const int day = k / 50;
    const int date = 8 + (day / 5) * 7 + day % 5;
    const bool sell = day % 4 == 3;
    lines.push_back(fmt::format(
        R"({{"id":{},"cmd":"create_transaction","args":{{"input":{{"platformId":{},"securityId":{},"txnDate":"2024-{:02}-{:02} 10:{:02}:00","txnType":"{}","price":"{}.{:02}","quantity":{}}}}}}})",
        k + 2, platform_id, 1 + k % 50, 1 + (date - 1) / 28, 1 + (date - 1) % 28, k % 60, sell ? "SELL" : "BUY",
        10 + day % 7, k % 100, sell ? 100 : 300));
  }
  return lines;
}

// Runs the request lines, one after the other, through a dispatcher of this process on
// the state, with `recorder` on; the failure, if any (the recorder's own included).
void register_recording_commands(CommandTable& table) {
  register_platform_commands(table);
  register_transaction_commands(table);
}

// `after_each`, when given, runs after each answered request; a text it returns is the
// failure.
std::string record_requests(bench::StatementRecorder& recorder, AppHandle& app, AppState& state,
                            const std::vector<std::string>& lines,
                            void (*register_commands)(CommandTable&) = register_recording_commands,
                            const std::function<std::string()>& after_each = {}) {
  CommandTable table;
  register_commands(table);
  WorkerPool workers;
  Dispatcher dispatcher(table, workers, CommandContext{&app, &state});
  recorder.start();
  for (const auto& line : lines) {
    const Json request = *parse_json(line);
    bool ok = false;
    dispatcher.run_or_reject(CommandMessage{request["cmd"].get<std::string>(), Payload{request["args"]},
                                            [&ok](Reply r) { ok = r.ok; }});
    if (!ok) return "the request failed: " + line;
    if (after_each) {
      if (std::string failed = after_each(); !failed.empty()) return failed;
    }
  }
  recorder.stop();
  return recorder.error();
}

// The recorded statements replayed on a bare connection to a fresh user's file, and the
// connection closed: seconds by the wall clock and of this process's CPU.
std::optional<std::pair<double, double>> replay_on(const fs::path& file,
                                                   const std::vector<bench::RecordedStatement>& statements,
                                                   std::string& error) {
  std::optional<bench::BareConnection> bare(std::in_place, file);
  if (error = bare->error(); !error.empty()) return std::nullopt;
  const double cpu = bench::process_cpu_seconds();
  const auto began = std::chrono::steady_clock::now();
  for (const auto& statement : statements) {
    if (!bare->replay(statement)) {
      error = bare->error();
      return std::nullopt;
    }
  }
  bare.reset();  // closed, with the last checkpoint of the log, as the runner's end does
  return std::pair{std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
                   bench::process_cpu_seconds() - cpu};
}

// The runner's clock in the recording benches, and that of their same-SQL side: a
// Saturday, 10:00 in Beijing, so neither side asks for a live price.
constexpr const char* kRecordingNow = "2024-06-08T10:00:00+08:00";

// The same requests through a dispatcher of this process on a fresh user's files of its
// own, with the runner's clock and daily bars service (`kline_base`), each request's
// statements replayed on a bare connection to another fresh user's file as soon as it is
// answered and then let go: a trade dated before the last daily row rewrites every row
// since, and all 2,000 trades' statements at once took gigabytes. The bare connection's
// close (the log's last checkpoint, as at the runner's end) counts with the replays.
std::optional<bench::SteppedReplay> record_and_replay(const std::string& kline_base, std::string& error) {
  for (const char* name : {"VORLANE_QUOTE_LIST_BASE_URL", "VORLANE_QUOTE_PORTAL_BASE_URL",
                           "VORLANE_COMPANY_OVERVIEW_BASE_URL", "VORLANE_SSE_QUERY_BASE_URL",
                           "VORLANE_SZSE_REPORT_BASE_URL"}) {
    setenv(name, "http://127.0.0.1:9", 1);
  }
  setenv("VORLANE_KLINE_BASE_URL", kline_base.c_str(), 1);
  FixedClock clock(parse_rfc3339_instant(kRecordingNow).value_or(std::chrono::system_clock::time_point{}));
  NullEventSink events;
  AppHandle app{&events, &clock, nullptr, {}};
  // Made and closed before the recorder traces any connection.
  const InvokeRoot target(InvokeRoot::Start::Fresh);
  const RootFolders target_folders(target.root());
  if (auto made = init_app_state(app, target_folders); !made) {
    error = made.error().debug_text();
    return std::nullopt;
  }
  std::optional<bench::BareConnection> bare(std::in_place, root_securities_file(target.root()));
  if (error = bare->error(); !error.empty()) return std::nullopt;
  const InvokeRoot source(InvokeRoot::Start::Fresh);
  bench::StatementRecorder recorder("securities.db");
  const RootFolders folders(source.root());
  auto state = init_app_state(app, folders);
  if (!state) {
    error = state.error().debug_text();
    return std::nullopt;
  }
  bench::SteppedReplay replays;
  error = record_requests(recorder, app, **state, recording_requests(1), register_recording_commands,
                          [&]() -> std::string { return replays.replay_taken(recorder, *bare) ? "" : bare->error(); });
  if (!error.empty()) return std::nullopt;
  const double cpu = bench::process_cpu_seconds();
  const auto began = std::chrono::steady_clock::now();
  bare.reset();
  replays.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  replays.cpu_seconds += bench::process_cpu_seconds() - cpu;
  return replays;
}

// The runner's times beside those of the same SQL, summed over a benchmark's iterations,
// and the counters that give them and their ratios: by the wall clock and by CPU time.
struct BesideSameSql {
  double runner = 0, runner_cpu = 0, baseline = 0, baseline_cpu = 0;

  // Seconds of one iteration; `same_sql` as replay_on gives them (wall, CPU).
  void add(double runner_seconds, double runner_cpu_seconds, const std::pair<double, double>& same_sql) {
    runner += runner_seconds;
    runner_cpu += runner_cpu_seconds;
    baseline += same_sql.first;
    baseline_cpu += same_sql.second;
  }
  void count(benchmark::State& state) const {
    state.counters["same_sql_ms"] = benchmark::Counter(baseline * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["x_same_sql"] = runner / baseline;
    state.counters["runner_cpu_ms"] = benchmark::Counter(runner_cpu * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["same_sql_cpu_ms"] = benchmark::Counter(baseline_cpu * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["x_same_sql_cpu"] = runner_cpu / baseline_cpu;
  }
};

// Each iteration records the trades through a fresh runner and then replays the same
// statements, so both meet the same load of a shared machine; the time is the runner's,
// the counters give the baseline's and the ratios of the two: by the wall clock, which
// on a shared disk mostly follows how long its flushes take, and by CPU time, the
// runner's less that of a runner that only starts and creates the account.
void BM_InvokeRecordTwoThousandTradesBesideSameSql(benchmark::State& state) {
  const std::vector<std::string> requests = recording_requests(1);
  const std::vector<std::string> start_only(requests.begin(), requests.begin() + 1);
  const std::vector<std::string> env{std::string("VORLANE_INVOKE_NOW=") + kRecordingNow};
  BesideSameSql sums;
  std::size_t statements = 0;
  for (auto _ : state) {
    InvokeRoot root(InvokeRoot::Start::Fresh, env);
    const auto recorded = root.time_between_replies(requests);
    InvokeRoot other(InvokeRoot::Start::Fresh, env);
    const auto started = other.time_between_replies(start_only);
    if (!recorded || !started) {
      state.SkipWithError((root.error() + other.error()).c_str());
      return;
    }
    std::string error;
    const auto same_sql = record_and_replay(root.kline_base_url(), error);
    if (!same_sql) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(recorded->seconds);
    sums.add(recorded->seconds, recorded->cpu_seconds - started->cpu_seconds,
             {same_sql->seconds, same_sql->cpu_seconds});
    statements = same_sql->statements;
  }
  sums.count(state);
  state.counters["statements_per_trade"] = static_cast<double>(statements) / kRecordedTrades;
}
BENCHMARK(BM_InvokeRecordTwoThousandTradesBesideSameSql)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();


// The same 2,000 trades (buys only, so that no line depends on an earlier one) streamed
// to a runner with --parallel, beside the same in order, each on a fresh root whose
// account a runner made before: the writers of --parallel all want the write lock at
// once. Time from the first reply to the process's end; the counter is parallel over
// in order, both by the wall clock.
void BM_InvokeRecordTwoThousandTradesParallelBesideInOrder(benchmark::State& state) {
  std::vector<std::string> requests = recording_requests(1);
  const std::vector<std::string> start_only(requests.begin(), requests.begin() + 1);
  requests.erase(requests.begin());
  for (auto& line : requests) {
    if (const auto at = line.find("\"SELL\""); at != std::string::npos) line.replace(at, 6, "\"BUY\"");
  }
  requests.insert(requests.begin(), R"({"id":0,"cmd":"get_platforms","args":{}})");
  double parallel_total = 0, in_order_total = 0;
  bool parallel_first = true;
  for (auto _ : state) {
    InvokeRoot in_order(InvokeRoot::Start::Fresh), parallel(InvokeRoot::Start::Fresh);
    if (!in_order.time_between_replies(start_only) || !parallel.time_between_replies(start_only)) {
      state.SkipWithError((in_order.error() + parallel.error()).c_str());
      return;
    }
    std::optional<InvokeRoot::Timed> p, o;
    if (parallel_first) {
      p = parallel.time_between_replies(requests, true);
      o = in_order.time_between_replies(requests);
    } else {
      o = in_order.time_between_replies(requests);
      p = parallel.time_between_replies(requests, true);
    }
    parallel_first = !parallel_first;
    if (!p || !o) {
      state.SkipWithError((in_order.error() + parallel.error()).c_str());
      return;
    }
    state.SetIterationTime(p->seconds);
    parallel_total += p->seconds;
    in_order_total += o->seconds;
  }
  state.counters["in_order_ms"] = benchmark::Counter(in_order_total * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["x_in_order"] = parallel_total / in_order_total;
}
BENCHMARK(BM_InvokeRecordTwoThousandTradesParallelBesideInOrder)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

// Recording at scale: the same 2,000 trades recorded through a fresh runner into a
// ledger that already holds 100,000 trades (100 stocks, 1,000 weekdays of five-trade
// cycles, 20,000 closed cycles, a daily row for every weekday up to the last), beside
// the statements the same requests issue replayed on a bare connection to the same
// file. The new trades come after the last daily row (a trader entering the weeks since
// the last settlement), so no recalculation runs on either side; by CPU, the runner's
// less that of a runner on the same root that answers one read.
namespace {

constexpr int kHistoryWeekdays = 1'000;
constexpr int kHistorySecurities = 100;

// The n-th weekday from Monday 2020-01-06 on.
std::chrono::local_days nth_weekday(int n) {
  return std::chrono::local_days(std::chrono::year{2020} / 1 / 6) + std::chrono::days((n / 5) * 7 + n % 5);
}

// The Saturday after the recorded weeks, 10:00 in Beijing: the market is closed.
std::string scale_now() {
  const auto saturday = nth_weekday(kHistoryWeekdays + kRecordedTrades / 50 - 1) + std::chrono::days(1);
  return format_date(std::chrono::year_month_day(saturday)) + "T10:00:00+08:00";
}

std::vector<std::string> scale_recording_requests() {
  std::vector<std::string> lines;
  lines.push_back(R"({"id":1,"cmd":"get_platforms","args":{}})");
  for (int k = 0; k < kRecordedTrades; ++k) {
    const int day = k / 50;
    const bool sell = day % 4 == 3;
    lines.push_back(fmt::format(
        R"({{"id":{},"cmd":"create_transaction","args":{{"input":{{"platformId":1,"securityId":{},"txnDate":"{} 10:{:02}:00","txnType":"{}","price":"{}.{:02}","quantity":{}}}}}}})",
        k + 2, 1 + k % 50, format_date(std::chrono::year_month_day(nth_weekday(kHistoryWeekdays + day))), k % 60,
        sell ? "SELL" : "BUY", 10 + day % 7, k % 100, sell ? 100 : 300));
  }
  return lines;
}

// The 100,000-trade ledger, made once in a runner root of its own: the account, the
// trades recorded one by one as the command records them (without the recalculation
// after each), then one recalculation that writes every weekday's row.
class ScaleLedger {
 public:
  ScaleLedger() : template_(InvokeRoot::Start::Fresh) {
    FixedClock clock(parse_rfc3339_instant(scale_now()).value_or(std::chrono::system_clock::time_point{}));
    NullEventSink events;
    AppHandle app{&events, &clock, nullptr, {}};
    const RootFolders folders(template_.root());
    auto made = init_app_state(app, folders);
    if (!made) {
      error_ = made.error().debug_text();
      return;
    }
    std::unique_ptr<AppState> state = std::move(*made);
    CreatePlatformInput account;
    account.name = "记账";
    account.balance = *Decimal::parse("100000000");
    auto platform = create_platform(state->securities_pool(), clock, account);
    if (!platform) {
      error_ = platform.error().debug_text();
      return;
    }
    LedgerEnv env;
    env.securities_pool = [&state] { return state->securities_pool(); };
    env.clock = &clock;
    env.settings = [] { return Result<SystemSettings>(default_system_settings()); };
    for (int w = 0; w < kHistoryWeekdays && error_.empty(); ++w) {
      const std::string date = format_date(std::chrono::year_month_day(nth_weekday(w)));
      for (int s = 1; s <= kHistorySecurities; ++s) {
        // BUY 1000, DIVIDEND, BUY 500, SELL 700, SELL 800: a cycle closed every five days.
        static constexpr struct {
          TransactionType type;
          const char* price;
          std::int64_t quantity;
        } kCycle[] = {{TransactionType::Buy, "10.25", 1000},
                      {TransactionType::Dividend, "0.12", 1000},
                      {TransactionType::Buy, "9.80", 500},
                      {TransactionType::Sell, "11.02", 700},
                      {TransactionType::Sell, "11.50", 800}};
        const auto& step = kCycle[w % 5];
        auto recorded = record_transaction(
            env, CreateTransactionInput{platform->id, s, fmt::format("{} 10:{:02}:00", date, s % 60), step.type,
                                        *Decimal::parse(step.price), step.quantity, std::nullopt});
        if (!recorded) {
          error_ = recorded.error().debug_text();
          break;
        }
      }
    }
    if (!error_.empty()) return;
    PnlEnv pnl;
    pnl.securities_pool = [&state] { return state->securities_pool(); };
    pnl.clock = &clock;
    auto rows = run_pnl_recalculation(pnl, RecalcRequest{platform->id, nth_weekday(0),
                                                         nth_weekday(kHistoryWeekdays - 1), true});
    if (!rows) {
      error_ = rows.error().debug_text();
      return;
    }
    auto counted = state->securities_pool().with_connection([&](sqlite::Connection& c) -> Status {
      for (auto [sql, count] : {std::pair{"SELECT COUNT(*) FROM transactions", &trades_},
                                std::pair{"SELECT COUNT(*) FROM daily_pnl", &daily_rows_}}) {
        auto stmt = c.prepare(sql);
        if (!stmt) return fail(stmt.error());
        if (auto step = stmt->step(); !step) return fail(step.error());
        *count = stmt->column_i64(0);
      }
      return {};
    });
    if (!counted) error_ = counted.error().debug_text();
  }

  const std::string& error() const { return error_; }
  std::int64_t trades() const { return trades_; }
  std::int64_t daily_rows() const { return daily_rows_; }

  // Copies the ledger's data and config folders into another root.
  void copy_into(const fs::path& root) const {
    for (const char* dir : {"data", "config"}) {
      fs::copy(template_.root() / dir, root / dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  }
  fs::path securities_file(const fs::path& root) const {
    return root / "data" / std::string(kAppIdentifier) / "users" / "default" / "securities.db";
  }

 private:
  InvokeRoot template_;
  std::string error_;
  std::int64_t trades_ = 0;
  std::int64_t daily_rows_ = 0;
};

ScaleLedger& scale_ledger() {
  static ScaleLedger ledger;
  return ledger;
}

// The statements the requests issue to securities.db, recorded once through the
// dispatcher of this process on a copy of the ledger, with the runner's clock.
const std::vector<bench::RecordedStatement>& scale_recording_statements(std::string& error) {
  static std::string failure;
  static const std::vector<bench::RecordedStatement> statements = [] {
    const InvokeRoot copy(InvokeRoot::Start::Fresh);
    scale_ledger().copy_into(copy.root());
    bench::StatementRecorder recorder("securities.db");
    FixedClock clock(parse_rfc3339_instant(scale_now()).value_or(std::chrono::system_clock::time_point{}));
    NullEventSink events;
    AppHandle app{&events, &clock, nullptr, {}};
    const RootFolders folders(copy.root());
    auto state = init_app_state(app, folders);
    if (!state) {
      failure = state.error().debug_text();
      return std::vector<bench::RecordedStatement>{};
    }
    failure = record_requests(recorder, app, **state, scale_recording_requests());
    return failure.empty() ? recorder.statements() : std::vector<bench::RecordedStatement>{};
  }();
  error = failure;
  return statements;
}

void BM_InvokeRecordAtOneHundredThousandTradesBesideSameSql(benchmark::State& state) {
  ScaleLedger& ledger = scale_ledger();
  if (!ledger.error().empty()) {
    state.SkipWithError(ledger.error().c_str());
    return;
  }
  std::string error;
  const auto& statements = scale_recording_statements(error);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::vector<std::string> requests = scale_recording_requests();
  const std::vector<std::string> start_only(requests.begin(), requests.begin() + 1);
  const std::vector<std::string> env{"VORLANE_INVOKE_NOW=" + scale_now()};
  BesideSameSql sums;
  for (auto _ : state) {
    InvokeRoot root(InvokeRoot::Start::Fresh, env);
    ledger.copy_into(root.root());
    // The first start of a copied file checks it in full; the second is a start as a
    // user has it, and is what the recording run is measured against.
    const auto checked = root.time_between_replies(start_only);
    const auto started = root.time_between_replies(start_only);
    const auto recorded = started ? root.time_between_replies(requests) : std::nullopt;
    if (!checked || !started || !recorded) {
      state.SkipWithError(root.error().c_str());
      return;
    }
    InvokeRoot other(InvokeRoot::Start::Fresh);
    ledger.copy_into(other.root());
    const auto same_sql = replay_on(ledger.securities_file(other.root()), statements, error);
    if (!same_sql) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(recorded->seconds);
    sums.add(recorded->seconds, recorded->cpu_seconds - started->cpu_seconds, *same_sql);
  }
  sums.count(state);
  state.counters["statements_per_trade"] = static_cast<double>(statements.size()) / kRecordedTrades;
  state.counters["ledger_trades"] = static_cast<double>(ledger.trades());
  state.counters["daily_rows"] = static_cast<double>(ledger.daily_rows());
}
BENCHMARK(BM_InvokeRecordAtOneHundredThousandTradesBesideSameSql)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// Recording flat in the ledger's size: the same 100 trades recorded one by one through a
// fresh runner into ledgers of 10,000, 20,000 and 100,000 trades of one shape (the
// five-trade cycles above on 100 stocks, 100 trades a weekday, so 100, 200 and 1,000
// weekdays), each with a stored close of every stock on every weekday and a daily row up
// to today. Today is the ledger's last weekday and the runner's clock stands at 16:00 in
// Beijing on it: the session is over, so no live price is asked and today has its row.
// The trades are today's (argument 0) or back-dated into the two weeks before (1); either
// way each lies on or before the account's last row, so the series follows every one.
// Per size: the runner's CPU a trade (less that of a runner on the same root that
// answers one read), and its ratio to the same statements, recorded through a dispatcher
// of this process on a copy of the ledger, replayed on a bare connection to another copy;
// `flat` is the cost a trade at 100,000 over that at 10,000.
constexpr int kFlatTrades = 100;
constexpr int kFlatSizes[] = {10'000, 20'000, 100'000};
constexpr const char* kFlatSizeNames[] = {"10k", "20k", "100k"};

class FlatLedger {
 public:
  explicit FlatLedger(int trades) : weekdays_(trades / kHistorySecurities), template_(InvokeRoot::Start::Fresh) {
    FixedClock clock(parse_rfc3339_instant(now()).value_or(std::chrono::system_clock::time_point{}));
    NullEventSink events;
    AppHandle app{&events, &clock, nullptr, {}};
    const RootFolders folders(template_.root());
    auto made = init_app_state(app, folders);
    if (!made) {
      error_ = made.error().debug_text();
      return;
    }
    std::unique_ptr<AppState> state = std::move(*made);
    CreatePlatformInput account;
    account.name = "记账";
    account.balance = *Decimal::parse("100000000");
    auto platform = create_platform(state->securities_pool(), clock, account);
    if (!platform) {
      error_ = platform.error().debug_text();
      return;
    }
    // The closes first, as a user who has been online has them before the series is
    // made: the replays then find every close they need and ask no service.
    const std::string first = format_date(std::chrono::year_month_day(nth_weekday(0)));
    const auto calendar_days = (today() - nth_weekday(0)).count();
    const std::string closes = fmt::format(
        "BEGIN IMMEDIATE;"
        "WITH RECURSIVE d(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM d WHERE j < {1}) "
        "INSERT OR IGNORE INTO quotes(security_id, trade_date, open, high, low, close, volume) "
        "SELECT s.id, date('{0}', '+' || j || ' days'), '10.12', '10.50', '9.80', "
        "printf('%.2f', 10 + (j % 100) / 10.0), 123456 + j FROM securities s, d "
        "WHERE s.id BETWEEN 1 AND {2} AND strftime('%w', date('{0}', '+' || j || ' days')) NOT IN ('0', '6');"
        "COMMIT;",
        first, calendar_days, kHistorySecurities);
    if (auto s = state->securities_pool().with_connection([&](sqlite::Connection& c) { return c.exec(closes); }); !s) {
      error_ = s.error().debug_text();
      return;
    }
    LedgerEnv env;
    env.securities_pool = [&state] { return state->securities_pool(); };
    env.clock = &clock;
    env.settings = [] { return Result<SystemSettings>(default_system_settings()); };
    for (int w = 0; w < weekdays_ && error_.empty(); ++w) {
      const std::string date = format_date(std::chrono::year_month_day(nth_weekday(w)));
      for (int s = 1; s <= kHistorySecurities; ++s) {
        static constexpr struct {
          TransactionType type;
          const char* price;
          std::int64_t quantity;
        } kCycle[] = {{TransactionType::Buy, "10.25", 1000},
                      {TransactionType::Dividend, "0.12", 1000},
                      {TransactionType::Buy, "9.80", 500},
                      {TransactionType::Sell, "11.02", 700},
                      {TransactionType::Sell, "11.50", 800}};
        const auto& step = kCycle[w % 5];
        auto recorded = record_transaction(
            env, CreateTransactionInput{platform->id, s, fmt::format("{} 10:{:02}:00", date, s % 60), step.type,
                                        *Decimal::parse(step.price), step.quantity, std::nullopt});
        if (!recorded) error_ = recorded.error().debug_text();
        if (!recorded) break;
      }
    }
    if (!error_.empty()) return;
    PnlEnv pnl;
    pnl.securities_pool = [&state] { return state->securities_pool(); };
    pnl.clock = &clock;
    auto rows = run_pnl_recalculation(pnl, RecalcRequest{platform->id, nth_weekday(0), today(), true});
    if (!rows) {
      error_ = rows.error().debug_text();
      return;
    }
    auto counted = state->securities_pool().with_connection([&](sqlite::Connection& c) -> Status {
      for (auto [sql, count] : {std::pair{"SELECT COUNT(*) FROM transactions", &trades_},
                                std::pair{"SELECT COUNT(*) FROM daily_pnl", &daily_rows_}}) {
        auto stmt = c.prepare(sql);
        if (!stmt) return fail(stmt.error());
        if (auto step = stmt->step(); !step) return fail(step.error());
        *count = stmt->column_i64(0);
      }
      return c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    });
    if (!counted) error_ = counted.error().debug_text();
  }

  const std::string& error() const { return error_; }
  std::int64_t trades() const { return trades_; }
  std::int64_t daily_rows() const { return daily_rows_; }
  std::chrono::local_days today() const { return nth_weekday(weekdays_ - 1); }
  std::string now() const { return format_date(std::chrono::year_month_day(today())) + "T16:00:00+08:00"; }

  // The trades recorded: BUY 100 of one of 50 stocks at 13:xx and SELL 100 of the same
  // at 14:xx of the same day, so that no later day's holdings change and every sale
  // finds its shares, whatever came before; today or one of the ten weekdays before.
  std::vector<std::string> requests(bool back_dated) const {
    std::vector<std::string> lines{R"({"id":1,"cmd":"get_platforms","args":{}})"};
    for (int k = 0; k < kFlatTrades; ++k) {
      const int pair = k / 2;
      const bool sell = k % 2 == 1;
      const auto day = back_dated ? nth_weekday(weekdays_ - 2 - pair % 10) : today();
      lines.push_back(fmt::format(
          R"({{"id":{},"cmd":"create_transaction","args":{{"input":{{"platformId":1,"securityId":{},"txnDate":"{} {}:{:02}:00","txnType":"{}","price":"{}","quantity":100}}}}}})",
          k + 2, 1 + pair % 50, format_date(std::chrono::year_month_day(day)), sell ? 14 : 13, pair % 60,
          sell ? "SELL" : "BUY", sell ? std::string("11.00") : fmt::format("10.{:02}", pair % 100)));
    }
    return lines;
  }

  void copy_into(const fs::path& root) const {
    for (const char* dir : {"data", "config"}) {
      fs::copy(template_.root() / dir, root / dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  }
  static fs::path securities_file(const fs::path& root) {
    return root / "data" / std::string(kAppIdentifier) / "users" / "default" / "securities.db";
  }

  // The statements the requests issue to securities.db, recorded once through a
  // dispatcher of this process on a copy of the ledger, with the runner's clock.
  const std::vector<bench::RecordedStatement>& statements(bool back_dated, std::string& error) {
    auto& kept = recorded_[back_dated ? 1 : 0];
    if (!kept) {
      kept.emplace();
      // Nothing recorded here reaches an outside service either.
      for (const char* name : {"VORLANE_KLINE_BASE_URL", "VORLANE_QUOTE_LIST_BASE_URL", "VORLANE_QUOTE_PORTAL_BASE_URL",
                               "VORLANE_COMPANY_OVERVIEW_BASE_URL", "VORLANE_SSE_QUERY_BASE_URL",
                               "VORLANE_SZSE_REPORT_BASE_URL"}) {
        setenv(name, "http://127.0.0.1:9", 1);
      }
      const InvokeRoot copy(InvokeRoot::Start::Fresh);
      copy_into(copy.root());
      bench::StatementRecorder recorder("securities.db");
      FixedClock clock(parse_rfc3339_instant(now()).value_or(std::chrono::system_clock::time_point{}));
      NullEventSink events;
      AppHandle app{&events, &clock, nullptr, {}};
      const RootFolders folders(copy.root());
      auto state = init_app_state(app, folders);
      if (!state) {
        kept->second = state.error().debug_text();
      } else {
        kept->second = record_requests(recorder, app, **state, requests(back_dated));
        if (kept->second.empty()) kept->first = recorder.take_statements();
      }
    }
    error = kept->second;
    return kept->first;
  }

 private:
  int weekdays_;
  InvokeRoot template_;
  std::string error_;
  std::int64_t trades_ = 0;
  std::int64_t daily_rows_ = 0;
  std::optional<std::pair<std::vector<bench::RecordedStatement>, std::string>> recorded_[2];
};

FlatLedger& flat_ledger(std::size_t size) {
  static std::unique_ptr<FlatLedger> ledgers[std::size(kFlatSizes)];
  if (!ledgers[size]) ledgers[size] = std::make_unique<FlatLedger>(kFlatSizes[size]);
  return *ledgers[size];
}

void BM_InvokeRecordFlatInLedgerSizeBesideSameSql(benchmark::State& state) {
  const bool back_dated = state.range(0) == 1;
  state.SetLabel(back_dated ? "back-dated" : "today");
  constexpr std::size_t kSizes = std::size(kFlatSizes);
  std::vector<const std::vector<bench::RecordedStatement>*> statements;
  for (std::size_t s = 0; s < kSizes; ++s) {
    FlatLedger& ledger = flat_ledger(s);
    if (!ledger.error().empty()) return state.SkipWithError(ledger.error().c_str());
    std::string error;
    statements.push_back(&ledger.statements(back_dated, error));
    if (!error.empty()) return state.SkipWithError(error.c_str());
  }
  double runner_cpu[kSizes] = {}, same_sql_cpu[kSizes] = {};
  for (auto _ : state) {
    double seconds = 0;
    for (std::size_t s = 0; s < kSizes; ++s) {
      FlatLedger& ledger = flat_ledger(s);
      const std::vector<std::string> requests = ledger.requests(back_dated);
      const std::vector<std::string> start_only(requests.begin(), requests.begin() + 1);
      InvokeRoot root(InvokeRoot::Start::Fresh, {"VORLANE_INVOKE_NOW=" + ledger.now()});
      ledger.copy_into(root.root());
      // The first start of a copied file checks it in full; the second is a start as a
      // user has it, and is what the recording run is measured against.
      const auto checked = root.time_between_replies(start_only);
      const auto started = checked ? root.time_between_replies(start_only) : std::nullopt;
      const auto recorded = started ? root.time_between_replies(requests) : std::nullopt;
      if (!recorded) return state.SkipWithError(root.error().c_str());
      InvokeRoot other(InvokeRoot::Start::Fresh);
      ledger.copy_into(other.root());
      std::string error;
      const auto same_sql = replay_on(FlatLedger::securities_file(other.root()), *statements[s], error);
      if (!same_sql) return state.SkipWithError(error.c_str());
      seconds += recorded->seconds;
      runner_cpu[s] += recorded->cpu_seconds - started->cpu_seconds;
      same_sql_cpu[s] += same_sql->second;
    }
    state.SetIterationTime(seconds);
  }
  const double trades = static_cast<double>(state.iterations()) * kFlatTrades;
  for (std::size_t s = 0; s < kSizes; ++s) {
    const std::string size = kFlatSizeNames[s];
    state.counters["cpu_ms_a_trade_" + size] = runner_cpu[s] * 1e3 / trades;
    state.counters["same_sql_cpu_ms_a_trade_" + size] = same_sql_cpu[s] * 1e3 / trades;
    state.counters["x_same_sql_" + size] = runner_cpu[s] / same_sql_cpu[s];
  }
  state.counters["flat"] = runner_cpu[kSizes - 1] / runner_cpu[0];
  state.counters["daily_rows_100k"] = static_cast<double>(flat_ledger(kSizes - 1).daily_rows());
}
BENCHMARK(BM_InvokeRecordFlatInLedgerSizeBesideSameSql)
    ->ArgName("back_dated")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

// The reads the pages open with, each as the first request after a fresh runner's start on
// a large ledger: the read data set (ten accounts, 500 open positions, 20,000 trades, ten
// years of closes and daily rows), the cleared ledger (6,600 closed cycles and 5,000 fund
// flows) and the 100,000-trade ledger above. The time runs from the
// reply to a first cheap request (get_platforms: the start-up and the files' open lie
// behind it) to the read's reply, by the wall clock; beside it, the statements the same read
// issues, recorded through a dispatcher of this process on the same file, replayed on a bare
// connection. The aim is 50 ms a read.
namespace {

// The runner's clock on the read data set: the Saturday after its last close, 10:00 in Beijing.
constexpr const char* kReadDataSetNow = "2024-06-08T10:00:00+08:00";

class ReadLedger {
 public:
  enum class Kind { ReadDataSet, ClearedCycles, HundredThousandTrades };
  explicit ReadLedger(Kind kind)
      : now_(kind == Kind::HundredThousandTrades ? scale_now() : std::string(kReadDataSetNow)),
        root_(InvokeRoot::Start::Fresh, {"VORLANE_INVOKE_NOW=" + now_}) {
    // The reads recorded in this process reach no service either.
    for (const char* name : {"VORLANE_KLINE_BASE_URL", "VORLANE_QUOTE_LIST_BASE_URL", "VORLANE_QUOTE_PORTAL_BASE_URL",
                             "VORLANE_COMPANY_OVERVIEW_BASE_URL", "VORLANE_SSE_QUERY_BASE_URL",
                             "VORLANE_SZSE_REPORT_BASE_URL"}) {
      setenv(name, "http://127.0.0.1:9", 1);
    }
    if (kind == Kind::HundredThousandTrades) {
      if (error_ = scale_ledger().error(); !error_.empty()) return;
      scale_ledger().copy_into(root_.root());
      return;
    }
    with_state([kind](AppHandle& app, AppState& state) {
      if (kind == Kind::ClearedCycles) return bench::ClearedDataSet{}.fill(app, state);
      bench::ReadDataSet data;
      return data.fill(app, state);
    });
  }

  const std::string& error() const { return error_.empty() ? root_.error() : error_; }
  InvokeRoot& root() { return root_; }
  fs::path securities_file() const {
    return root_.root() / "data" / std::string(kAppIdentifier) / "users" / "default" / "securities.db";
  }

  // Runs `use` on a managed state of this process over the ledger's folders, with the
  // runner's clock, closed again after; the failure's text, or empty.
  template <class Use>
  std::string with_state(Use use) {
    FixedClock clock(parse_rfc3339_instant(now_).value_or(std::chrono::system_clock::time_point{}));
    NullEventSink events;
    AppHandle app{&events, &clock, nullptr, {}};
    const RootFolders folders(root_.root());
    auto state = init_app_state(app, folders);
    if (!state) return error_ = state.error().debug_text();
    return error_ = use(app, **state);
  }

 private:
  std::string now_;
  InvokeRoot root_;
  std::string error_;
};

ReadLedger& read_ledger(ReadLedger::Kind kind) {
  if (kind == ReadLedger::Kind::ReadDataSet) {
    static ReadLedger read_data_set(kind);
    return read_data_set;
  }
  if (kind == ReadLedger::Kind::ClearedCycles) {
    static ReadLedger cleared(kind);
    return cleared;
  }
  static ReadLedger hundred_thousand(kind);
  return hundred_thousand;
}

void time_first_read(benchmark::State& state, ReadLedger::Kind kind, const std::string& request) {
  ReadLedger& ledger = read_ledger(kind);
  if (!ledger.error().empty()) return state.SkipWithError(ledger.error().c_str());
  const std::vector<std::string> start_only{R"({"id":1,"cmd":"get_platforms","args":{}})"};
  const std::vector<std::string> lines{start_only[0], fmt::format(R"({{"id":2,{}}})", request)};
  // The first start after the ledger was made checks the file in full, and a read may
  // leave what the next one finds made: neither is timed.
  if (!ledger.root().time_between_replies(lines)) return state.SkipWithError(ledger.root().error().c_str());
  std::vector<bench::RecordedStatement> statements;
  // Made before the state opens its pools: the recorder traces only connections opened
  // after it, and a read on one the start-up opened went unrecorded.
  bench::StatementRecorder recorder("securities.db");
  std::string error = ledger.with_state([&](AppHandle& app, AppState& s) {
    std::string failed = record_requests(recorder, app, s, {lines[1]}, register_all_commands);
    statements = recorder.statements();
    return failed;
  });
  if (!error.empty()) return state.SkipWithError(error.c_str());
  BesideSameSql sums;
  for (auto _ : state) {
    const auto started = ledger.root().time_between_replies(start_only);
    const auto read = started ? ledger.root().time_between_replies(lines) : std::nullopt;
    if (!read) return state.SkipWithError(ledger.root().error().c_str());
    const auto same_sql = replay_on(ledger.securities_file(), statements, error);
    if (!same_sql) return state.SkipWithError(error.c_str());
    state.SetIterationTime(read->to_last_reply);
    sums.add(read->to_last_reply, read->cpu_seconds - started->cpu_seconds, *same_sql);
  }
  sums.count(state);
  state.counters["statements"] = static_cast<double>(statements.size());
}

const bool first_reads_registered = [] {
  const std::pair<const char*, const char*> reads[] = {
      {"get_daily_pnl_multi_account_breakdown", R"("cmd":"get_daily_pnl_multi_account_breakdown","args":{"query":{}})"},
      {"get_t_statistics", R"("cmd":"get_t_statistics","args":{"query":{"platformId":null,"securityId":null,"startDate":null,"endDate":null,"timeScope":"TRADE_DATE","sequenceType":"ALL","pnlRange":"ALL","page":1,"pageSize":20}})"},
      {"get_holdings", R"("cmd":"get_holdings","args":{})"},
      {"get_clearance_records", R"("cmd":"get_clearance_records","args":{})"},
      {"get_holding_days_analysis", R"("cmd":"get_holding_days_analysis","args":{"query":{}})"},
      {"get_transactions", R"("cmd":"get_transactions","args":{})"},
  };
  for (const auto& [kind, label] : {std::pair{ReadLedger::Kind::ReadDataSet, "read_data_set"},
                                    std::pair{ReadLedger::Kind::ClearedCycles, "6600_closed_cycles"},
                                    std::pair{ReadLedger::Kind::HundredThousandTrades, "100k_trades"}}) {
    for (const auto& [name, request] : reads) {
      benchmark::RegisterBenchmark(fmt::format("BM_InvokeFirstRead/{}/{}", label, name).c_str(),
                                   [kind, request = std::string(request)](benchmark::State& s) {
                                     time_first_read(s, kind, request);
                                   })
          ->Iterations(5)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime();
    }
  }
  return true;
}();

}  // namespace
