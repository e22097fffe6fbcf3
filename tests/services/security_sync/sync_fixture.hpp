// One loopback server per suite that replays the list services, with routes each test
// sets, a migrated securities.db per test, and a run whose waits are recorded instead of
// slept.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "db/storage_test_support.hpp"
#include "services/net/loopback_server.hpp"
#include "services/security_sync/sync_run.hpp"
#include "support/recording_sink.hpp"

namespace vorlane::testing {

using Route = std::function<void(const httplib::Request&, httplib::Response&)>;

// One catch-all GET handler looks up the path at the moment of the request, so tests can add,
// replace or clear routes while the server keeps running. Matching is on the exact path, and a
// path with no route answers 404.
class ReplayServer {
 public:
  ReplayServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      // The route is copied under the lock and called after the lock is released. A handler that
      // sleeps therefore holds up neither route() and clear() nor other requests, and clearing the
      // map cannot destroy a function that is still running.
      Route route;
      {
        std::lock_guard lock(mutex_);
        if (auto it = routes_.find(req.path); it != routes_.end()) route = it->second;
      }
      if (route) {
        route(req, res);
      } else {
        res.status = 404;
      }
    };
    server_.http().Get(".*", handler);
    server_.start();
  }
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    routes_.clear();
  }
  std::string url(const std::string& path) const { return server_.base_url() + path; }
  std::string base() const { return server_.base_url(); }
  LoopbackServer& server() { return server_; }

 private:
  LoopbackServer server_;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
};

inline std::string to_gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string in = utf8;
  // GBK needs at most two bytes for a character and UTF-8 at least one, so twice the input length
  // is enough room. iconv lowers room by what it writes, which is how the final resize finds the
  // real length.
  std::string out(in.size() * 2 + 16, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t left = in.size();
  std::size_t room = out.size();
  iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  out.resize(out.size() - room);
  return out;
}

inline std::string gzip_text(std::string_view text) {
  auto bytes = gzip_bytes(text);
  return std::string(bytes.begin(), bytes.end());
}

class SyncTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ReplayServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    // The server is shared by the whole suite, so routes left by the previous test have to go
    // first.
    server_->clear();
    auto opened = DbPool::open(dir.path() / "securities.db");
    ASSERT_TRUE(opened);
    pool_ = *opened;
    ASSERT_TRUE(migrate_securities_db(db(), clock, empty_seed.source()));
    // Tests compare row counts and the stored history, so the table must start with no rows
    // whatever the migration put there.
    ASSERT_TRUE(exec(db(), "DELETE FROM securities"));
    run.events = &events;
    run.clock = &clock;
    run.http = &http;
    // The snapshot addresses are not set here; a test that uses them sets them itself.
    run.addresses.sse_query_base = server_->base();
    run.addresses.szse_report_base = server_->base();
    run.addresses.quote_portal_base = server_->base();
    run.addresses.company_overview_base = server_->base();
    run.sleep = [this](std::chrono::milliseconds ms) {
      std::lock_guard lock(sleeps_mutex);
      sleeps.push_back(ms.count());
    };
  }

  // (percent, message) of every task_progress event, in order.
  std::vector<std::pair<int, std::string>> progress() const {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& [name, payload] : events.events()) {
      const Json p = Json::parse(payload);
      EXPECT_EQ(name, "task_progress");
      EXPECT_EQ(p["task"], "update_securities");
      out.emplace_back(p["percent"].get<int>(), p["message"].get<std::string>());
    }
    return out;
  }

  static ReplayServer& server() { return *server_; }

  // Members are destroyed in reverse order, so the run and the pool go before the client, sink,
  // clock and directory they depend on.
  TempDir dir;
  SmallSeed empty_seed{"[]"};
  // 2024-06-08 10:00:00 at UTC+8.
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2024} / 6 / 8) + std::chrono::hours(2)};
  RecordingEventSink events;
  HttpClient http{sync_http_options()};
  std::optional<DbPool> pool_;
  // Valid only once SetUp has opened the pool.
  const DbPool& db() const { return *pool_; }
  SyncRun run;
  std::mutex sleeps_mutex;
  std::vector<long> sleeps;

 private:
  static inline std::unique_ptr<ReplayServer> server_;
};

}  // namespace vorlane::testing
