/*
 * Checks that an account's compounded daily return and the returns of stock indices are laid side
 * by side over the same dates, with a local replay server standing in for the quote service. The
 * fixture fills daily_pnl; a test then prepares the server's answers, runs the command and reads
 * both the reply and the requests the server recorded. One server serves the whole suite, so its
 * answers and recorded requests are reset before each test and, where a count depends on it,
 * between the steps of a test. All of it is compiled only when VORLANE_HAVE_LOOPBACK_HTTPLIB is
 * defined.
 */
#include <gtest/gtest.h>

#include <set>

#include "services/benchmarks/benchmark_comparison.hpp"
#include "services/ledger/cycles.hpp"
#include "services/cycle_views/cycle_views_fixture.hpp"
#include "services/cycle_views/kline_replay_server.hpp"

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

namespace vorlane {
namespace {

using Server = testing::KlineReplayServer;

class BenchmarkComparisonTest : public testing::CycleViewsTest {
 protected:
  // Runs once before the first test of the suite; the tests reach the server through the static
  // pointer, as this hook has no fixture object to store it in.
  static void SetUpTestSuite() { server = new Server(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    CycleViewsTest::SetUp();
    server->reset();
    account = platform();
    // The first day's own rate is the base and is not applied.
    const std::pair<const char*, const char*> days[] = {
        {"2024-03-01", "0.05"}, {"2024-03-04", "0.01"}, {"2024-03-05", "0.01"}, {"2024-03-06", "0"}};
    for (const auto& [day, rate] : days) {
      // Assets and profits are the same on every day, so a return that changes from day to day can
      // only come from the rate column.
      run(fmt::format("INSERT INTO daily_pnl (date, platform_id, total_asset, daily_profit, total_profit, "
                      "daily_return_rate) VALUES ('{}', {}, '1000', '0', '0', '{}')",
                      day, account, rate));
    }
  }
  // The codes are pasted in as raw JSON, so a caller passes a whole array literal; the doubled
  // braces are fmt's escape for single ones.
  std::string query(const std::string& codes) {
    return fmt::format(R"({{"query":{{"platformId":{},"benchmarkCodes":{}}}}})", account, codes);
  }

  static Server* server;
  std::int64_t account = 0;
};
Server* BenchmarkComparisonTest::server = nullptr;

// In a bar the third value is the close, which is what the returns are built from. An index's
// first close in the range is its base, and a date without a bar keeps the return of the date
// before.
TEST_F(BenchmarkComparisonTest, AccountChainAndIndicesCarryTheirLastClose) {
  testing::KlineAddress address(server->base_url());
  // No bar on 03-01 (before the first) and on 03-05 (a holiday): the return stays.
  server->answer("sh000001", Server::day_reply("sh000001", {{"2024-03-04", "1", "100", "1", "1", "5"},
                                                            {"2024-03-06", "1", "110", "1", "1", "5"}}));
  // The later bar of a repeated date wins.
  server->answer("sz399001", Server::day_reply("sz399001", {{"2024-03-01", "1", "200", "1", "1", "5"},
                                                            {"2024-03-04", "1", "190", "1", "1", "5"},
                                                            {"2024-03-04", "1", "210", "1", "1", "5"}}));
  // The list holds one code twice and one in capitals, to show what is kept per entry and what is
  // kept per code.
  Json reply = ok("get_cumulative_return_vs_benchmarks", query(R"(["sh000001","sz399001","sh000001","SZ399001"])"));
  // 1.01 x 1.01 x 1 - 1 = 0.0201; with the first day's 0.05 applied as well it would be higher.
  EXPECT_EQ(reply["accountTotalReturn"], "0.0201");
  const Json& benchmarks = reply["benchmarks"];
  ASSERT_EQ(benchmarks.size(), 3u);  // the capital code has no bars: left out
  // 110 / 100 - 1 = 0.1, and alpha is the account's return less the index's: 0.0201 - 0.1 =
  // -0.0799.
  EXPECT_EQ(benchmarks[0], Json::parse(R"({"code":"sh000001","name":"上证指数","totalReturn":"0.1","alpha":"-0.0799"})"));
  EXPECT_EQ(benchmarks[1]["name"], "深证成指");
  // 210 / 200 - 1 = 0.05, carried to the end as there is no later bar; the first of the two
  // 2024-03-04 bars would have given -0.05.
  EXPECT_EQ(benchmarks[1]["totalReturn"], "0.05");
  EXPECT_EQ(benchmarks[2]["code"], "sh000001");  // twice in the list, twice here

  const Json& series = reply["series"];
  ASSERT_EQ(series.size(), 4u);
  const char* account_returns[] = {"0", "0.01", "0.0201", "0.0201"};
  // 2024-03-04 is the first bar and so the base, which gives 0; 2024-03-05 carries that 0, and
  // 2024-03-06 reaches 110 against 100.
  const char* sh_returns[] = {"0", "0", "0", "0.1"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(series[i]["accountReturn"], account_returns[i]) << i;
    // The returns of a date are keyed by code, so the repeated code folds into one key here, while
    // the summaries above keep both entries.
    EXPECT_EQ(series[i]["benchmarkReturns"].size(), 2u) << i;  // each code once
    EXPECT_EQ(series[i]["benchmarkReturns"]["sh000001"], sh_returns[i]) << i;
  }
  EXPECT_EQ(series[1]["benchmarkReturns"]["sz399001"], "0.05");

  // Asked together, they arrive in any order.
  std::multiset<std::string> params;
  // A multiset ignores the order but still counts repeats, so it also shows that the code listed
  // twice is fetched twice.
  for (const auto& r : server->requests()) params.insert(r.param);
  EXPECT_EQ(params, (std::multiset<std::string>{"sh000001,day,2024-03-01,2024-03-06,640",
                                                "sh000001,day,2024-03-01,2024-03-06,640",
                                                "sz399001,day,2024-03-01,2024-03-06,640",
                                                "SZ399001,day,2024-03-01,2024-03-06,640"}));  // fetched as written
}

// Each kind of bad answer drops only its own index: an error code, a first close of 0 that cannot
// serve as a base, a body that is not JSON, and a request that outlasts its time limit.
TEST_F(BenchmarkComparisonTest, FailingIndicesAreLeftOutAndTheRestAnswers) {
  testing::KlineAddress address(server->base_url());
  server->answer("sh000001", R"(kline_day={"code":1,"msg":"bad"};)");
  server->answer("sh000300", Server::day_reply("sh000300", {{"2024-03-01", "1", "0", "1", "1", "5"},
                                                            {"2024-03-04", "1", "5", "1", "1", "5"}}));
  server->answer("sz399006", "<html>not json</html>");
  server->answer("sh000905", Server::day_reply("sh000905", {{"2024-03-06", "1", "50", "1", "1", "5"}}));
  Json reply = ok("get_cumulative_return_vs_benchmarks", fmt::format(R"({{"query":{{"platformId":{}}}}})", account));
  ASSERT_EQ(reply["benchmarks"].size(), 1u);  // the defaults, only the last answering
  EXPECT_EQ(reply["benchmarks"][0]["code"], "sh000905");
  EXPECT_EQ(reply["benchmarks"][0]["name"], "中证500");
  // The only bar is on 2024-03-06, so the first date shows 0; the indices left out have no key
  // here either.
  EXPECT_EQ(reply["series"][0]["benchmarkReturns"], Json::parse(R"({"sh000905":"0"})"));
  // One request for each default code: a failed one is not asked again.
  EXPECT_EQ(server->requests().size(), 4u);

  // A code holding "&" stays one query value.
  server->reset();
  Json odd = ok("get_cumulative_return_vs_benchmarks", query(R"(["sh000001&x=1"])"));
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].param, "sh000001&x=1,day,2024-03-01,2024-03-06,640");
  // An unescaped "&" would split the code and raise the count to 3.
  EXPECT_EQ(server->requests()[0].param_count, 2u);
  EXPECT_EQ(odd["benchmarks"], Json::array());

