// Backups: a local backup and restore of a securities database with 1M transactions
// (and the latency of create_transaction beside the backup), pruning 500 pairs in 40
// month folders, listing 10,000 files in 100 folders, reading a 5,000-entry
// multistatus, and a 200 MB upload to and restore from a loopback lighttpd.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ledger_bench_support.hpp"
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

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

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

void BM_WebdavUploadAndRestoreTwoHundredMegabytes(benchmark::State& state) {
  App app;
  if (auto failed = app.open(); !failed.empty()) return state.SkipWithError(failed.c_str());
  // 200 MB of incompressible rows in a table of the live database.
  if (auto s = app.sql("CREATE TABLE bulk(id INTEGER PRIMARY KEY, data BLOB);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3200) "
                       "INSERT INTO bulk(data) SELECT randomblob(65536) FROM n");
      !s) {
    return state.SkipWithError(s.error().debug_text().c_str());
  }
  const fs::path server_dir = app.ledger.env.path() / "lighttpd";
  testing::WebdavServer server(testing::WebdavServer::Kind::Lighttpd, server_dir);
  if (!server.running()) return state.SkipWithError("lighttpd did not start");
  const WebdavAccount account{server.endpoint(), testing::WebdavServer::kUser, testing::WebdavServer::kPassword, {}};
  double upload_ms = 0, restore_ms = 0;
  for (auto _ : state) {
    auto start = chr::steady_clock::now();
    auto name = upload_webdav_backup(app.env(), std::nullopt, account, std::string("bench password"));
    upload_ms = chr::duration<double, std::milli>(chr::steady_clock::now() - start).count();
    if (!name) return state.SkipWithError(name.error().text().c_str());
    start = chr::steady_clock::now();
    auto restored = restore_webdav_backup(app.env(), app.target(), account, *name, std::string("bench password"), {});
    restore_ms = chr::duration<double, std::milli>(chr::steady_clock::now() - start).count();
    if (!restored) return state.SkipWithError(restored.error().text().c_str());
  }
  state.counters["upload_ms"] = upload_ms;
  state.counters["restore_ms"] = restore_ms;
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_WebdavUploadAndRestoreTwoHundredMegabytes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
