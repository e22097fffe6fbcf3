// Backups: a local backup and restore of a securities database with 1M transactions
// (and the latency of create_transaction beside the backup), pruning 500 pairs in 40
// month folders, listing 10,000 files in 100 folders, reading a 5,000-entry
// multistatus; a sealed 194 MiB upload to, download from and restore from a loopback
// lighttpd beside curl moving the same bytes, with the peak memory each adds, and the
// restore beside curl's download plus a local restore of the same images; and a local
// restore of the 126 MB read data set beside the sqlite3 shell's .restore.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ledger_bench_support.hpp"
#include "read_data_set.hpp"
#include "../tests/services/backup/webdav_servers.hpp"
#include "core/clock.hpp"
#include "state/app_state.hpp"
#include "services/backup/database_restore.hpp"
#include "services/backup/local_backup.hpp"
#include "services/backup/local_restore.hpp"
#include "services/backup/webdav.hpp"
#include "cmd/app_ledger.hpp"
#include "services/ledger/platforms.hpp"

namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using namespace vorlane;

// A fresh user with one account and two Shanghai or Shenzhen stocks.
struct App {
  bench::Ledger ledger;
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  std::int64_t other_security_id = 0;  // holds none of the bulk rows

  std::string open() {
    if (auto failed = ledger.open(2); !failed.empty()) return failed;
    platform_id = ledger.platform_id;
    security_id = ledger.securities[0];
    other_security_id = ledger.securities[1];
    return {};
  }
  BackupEnv env() const { return BackupEnv{&ledger.state->known_folders(), ledger.app.events, ledger.app.clock}; }
  RestoreTarget target() const {
    return RestoreTarget{std::nullopt, ledger.state->securities_pool(), ledger.state->finance_pool()};
  }
  Status sql(const std::string& text) const {
    return ledger.state->securities_pool().with_connection([&](sqlite::Connection& c) { return c.exec(text); });
  }
};

void BM_BackupAndRestoreMillionTransactions(benchmark::State& state) {
  App app;
  if (auto failed = app.open(); !failed.empty()) return state.SkipWithError(failed.c_str());
  if (auto s = app.sql(fmt::format(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
          "INSERT INTO transactions(platform_id, security_id, txn_date, txn_type, price, quantity, amount) "
          "SELECT {}, {}, '2020-01-01 10:00:00', 'DIVIDEND', '0.10', 100, '10.00' FROM n",
          app.platform_id, app.security_id));
      !s) {
    return state.SkipWithError(s.error().debug_text().c_str());
  }
  double backup_ms = 0, restore_ms = 0, max_latency_ms = 0, mean_latency_ms = 0;
  for (auto _ : state) {
    // Trades recorded one after the other while the backup copies the file.
    std::atomic<bool> copying{true};
    std::vector<double> latencies;
    std::string failure;
    std::thread writer([&] {
      int day = 0;
      while (copying) {
        const auto d = chr::year_month_day(chr::sys_days(chr::year{2021} / 1 / 1) + chr::days(day++ % 3000));
        CreateTransactionInput in{app.platform_id, app.other_security_id, format_date(d) + " 10:00:00",
                                  TransactionType::Buy, *Decimal::parse("10"), 100, std::nullopt};
        const auto start = chr::steady_clock::now();
        auto recorded = record_transaction(app.ledger.app, *app.ledger.state, in);
        latencies.push_back(chr::duration<double, std::milli>(chr::steady_clock::now() - start).count());
        if (!recorded) {
          failure = recorded.error().debug_text();
          break;
        }
      }
    });
    const auto start = chr::steady_clock::now();
    auto month = run_backup(app.env(), std::nullopt, 12);
    backup_ms = chr::duration<double, std::milli>(chr::steady_clock::now() - start).count();
    copying = false;
    writer.join();
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
    if (!month) return state.SkipWithError(month.error().debug_text().c_str());
    const auto restore_start = chr::steady_clock::now();
    auto restored = restore_local_backup(app.env(), app.target(), std::nullopt, {});
    restore_ms = chr::duration<double, std::milli>(chr::steady_clock::now() - restore_start).count();
    if (!restored) return state.SkipWithError(restored.error().debug_text().c_str());
    if (!latencies.empty()) {
      max_latency_ms = *std::max_element(latencies.begin(), latencies.end());
      double sum = 0;
      for (double l : latencies) sum += l;
      mean_latency_ms = sum / static_cast<double>(latencies.size());
    }
    state.counters["trades_during_backup"] = static_cast<double>(latencies.size());
  }
  state.counters["backup_ms"] = backup_ms;
  state.counters["restore_ms"] = restore_ms;
  state.counters["create_txn_max_ms"] = max_latency_ms;
  state.counters["create_txn_mean_ms"] = mean_latency_ms;
}
BENCHMARK(BM_BackupAndRestoreMillionTransactions)->Iterations(1)->Unit(benchmark::kMillisecond);

