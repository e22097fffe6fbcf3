// Ten thousand read requests through the headless runner, as whole processes: once one
// after another and once all sent at once (--parallel, as the window sends them), on the
// same data root. The runner is the built binary, started fresh for every iteration with
// the requests on its standard input.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "runner_root.hpp"
#include "services/net/loopback_server.hpp"
#include "services/quote_history/kline_history.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorlane;

constexpr int kRequests = 10'000;

// A private data root with a small ledger: four accounts and a few hundred trades.
class InvokeRoot {
 public:
  InvokeRoot() {
    auto made = bench::make_runner_root();
    root_ = std::move(made.root);
    env_text_ = std::move(made.env);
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

}  // namespace
