/*
 * Exercises the securities sync against a loopback server and a real database, checking the
 * returned summary, the progress events and the stored rows. Some tests run the whole sync, while
 * others call the snapshot download or the list write alone to pin one stage's rules. A test
 * serves its bodies first, then points the run's addresses at them, then calls the stage. The
 * fixture's run is shared state: replacing its client, event sink, deadline or sleep changes what
 * the next call does. The failure tests also check that a refused or interrupted write leaves no
 * trace in the table.
 */
#include "services/security_sync/sync.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "services/security_sync/snapshot.hpp"
#include "services/security_sync/sync_fixture.hpp"

namespace vorlane {
namespace {

using testing::gzip_text;
using testing::query_i64;
using testing::query_rows;
using testing::query_text;
using testing::to_gbk;
using Events = std::vector<std::pair<int, std::string>>;

// The full sync takes this function itself and the list write takes its result, hence `defaults`
// in some calls and `defaults()` in others.
SystemSettings defaults() { return default_system_settings(); }

// A snapshot of `count` stocks 600000, 600001, ... as the published JSON array.
std::string snapshot_json(int count, int first = 600000) {
  // Codes count up from `first`, so 3000 rows run from 600000 to 602999. The null industry and the
  // additional "x" key are there to show that the reader accepts both.
  std::string json = "[";
  for (int i = 0; i < count; ++i) {
    if (i) json += ",";
    json += fmt::format(R"({{"code":"{}","name":"证券{}","market":"SH","secType":"STOCK","industry":null,"x":1}})",
                        first + i, i);
  }
  return json + "]";
}

// The route owns its copy of the body, so the caller's string may go away before the request
// comes. The content type is the same for gzip and plain bodies and so gives no hint of the
// format.
void serve(testing::ReplayServer& server, const std::string& path, std::string body, int status = 200) {
  server.route(path, [body = std::move(body), status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/octet-stream");
  });
}

// The write events of a run over `fetched` rows, none skipped.
Events write_events(std::uint64_t fetched) {
  Events out;
  for (std::uint64_t done = 1; done <= fetched; ++done) {
    // An event falls on every 200th row and on the last one; the two conditions meet when the
    // count is a multiple of 200, so 3000 rows give 15 events, not 16.
    if (done % 200 == 0 || done == fetched) {
      // Writing covers the range from 60 up. For 200 of 3000 rows, 200/3000 x 40 is 2.67, rounded
      // to 3, which gives 63. The last row would give 100 and is capped at 99, leaving 100 to the
      // closing event.
      const int pct = std::min(60 + static_cast<int>(std::round(double(done) / double(fetched) * 40.0)), 99);
      out.emplace_back(pct, fmt::format("证券信息同步处理中：{}/{}", done, fetched));
    }
  }
  return out;
}

class SecuritySyncTest : public testing::SyncTest {};

TEST_F(SecuritySyncTest, AFullSnapshotIsTakenAloneAndARepeatedCodeIsWrittenOnceTheLaterWinning) {
  // 3000 distinct codes plus a repeat of 600005 (padded with blanks) carrying another name.
  std::string json = snapshot_json(3000);
  // The closing bracket becomes a comma so that one more element can be appended.
  json.back() = ',';
  json += R"({"code":" 600005 ","name":"后来者","market":"SH","secType":"STOCK"}])";
  serve(server(), "/data/securities_latest.json.gz", gzip_text(json));
  run.addresses.securities_snapshot_url = server().url("/data/securities_latest.json.gz");

  auto summary = sync_securities_list(run, db(), defaults);
  ASSERT_TRUE(summary) << summary.error().text();
  // The fields are fetched, inserted, updated, unchanged and skipped. Fetched counts the list
  // after merging: 3001 items arrive, the padded code trims to 600005, and 3000 remain.
  EXPECT_EQ(*summary, (SyncSummary{3000, 3000, 0, 0, 0}));
  Events expected = {{0, "开始更新证券信息"},
                     {5, "正在获取最新证券快照..."},
                     {55, "已从官网极速获取最新证券快照，共 3001 条"},
                     {60, "数据汇总完成，共 3000 条记录"},
                     {61, "健康校验通过：历史 0 条，本次 3000 条（阈值 80%）"}};
  for (auto& e : write_events(3000)) expected.push_back(e);
  expected.emplace_back(100, "更新完成：新增 3000 条，更新 0 条，未变更 0 条，跳过 0 条");
  // Checked before the second run, because the sink keeps adding to the same list.
  EXPECT_EQ(progress(), expected);
  EXPECT_EQ(query_text(db(), "SELECT name FROM securities WHERE code = '600005'"), "后来者");
  EXPECT_EQ(query_i64(db(), "SELECT COUNT(DISTINCT updated_at) FROM securities"), 1);
  // The fixed clock stands at 02:00 UTC; the column holds the UTC+8 time.
  EXPECT_EQ(query_text(db(), "SELECT updated_at FROM securities LIMIT 1"), "2024-06-08 10:00:00");

  // The same snapshot again: every row unchanged, nothing written.
  auto again = sync_securities_list(run, db(), defaults);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (SyncSummary{3000, 0, 0, 3000, 0}));
}

TEST_F(SecuritySyncTest, SnapshotLocationsFailOverAndAreSniffedOrRefused) {
  const std::string good = snapshot_json(3000);
  struct Case {
    const char* what;
    std::string primary_path, primary_body, mirror_path, mirror_body;
    int primary_status;
    // True means the 3000-row list arrives from either location. False means the primary was
    // refused and the mirror's empty array was taken, so a size of 0 proves the move to the
    // mirror.
    bool taken;
  };
  // 70 MiB of blanks inflate from a small body: past the cap, so the location is refused.
  const std::string bomb = gzip_text(std::string(70u << 20, ' '));
  const Case cases[] = {
      {"gzip sniffed from 1F 8B without .gz", "/p", "x", "/m", gzip_text(good), 404, true},
      {"plain JSON from a URL without .gz", "/p", good, "/m", "", 200, true},
      {"a .gz URL must inflate", "/p.gz", good, "/m.gz", gzip_text(good), 200, true},
      {"a gzip bomb is refused", "/p.gz", bomb, "/m", "[]", 200, false},
      {"not UTF-8", "/p", "[\xff]", "/m", "[]", 200, false},
  };
  for (const auto& c : cases) {
    // Without this, routes of the previous case would still answer under paths this case does not
    // set.
    server().clear();
    serve(server(), c.primary_path, c.primary_body, c.primary_status);
    serve(server(), c.mirror_path, c.mirror_body);
    run.addresses.securities_snapshot_url = server().url(c.primary_path);
    run.addresses.securities_snapshot_mirror_url = server().url(c.mirror_path);
    auto items = download_securities_snapshot(run);
    ASSERT_TRUE(items) << c.what << ": " << items.error().text();
    EXPECT_EQ(items->size(), c.taken ? 3000u : 0u) << c.what;
  }

  // A 404 primary and a mirror that is not JSON: the 404 is what the failure names.
  server().clear();
  serve(server(), "/p", "gone", 404);
  // The mirror answers 200 here, so its failure lies in the body, not in the status.
  serve(server(), "/m", "<html>");
  run.addresses.securities_snapshot_url = server().url("/p");
  run.addresses.securities_snapshot_mirror_url = server().url("/m");
  auto failed = download_securities_snapshot(run);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "参数错误: 官网快照暂不可用: HTTP 404 Not Found");
}