void make_pairs(const fs::path& backups, int pairs, int folders) {
  for (int i = 0; i < pairs; ++i) {
    const fs::path month = backups / fmt::format("2020-{:02}", i % folders);
    fs::create_directories(month);
    const std::string stamp = fmt::format("2020{:04}_{:06}", i % folders, i);
    std::ofstream(month / ("securities_" + stamp + ".db")) << 's';
    std::ofstream(month / ("finance_" + stamp + ".db")) << 'f';
  }
}

void BM_PruneFiveHundredPairsInFortyFolders(benchmark::State& state) {
  bench::BenchEnvironment folder;
  const fs::path backups = folder.path() / "backups";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(backups);
    make_pairs(backups, 500, 40);
    state.ResumeTiming();
    auto pruned = prune_backups(backups, 12);
    if (!pruned) return state.SkipWithError(pruned.error().text().c_str());
  }
}
BENCHMARK(BM_PruneFiveHundredPairsInFortyFolders)->Unit(benchmark::kMillisecond);

void BM_ListTenThousandFilesInHundredFolders(benchmark::State& state) {
  bench::BenchEnvironment folder;
  const fs::path backups = folder.path() / "backups";
  make_pairs(backups, 5000, 100);
  for (auto _ : state) {
    auto listed = list_complete_backups(backups);
    if (!listed || listed->size() != 5000) return state.SkipWithError("listing");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListTenThousandFilesInHundredFolders)->Unit(benchmark::kMillisecond);

void BM_ReadFiveThousandEntryMultistatus(benchmark::State& state) {
  std::string xml = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
  for (int i = 0; i < 5000; ++i) {
    xml += fmt::format(
        "<D:response xmlns:lp1=\"DAV:\"><D:href>/dav/Vorlane/Vorlane_backup_2024{:04}_000000.enc</D:href><D:propstat>"
        "<D:prop><lp1:getcontentlength>{}</lp1:getcontentlength><lp1:getlastmodified>Sat, 08 Jun 2024 02:00:00 "
        "GMT</lp1:getlastmodified></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
        i, 1000 + i);
  }
  xml += "</D:multistatus>";
  for (auto _ : state) {
    auto items = parse_backup_listing(xml, "http://127.0.0.1/dav/Vorlane");
    if (!items || items->size() != 5000) return state.SkipWithError("listing");
    benchmark::DoNotOptimize(items);
  }
  state.counters["bytes"] = static_cast<double>(xml.size());
}
BENCHMARK(BM_ReadFiveThousandEntryMultistatus)->Unit(benchmark::kMillisecond);

// Resident memory of this process in KiB: now, and the peak since the last reset.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

// The peak resident memory an operation adds to the process, in MiB: the peak is reset
// (clear_refs 5) just before it, and read just after.
template <class F>
double peak_above_idle_mib(F&& operation) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long idle = status_kib("VmRSS:");
  operation();
  return static_cast<double>(status_kib("VmHWM:") - idle) / 1024.0;
}

// A benchmark's data, built on first use and shared by the benchmarks that read it.
template <class T>
T& built_once() {
  static T data;
  return data;
}

// Between the timed runs of the transfer benchmarks: what the run left on the server is
// removed and every dirty page written out, so that no run pays for the writeback of the
// one before it (the kernel throttles a writer once enough of them are pending).
void settle(benchmark::State& state, const std::vector<fs::path>& leftovers) {
  state.PauseTiming();
  for (const fs::path& p : leftovers) {
    std::error_code ec;
    fs::remove(p, ec);
  }
  ::sync();
  state.ResumeTiming();
}

// Runs a program to its end; its exit status.
int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A user whose securities database is 194 MiB of incompressible rows, a lighttpd WebDAV
// server on loopback, and one sealed upload of it already there.
struct WebdavBench {
  App app;
  std::unique_ptr<testing::WebdavServer> server;
  WebdavAccount account;
  std::string uploaded;  // the remote name of the first upload
  std::string failure;