  // An index that accepts and never answers in time costs only itself.
  server->reset();
  server->answer("sh000001", Server::day_reply("sh000001", {{"2024-03-01", "1", "9", "1", "1", "5"}}),
                 std::chrono::milliseconds(1500));
  server->answer("sh000300", Server::day_reply("sh000300", {{"2024-03-01", "1", "9", "1", "1", "5"}}));
  BenchmarkCompareQuery q;
  q.platform_id = account;
  q.benchmark_codes = std::vector<std::string>{"sh000001", "sh000300"};
  // Called directly rather than through the command, so that the time limit can be set to 300 ms,
  // well under the 1500 ms delay of the first index.
  auto stalled = cumulative_return_vs_benchmarks(db(), q, kline_index_fetch(server->base_url(), std::chrono::milliseconds(300)));
  ASSERT_TRUE(stalled);
  ASSERT_EQ(stalled->benchmarks.size(), 1u);
  EXPECT_EQ(stalled->benchmarks[0].code, "sh000300");

  // The indices are asked together, not one after another: a slow service costs the
  // command one answer's wait, not one for each index. Here the four defaults are all
  // in flight at once, and the summaries keep the list's order.
  server->reset();
  for (const auto code : kDefaultBenchmarkCodes) {
    server->answer(std::string(code), Server::day_reply(std::string(code), {{"2024-03-01", "1", "9", "1", "1", "5"}}),
                   std::chrono::milliseconds(800));
  }
  // Without a list the four default codes are used; an empty list would ask for none.
  q.benchmark_codes.reset();
  // No time limit is given, so the default one applies; it has to be longer than the 800 ms delay
  // or the indices would be dropped.
  auto together = cumulative_return_vs_benchmarks(db(), q, kline_index_fetch(server->base_url()));
  ASSERT_TRUE(together);
  ASSERT_EQ(together->benchmarks.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(together->benchmarks[i].code, kDefaultBenchmarkCodes[i]);
  // Counting the requests open at the same moment proves they overlap without measuring elapsed
  // time, which would depend on the machine.
  EXPECT_GE(server->most_in_flight(), 4u);
}

// A series since 2021-06-01 against a service that answers the latest 640 bars of a
// request: the index is asked in pieces, so its return runs from the series' first day.
TEST_F(BenchmarkComparisonTest, ASeriesLongerThanOneAnswerIsComparedFromItsFirstDay) {
  testing::KlineAddress address(server->base_url());
  // This row joins the four of the fixture and moves the first day of the series back to
  // 2021-06-01; its rate of 0 adds nothing.
  run(fmt::format("INSERT INTO daily_pnl (date, platform_id, total_asset, daily_profit, total_profit, "
                  "daily_return_rate) VALUES ('2021-06-01', {}, '1000', '0', '0', '0')",
                  account));
  std::vector<std::pair<std::string, std::string>> closes;
  for (auto d = std::chrono::local_days(std::chrono::year{2021} / 6 / 1);
       d <= std::chrono::local_days(std::chrono::year{2024} / 3 / 6); d += std::chrono::days(1)) {
    // Monday to Friday only, which makes 722 bars, more than one answer of 640 can hold. Only the
    // very first close is 100, so the base shows which bar was reached.
    if (std::chrono::weekday(d).iso_encoding() <= 5) closes.emplace_back(day_text(d), closes.empty() ? "100" : "110");
  }
  server->serve_bars("sh000001", closes);
  Json reply = ok("get_cumulative_return_vs_benchmarks", query(R"(["sh000001"])"));
  ASSERT_EQ(reply["benchmarks"].size(), 1u);
  // 110 / 100 - 1 = 0.1. Had only the latest 640 bars been used, the base would be 110 and the
  // return 0.
  EXPECT_EQ(reply["benchmarks"][0]["totalReturn"], "0.1");
  EXPECT_GE(server->requests().size(), 2u);
}

TEST_F(BenchmarkComparisonTest, EmptyListsEmptySeriesAndBadDates) {
  testing::KlineAddress address(server->base_url());
  // An explicit empty list is not the same as a missing one: no defaults step in, and the dates
  // still come back, each with an empty object.
  Json none = ok("get_cumulative_return_vs_benchmarks", query("[]"));
  EXPECT_EQ(none["benchmarks"], Json::array());
  EXPECT_EQ(none["series"][2]["benchmarkReturns"], Json::object());
  EXPECT_TRUE(server->requests().empty());

  // The range starts after the last stored day. No list is given, yet with no dates to compare the
  // default indices are not fetched.
  Reply empty = call("get_cumulative_return_vs_benchmarks", R"({"query":{"startDate":"2025-01-01"}})");
  EXPECT_EQ(empty.json, R"({"accountTotalReturn":"0","benchmarks":[],"series":[]})");
  EXPECT_TRUE(server->requests().empty());

  // One date: every return 0 against the index's bar on it.
  server->answer("sh000001", Server::day_reply("sh000001", {{"2024-03-01", "1", "9", "1", "1", "5"}}));
  Json one = ok("get_cumulative_return_vs_benchmarks",
                R"({"query":{"startDate":"2024-03-01","endDate":"2024-03-01","benchmarkCodes":["sh000001"]}})");
  EXPECT_EQ(one["accountTotalReturn"], "0");
  EXPECT_EQ(one["benchmarks"][0]["alpha"], "0");
  EXPECT_EQ(one["series"].size(), 1u);

  // An empty date is an error, not a missing bound.
  for (const char* bad : {R"({"query":{"startDate":"2024/03/01"}})", R"({"query":{"startDate":"x","endDate":""}})",
                          R"({"query":{"endDate":""}})"}) {
    Reply r = call("get_cumulative_return_vs_benchmarks", bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(Json::parse(r.json)["code"], "DATE_PARSE_ERROR") << bad;
  }
  // With both dates bad, the start date is the one reported.
  EXPECT_EQ(Json::parse(call("get_cumulative_return_vs_benchmarks", R"({"query":{"startDate":"x","endDate":""}})").json)
                ["detail"],
            "时间解析失败: x");
  EXPECT_FALSE(call("get_cumulative_return_vs_benchmarks", R"({"query":{"benchmarkCodes":[1]}})").ok);
  EXPECT_FALSE(call("get_cumulative_return_vs_benchmarks", R"({"query":{"platformId":1.5}})").ok);
}

}  // namespace
}  // namespace vorlane

#endif  // VORLANE_HAVE_LOOPBACK_HTTPLIB