TEST_F(SecuritySyncTest, AStalledOrTricklingSnapshotEndsAtTheRequestLimit) {
  HttpClientOptions quick = sync_http_options();
  // Shorter than the 1500 ms either route needs to finish its answer.
  quick.timeout = std::chrono::milliseconds(800);
  HttpClient client(quick);
  run.http = &client;
  server().route("/stall", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("[]", "application/json");
  });
  // A byte arrives about every 100 ms, so a limit on the gap between reads would not trip. Only a
  // limit on the whole request ends this one before its 1.5 seconds are over.
  server().route("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 15; ++i) {
        // A failed write means the client has gone, so the loop stops early.
        if (!sink.write(" ", 1)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      sink.write("[]", 2);
      sink.done();
      return true;
    });
  });
  for (const char* path : {"/stall", "/trickle"}) {
    run.addresses.securities_snapshot_url = server().url(path);
    const auto start = std::chrono::steady_clock::now();
    auto items = download_securities_snapshot(run);
    EXPECT_FALSE(items) << path;
    // The bound lies between the 800 ms limit and the 1500 ms a full answer takes, so passing it
    // shows that the request was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400)) << path;
  }
}

// One stored row per code, for the write rules.
void store(const DbPool& pool, const std::string& values) {
  // ASSERT_TRUE returns from this helper only; the calling test goes on after a failed insert.
  ASSERT_TRUE(testing::exec(pool,
                            "INSERT INTO securities (code, name, api_code, pinyin_abbr, pinyin_full, industry, market, "
                            "sec_type) VALUES " +
                                values));
}

