// Start-up of the headless runner to its first reply, on a new ledger and on one of
// 1.25 million stored closes (500 securities x 2,500 days, about 120 MB): the runner is
// started, one request written, its reply read; the process then ends with its input.
// The start must not grow with the file: the big ledger, closed cleanly, opens within
// 1.5x of the new one. The third figure is the big ledger after an unclean end (its
// clean-close record removed before each start), which pays for the full page check.
// VORLANE_BENCH_INVOKE_BINARY names another runner binary to time the same way (an older
// build, for a figure beside its baseline); the built one by default.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/open_check.hpp"
#include "db/sqlite.hpp"
#include "runner_root.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorlane;

class RunnerRoot {
 public:
  explicit RunnerRoot(bool big) {
    auto made = bench::make_runner_root();
    root_ = std::move(made.root);
    env_text_ = std::move(made.env);
    env_text_.push_back("VORLANE_NO_CATCH_UP=1");
    for (auto& e : env_text_) env_.push_back(e.data());
    env_.push_back(nullptr);

    if (!first_reply()) return;  // makes and seeds the databases
    if (big) {
      bool filled = false;
      {
        auto db = sqlite::Connection::open(securities_db());
        filled = db && db->exec("WITH ids AS (SELECT id FROM securities ORDER BY id LIMIT 500), "
                         "d(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM d WHERE j < 2499) "
                         "INSERT INTO quotes (security_id, trade_date, open, high, low, close, volume) "
                         "SELECT ids.id, date('2016-01-01', '+' || d.j || ' days'), '10.01', '10.50', '9.80', "
                         "'10.20', 123456 FROM ids, d");
      }  // closed (and checkpointed) before the runner looks at the file
      if (!filled) error_ = "cannot fill the quotes";
      // Changed behind the program's back: the next start checks it fully, once.
      if (error_.empty() && !first_reply()) return;
    }
  }
  ~RunnerRoot() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  RunnerRoot(const RunnerRoot&) = delete;
  RunnerRoot& operator=(const RunnerRoot&) = delete;

  const std::string& error() const { return error_; }
  fs::path securities_db() const { return root_ / "data" / "com.vorlane.desk" / "users" / "default" / "securities.db"; }

  // Starts the runner, writes one request and reads its reply line; true when it was a
  // reply. The runner then ends with its input, and is waited for outside the timing.
  bool first_reply(benchmark::State* timed = nullptr) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return fail("no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char* other = std::getenv("VORLANE_BENCH_INVOKE_BINARY");
    std::string binary = other != nullptr && *other != '\0' ? other : VORLANE_INVOKE_BINARY;
    char* argv[] = {binary.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, env_.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(in[1]);
      ::close(out[0]);
      return fail("cannot start " + binary);
    }
    const std::string request = R"({"id":1,"cmd":"get_platforms","args":{}})" "\n";
    const bool sent = ::write(in[1], request.data(), request.size()) == static_cast<ssize_t>(request.size());
    std::string line;
    char c = 0;
    while (sent && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    if (timed) timed->PauseTiming();
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (timed) timed->ResumeTiming();
    if (!line.starts_with(R"({"id":1,"ok":)")) return fail("no reply: " + line);
    return true;
  }

 private:
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  fs::path root_;
  std::vector<std::string> env_text_;
  std::vector<char*> env_;
  std::string error_;
};

// 0: a new ledger; 1: the big ledger, closed cleanly; 2: the big ledger after an unclean end.
void BM_RunnerStartToFirstReply(benchmark::State& state) {
  const bool unclean = state.range(0) == 2;
  // Made once for all repetitions: filling the big ledger takes seconds.
  static RunnerRoot fresh(false);
  static RunnerRoot filled(true);
  RunnerRoot& root = state.range(0) == 0 ? fresh : filled;
  if (!root.error().empty()) {
    state.SkipWithError(root.error().c_str());
    return;
  }
  for (auto _ : state) {
    if (unclean) {
      state.PauseTiming();
      std::error_code ec;
      fs::remove(closed_record_path(root.securities_db()), ec);
      state.ResumeTiming();
    }
    if (!root.first_reply(&state)) {
      state.SkipWithError(root.error().c_str());
      return;
    }
  }
  std::error_code ec;
  state.counters["securities_db_mb"] = static_cast<double>(fs::file_size(root.securities_db(), ec)) / 1e6;
}
BENCHMARK(BM_RunnerStartToFirstReply)
    ->ArgName("ledger")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