  WebdavBench() {
    if (failure = app.open(); !failure.empty()) return;
    if (auto s = app.sql("CREATE TABLE bulk(id INTEGER PRIMARY KEY, data BLOB);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3104) "
                         "INSERT INTO bulk(data) SELECT randomblob(65536) FROM n");
        !s) {
      failure = s.error().debug_text();
      return;
    }
    server = std::make_unique<testing::WebdavServer>(testing::WebdavServer::Kind::Lighttpd,
                                                      app.ledger.env.path() / "lighttpd");
    if (!server->running()) {
      failure = "lighttpd did not start";
      return;
    }
    account = WebdavAccount{server->endpoint(), testing::WebdavServer::kUser, testing::WebdavServer::kPassword, {}};
    auto name = upload_webdav_backup(app.env(), std::nullopt, account, std::string("bench password"));
    if (!name) {
      failure = name.error().text();
      return;
    }
    uploaded = *name;
  }
  fs::path remote_file() const { return server->remote_folder() / uploaded; }
  std::string file_url(const std::string& name) const { return server->endpoint() + "Vorlane/" + name; }
  std::string credentials() const {
    return std::string(testing::WebdavServer::kUser) + ":" + testing::WebdavServer::kPassword;
  }
};

void BM_WebdavUploadSealed194MiB(benchmark::State& state) {
  WebdavBench& b = built_once<WebdavBench>();
  if (!b.failure.empty()) return state.SkipWithError(b.failure.c_str());
  double peak = 0;
  for (auto _ : state) {
    std::string failure;
    std::string uploaded;
    peak = peak_above_idle_mib([&] {
      auto name = upload_webdav_backup(b.app.env(), std::nullopt, b.account, std::string("bench password"));
      if (!name) failure = name.error().text();
      if (name) uploaded = *name;
    });
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
    settle(state, {b.server->remote_folder() / uploaded});
  }
  state.counters["peak_above_idle_mib"] = peak;
  state.counters["body_mib"] = static_cast<double>(fs::file_size(b.remote_file())) / (1024.0 * 1024.0);
}
BENCHMARK(BM_WebdavUploadSealed194MiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline: curl sending the same bytes to the same server.
void BM_WebdavUploadCurlBaseline(benchmark::State& state) {
  WebdavBench& b = built_once<WebdavBench>();
  if (!b.failure.empty()) return state.SkipWithError(b.failure.c_str());
  const fs::path copy = b.app.ledger.env.path() / "upload-baseline.bin";
  fs::copy_file(b.remote_file(), copy, fs::copy_options::overwrite_existing);
  for (auto _ : state) {
    if (run_program({"curl", "-sS", "-f", "-u", b.credentials(), "-T", copy.string(), "-o", "/dev/null",
                     b.file_url("curl-upload.bin")}) != 0) {
      return state.SkipWithError("curl -T failed");
    }
    settle(state, {b.server->remote_folder() / "curl-upload.bin"});
  }
}
BENCHMARK(BM_WebdavUploadCurlBaseline)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Download and unseal into the two image files: the part of a restore that moves the file.
void BM_WebdavFetchSealed194MiB(benchmark::State& state) {
  WebdavBench& b = built_once<WebdavBench>();
  if (!b.failure.empty()) return state.SkipWithError(b.failure.c_str());
  auto client = build_webdav_client(b.account.username, b.account.password);
  const fs::path sec = b.app.ledger.env.path() / "fetched_sec.db";
  const fs::path fin = b.app.ledger.env.path() / "fetched_fin.db";
  double peak = 0;
  for (auto _ : state) {
    std::string failure;
    peak = peak_above_idle_mib([&] {
      auto fetched = fetch_backup_images(**client, b.file_url(b.uploaded), b.account.limits, true,
                                         std::string("bench password"), sec, fin);
      if (!fetched) failure = fetched.error().text();
    });
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
    settle(state, {sec, fin});
  }
  state.counters["peak_above_idle_mib"] = peak;
  fs::remove(sec);
  fs::remove(fin);
}
BENCHMARK(BM_WebdavFetchSealed194MiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WebdavDownloadCurlBaseline(benchmark::State& state) {
  WebdavBench& b = built_once<WebdavBench>();
  if (!b.failure.empty()) return state.SkipWithError(b.failure.c_str());
  const fs::path out = b.app.ledger.env.path() / "download-baseline.bin";
  for (auto _ : state) {
    if (run_program({"curl", "-sS", "-f", "-u", b.credentials(), "-o", out.string(), b.file_url(b.uploaded)}) != 0) {
      return state.SkipWithError("curl -o failed");
    }
    settle(state, {out});
  }
  fs::remove(out);
}
BENCHMARK(BM_WebdavDownloadCurlBaseline)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole restore: fetch, checks, the safety backup, both databases replaced.
void BM_WebdavRestoreSealed194MiB(benchmark::State& state) {
  WebdavBench& b = built_once<WebdavBench>();
  if (!b.failure.empty()) return state.SkipWithError(b.failure.c_str());
  double peak = 0;
  for (auto _ : state) {
    std::string failure;
    peak = peak_above_idle_mib([&] {
      auto restored = restore_webdav_backup(b.app.env(), b.app.target(), b.account, b.uploaded,
                                            std::string("bench password"), {});
      if (!restored) failure = restored.error().text();
    });
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
    state.PauseTiming();
    const BackupEnv env = b.app.env();
    if (auto dir = resolve_user_data_dir(*env.folders, std::nullopt)) fs::remove_all(*dir / "backups");
    state.ResumeTiming();
    settle(state, {});
  }
  state.counters["peak_above_idle_mib"] = peak;
}
BENCHMARK(BM_WebdavRestoreSealed194MiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// With BM_WebdavDownloadCurlBaseline, the baseline of the restore above: the app's own
// local restore of the two images that file holds (fetched once, beforehand, and laid
// down as a local backup pair), with its checks and its copy of the smaller database.
void BM_LocalRestoreWebdavImages194MiB(benchmark::State& state) {
  WebdavBench& b = built_once<WebdavBench>();
  if (!b.failure.empty()) return state.SkipWithError(b.failure.c_str());
  const BackupEnv env = b.app.env();
  auto dir = resolve_user_data_dir(*env.folders, std::nullopt);
  if (!dir) return state.SkipWithError("no user folder");
  const fs::path month = *dir / "backups" / "bench";
  fs::create_directories(month);
  auto client = build_webdav_client(b.account.username, b.account.password);
  auto fetched = fetch_backup_images(**client, b.file_url(b.uploaded), b.account.limits, true,
                                     std::string("bench password"), month / "securities_webdav.db",
                                     month / "finance_webdav.db");
  if (!fetched) return state.SkipWithError(fetched.error().text().c_str());
  for (auto _ : state) {
    auto restored = restore_local_backup(env, b.app.target(), std::string("webdav"), {});
    if (!restored) return state.SkipWithError(restored.error().debug_text().c_str());
    settle(state, {});
  }
  fs::remove_all(*dir / "backups");
}
BENCHMARK(BM_LocalRestoreWebdavImages194MiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The read data set of the read benchmarks (read_data_set.hpp), and a local backup of it.
struct ReadDataSetBench {
  App app;
  fs::path backup_sec, backup_fin;
  std::string failure;

  ReadDataSetBench() {
    if (failure = app.open(); !failure.empty()) return;
    bench::ReadDataSet data;
    if (failure = data.fill(app.ledger.app, *app.ledger.state); !failure.empty()) return;
    auto month = run_backup(app.env(), std::nullopt, 12);
    if (!month) {
      failure = month.error().debug_text();
      return;
    }
    auto entries = list_complete_backups(month->parent_path());
    if (!entries || entries->empty()) {
      failure = "no backup";
      return;
    }
    backup_sec = entries->back().securities_file;
    backup_fin = entries->back().finance_file;
  }
};

void BM_LocalRestoreReadDataSet(benchmark::State& state) {
  ReadDataSetBench& b = built_once<ReadDataSetBench>();
  if (!b.failure.empty()) return state.SkipWithError(b.failure.c_str());
  for (auto _ : state) {
    auto restored = restore_local_backup(b.app.env(), b.app.target(), std::nullopt, {});
    if (!restored) return state.SkipWithError(restored.error().debug_text().c_str());
  }
  state.counters["backup_mb"] = static_cast<double>(fs::file_size(b.backup_sec) + fs::file_size(b.backup_fin)) / 1e6;
}
BENCHMARK(BM_LocalRestoreReadDataSet)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline: the sqlite3 shell's .restore of the same two files into the same live
// files, and the checkpoint that moves the pages from the write-ahead log into the file
// (the shell's close would do it, were it the file's last connection; the restore above
// does it with its last commit).
void BM_LocalRestoreReadDataSetSqliteCli(benchmark::State& state) {
  ReadDataSetBench& b = built_once<ReadDataSetBench>();
  if (!b.failure.empty()) return state.SkipWithError(b.failure.c_str());
  const auto target = b.app.target();
  for (auto _ : state) {
    for (const auto& [live, backup] : {std::pair{target.securities.path(), b.backup_sec},
                                       std::pair{target.finance.path(), b.backup_fin}}) {
      if (run_program({"sqlite3", live.string(), ".restore '" + backup.string() + "'", "PRAGMA wal_checkpoint"}) != 0) {
        return state.SkipWithError("sqlite3 .restore failed");
      }
    }
  }
}
BENCHMARK(BM_LocalRestoreReadDataSetSqliteCli)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