TEST_F(SecuritySyncTest, WriteRulesKeepSpellingsTrimAndFillTheDerivedColumns) {
  store(db(),
        "('600000', '浦发银行', 'sh600000', 'P F-YH', NULL, NULL, 'SH', 'STOCK'),"   // spellings kept, normalised
        "('000001', '平安银行', 'sz000001', 'payh', 'pinganyinhang', '', 'SZ', 'STOCK'),"  // '' equals absent
        "('510300', '沪深300ETF', 'sh510300', 'hs300etf', 'hushen300etf', '指数', 'SH', 'FUND'),"
        "('999999', '旧名', NULL, NULL, NULL, NULL, 'SH', 'STOCK')");
  const std::vector<SecurityCandidate> list = {
      {" 600000 ", "浦发银行新 ", std::nullopt, SecurityType::Stock, Market::SH},
      {"000001", "平安银行", std::nullopt, SecurityType::Stock, Market::SZ},
      {"510300", "沪深300ETF", "指数", SecurityType::Fund, Market::SH},
      {"00700", "腾讯控股", "C 制造业", SecurityType::Stock, Market::HK},
      {"AAPL", "Apple", "-", SecurityType::Stock, Market::US},
      {"", "无代码", std::nullopt, SecurityType::Stock, Market::SH},
      {"600001", " ", std::nullopt, SecurityType::Stock, Market::SH},
  };
  auto summary = write_securities_list(run, db(), list, defaults());
  ASSERT_TRUE(summary) << summary.error().text();
  // Skipped are the row without a code and the one whose name is blank. Inserted are 00700 and
  // AAPL, updated are 600000 and 510300, and 000001 is unchanged because its stored '' counts as
  // no industry.
  EXPECT_EQ(*summary, (SyncSummary{7, 2, 2, 1, 2}));
  // For 600000 the stored short spelling survives as pfyh although the name gained a character,
  // while the missing full spelling is built from the new name. A fund's industry becomes 基金, the
  // leading "C " is dropped, and "-" is stored as NULL. 999999 is absent from the list and stays
  // as it was.
  EXPECT_EQ(query_rows(db(), "SELECT code, api_code, name, pinyin_abbr, pinyin_full, market, sec_type, industry FROM "
                             "securities ORDER BY code"),
            (std::vector<std::string>{
                "000001|sz000001|平安银行|payh|pinganyinhang|SZ|STOCK|",
                "00700|hk00700|腾讯控股|txkg|tengxunkonggu|HK|STOCK|制造业",
                "510300|sh510300|沪深300ETF|hs300etf|hushen300etf|SH|FUND|基金",
                "600000|sh600000|浦发银行新|pfyh|pufayinhangxin|SH|STOCK|NULL",
                "999999|NULL|旧名|NULL|NULL|SH|STOCK|NULL",
                "AAPL|AAPL|Apple|apple|apple|US|STOCK|NULL",
            }));
  // The skipped rows are not processed, so the last write event is 5/7; the 100 % event still comes.
  const auto events = progress();
  // Five processed rows reach neither 200 nor 7, so the health event comes directly before the
  // closing one.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], (std::pair<int, std::string>{61, "健康校验通过：历史 4 条，本次 7 条（阈值 80%）"}));
  EXPECT_EQ(events.back(), (std::pair<int, std::string>{100, "更新完成：新增 2 条，更新 2 条，未变更 1 条，跳过 2 条"}));
}

TEST_F(SecuritySyncTest, TheHealthCheckRefusesAListThatWouldShrinkTheTable) {
  struct Case {
    int stored, fetched;
    const char* refusal;  // nullptr: passes
  };
  // The 80 % rule starts at 1000 stored rows: 999 may be followed by a single row, 800 of 1000 is
  // exactly enough, and 799 is 79.90 % and refused. An empty list is refused even over an empty
  // table.
  const Case cases[] = {
      {999, 1, nullptr},
      {1000, 800, nullptr},
      {1000, 799, "获取结果低于健康阈值，已拒绝写入：历史 1000 条，本次 799 条，比例 79.90%（阈值 80.00%）"},
      {0, 0, "获取结果为空，已拦截本次覆盖写入"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(testing::exec(db(), "DELETE FROM securities"));
    std::vector<SecurityCandidate> stored;
    for (int i = 0; i < c.stored; ++i) stored.push_back({std::to_string(100000 + i), "旧", {}, SecurityType::Stock, Market::SH});
    // An empty list would itself be refused, so the case with no stored rows skips the seeding.
    if (!stored.empty()) {
      ASSERT_TRUE(write_securities_list(run, db(), stored, defaults()));
    }
    std::vector<SecurityCandidate> list(stored.begin(), stored.begin() + std::min(c.fetched, c.stored));
    // The single row carries a code that is not stored, so this case passes on an insert.
    if (c.stored == 999) list = {{"200000", "新", {}, SecurityType::Stock, Market::SH}};
    // A new name makes each row a real change, so a refused write that still touched the table
    // would show up in the count below.
    for (auto& s : list) s.name = "新名";
    auto written = write_securities_list(run, db(), list, defaults());
    if (c.refusal == nullptr) {
      EXPECT_TRUE(written) << c.stored << "/" << c.fetched;
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), AppError::invalid_argument(c.refusal));
      EXPECT_EQ(query_i64(db(), "SELECT COUNT(*) FROM securities WHERE name = '新名'"), 0);
    }
  }
}

// Accepts the first `ok` events, then refuses every further one.
class FailingAfter final : public EventSink {
 public:
  explicit FailingAfter(int ok) : ok_(ok) {}
  std::expected<void, std::string> emit(std::string_view, std::string) override {
    // The counter drops on each call, so FailingAfter(2) passes calls one and two and refuses from
    // the third on.
    if (ok_-- > 0) return {};
    return std::unexpected(std::string("window gone"));
  }

 private:
  int ok_;
};

TEST_F(SecuritySyncTest, AFailedProgressEventMidWriteRollsTheWholeWriteBack) {
  std::vector<SecurityCandidate> list;
  for (int i = 0; i < 450; ++i) list.push_back({std::to_string(300000 + i), "名", {}, SecurityType::Stock, Market::SZ});
  FailingAfter sink(2);  // the health event and the 200-row event pass, the 400-row event fails
  run.events = &sink;
  auto written = write_securities_list(run, db(), list, defaults());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), AppError::invalid_argument("window gone"));
  // The first 200 rows had already been reported when the 400-row event failed, yet none remain:
  // all rows share one transaction.
  EXPECT_EQ(query_i64(db(), "SELECT COUNT(*) FROM securities"), 0);
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// Every source holds its answer back: the run gives up when its budget is spent, with a
// failure that says so, and writes nothing.
TEST_F(SecuritySyncTest, ARunWhoseSourcesAllStallEndsWhenItsBudgetIsSpent) {
  testing::LoopbackServer stalled;
  stalled.http().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    // Recorded before it is held, so requests that never got an answer in time still appear in
    // seen().
    stalled.record(req);
    stalled.hold();
    res.set_content("[]", "application/json");
  });
  stalled.start();
  // All sources lead to the same stalled server, so falling back from one to another cannot rescue
  // the run.
  for (std::string* base : {&run.addresses.sse_query_base, &run.addresses.szse_report_base,
                            &run.addresses.quote_portal_base, &run.addresses.company_overview_base}) {
    *base = stalled.base_url();
  }
  run.addresses.securities_snapshot_url = stalled.base_url() + "/data/securities_latest.json.gz";
  run.addresses.securities_snapshot_mirror_url = stalled.base_url() + "/mirror/securities_latest.json.gz";
  run.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  run.sleep = {};  // real waits, cut at the deadline
  auto summary = sync_securities_list(run, db(), defaults);
  // Released only after the run has returned, so no answer can reach it, and before the first
  // ASSERT, which could leave the test with handlers still held.
  stalled.release();
  ASSERT_FALSE(summary);
  EXPECT_NE(summary.error().text().find(kSyncOutOfTime), std::string::npos) << summary.error().text();
  EXPECT_EQ(testing::query_rows(db(), "SELECT count(*) FROM securities"), std::vector<std::string>{"0"});
  // The mirror was never asked: the primary's request already used up the budget.
  for (const auto& seen : stalled.seen()) EXPECT_EQ(seen.target.find("/mirror/"), std::string::npos) << seen.target;
}

}  // namespace
}  // namespace vorlane
