/*
 * Runs the headless runner as a process of its own, feeds it request lines and checks the exit
 * code, the reply lines and the ledger it leaves behind. Each run_invoke call is one whole run, so
 * a test that builds on an earlier run passes the same folder again. Events and replies share the
 * output, which is why event lines are dropped before replies are counted or compared. Without
 * options the replies come in the order of the requests; with --parallel they may come in any
 * order, so those tests sort the ids or key the replies by id.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <numeric>

#include "core/decimal.hpp"
#include "core/json_text.hpp"
#include "db/sqlite.hpp"
#include "services/backup/scripted_http_server.hpp"
#include "support/invoke_runner.hpp"

namespace vorlane {
namespace {

// Five lines go in and four replies come out, since the empty line gets no reply. All the requests
// here are refused, yet the process ends with 0: a refused request is not a failure of the run.
TEST(HeadlessRunner, AnswersEveryLineThenEndsWithItsInput) {
  testing::TempDir dir;
  const auto out = testing::run_invoke(dir.path(), {
                                                       R"({"id": 1, "cmd": "no_such_command", "args": {}})",
                                                       R"({"id": "two", "cmd": "Get_platforms"})",
                                                       "this is not json",
                                                       "",
                                                       R"({"id": 4, "args": {}})",
                                                   });
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  std::vector<std::string> replies;
  for (const auto& line : out.lines) {
    auto v = parse_json(line);
    ASSERT_TRUE(v) << line;
    // An event is told from a reply by its key. The raw line is kept because the checks below
    // compare text.
    if (!v->contains("event")) replies.push_back(line);
  }
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_NE(std::find(replies.begin(), replies.end(), R"({"id":1,"err":"Command no_such_command not found"})"),
            replies.end());
  // Command names match by exact case: get_platforms is a command, Get_platforms is not.
  EXPECT_NE(std::find(replies.begin(), replies.end(), R"({"id":"two","err":"Command Get_platforms not found"})"),
            replies.end());
  // The line that is not JSON has no id to give back, so its reply carries null. Only the start of
  // the message is compared. A count of exactly 1 also shows that neither the empty line nor the
  // request with id 4 was answered this way.
  const auto invalid = std::count_if(replies.begin(), replies.end(),
                                     [](const std::string& l) { return l.starts_with(R"({"id":null,"err":"invalid request)"); });
  EXPECT_EQ(invalid, 1);
  // A request without a command still has its id.
  EXPECT_NE(std::find(replies.begin(), replies.end(),
                      R"({"id":4,"err":"invalid request: a request is an object with a string \"cmd\""})"),
            replies.end());
}

// Ids come back as written, whatever their size or form; a malformed request keeps its
// id; a key given twice anywhere is refused by name.
TEST(HeadlessRunner, IdsComeBackAsWrittenAndRepeatedKeysAreRefused) {
  testing::TempDir dir;
  // 18446744073709551621 is 2^64 + 5, more than a 64-bit integer holds, and 1.50 would lose its
  // last zero if it were read as a number and printed again. The object id keeps even its inner
  // spaces. So the runner has to give back the id's source text, not a parsed value.
  const auto out = testing::run_invoke(dir.path(), {
                                                       R"({"id": 18446744073709551621, "cmd": "get_platforms"})",
                                                       R"({"id":1.50,"cmd":"get_platforms"})",
                                                       R"({"id": {"n": [1, "x"]}, "cmd": "get_platforms"})",
                                                       R"({"id": 7, "cmd": 5})",
                                                       R"({"id": 8, "cmd": "get_platforms", "cmd": "x"})",
                                                       R"({"id": 9, "cmd": "create_platform", "args": )"
                                                       R"({"input": {"name": "A", "name": "B"}}})",
                                                   });
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  std::vector<std::string> replies;
  for (const auto& line : out.lines) {
    // Matched as text, since parsing and dumping the line would lose the spelling of the id that
    // is under test.
    if (!line.starts_with(R"({"event")")) replies.push_back(line);
  }
  // The column counts from 1 and is the one just after the repeated key. For id 8 the second "cmd"
  // fills columns 35 to 39, hence 40; for id 9 the second "name" ends at column 74, hence 75.
  const std::vector<std::string> want = {
      R"({"id":18446744073709551621,"ok":[]})",
      R"({"id":1.50,"ok":[]})",
      R"({"id":{"n": [1, "x"]},"ok":[]})",
      R"({"id":7,"err":"invalid request: a request is an object with a string \"cmd\""})",
      R"({"id":8,"err":"invalid request: duplicate field `cmd` at line 1 column 40"})",
      R"({"id":9,"err":"invalid request: duplicate field `name` at line 1 column 75"})",
  };
  EXPECT_EQ(replies, want);
}

// Parses the output and leaves out the events. It uses EXPECT because ASSERT needs a function that
// returns void. A line that does not parse fails the test and is skipped, so check the size before
// indexing into the result.
std::vector<Json> replies_of(const testing::RunnerOutput& out) {
  std::vector<Json> replies;
  for (const auto& line : out.lines) {
    auto v = parse_json(line);
    EXPECT_TRUE(v) << line;
    if (v && !v->contains("event")) replies.push_back(std::move(*v));
  }
  return replies;
}

// Without order a SELL can run before its BUY (no open cycle) and get_platforms can read
// the balance from before either trade.
TEST(HeadlessRunner, RunsEachLineAfterThePreviousReplySoLaterLinesSeeEarlierWrites) {
  testing::TempDir dir;
  // Shared by the BUY and the SELL, which then differ only in type and price. It has no opening
  // brace, as the lines below supply one, and it counts on a new ledger giving its first platform
  // the id 1.
  const std::string trade = R"("platformId": 1, "securityId": 1, "txnDate": "2024-03-05", "quantity": 1000)";
  const auto out = testing::run_invoke(
      dir.path(), {
                      R"({"id": 1, "cmd": "create_platform", "args": {"input": {"name": "A", "balance": "100000"}}})",
                      R"({"id": 2, "cmd": "create_transaction", "args": {"input": {)" + trade +
                          R"(, "txnType": "BUY", "price": "10"}}})",
                      R"({"id": 3, "cmd": "create_transaction", "args": {"input": {)" + trade +
                          R"(, "txnType": "SELL", "price": "11"}}})",
                      R"({"id": 4, "cmd": "get_platforms", "args": {}})",
                  });
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  const auto replies = replies_of(out);
  ASSERT_EQ(replies.size(), 4u);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i]["id"], static_cast<int>(i) + 1);  // in the order written
    // Stops at an error reply, because the amounts below are read from "ok".
    ASSERT_TRUE(replies[i].contains("ok")) << dump_json(replies[i]);
  }
  // The amounts come from the replies and are not worked out as price times quantity, so the check
  // holds whatever else goes into an amount.
  const Decimal buy = *Decimal::parse(replies[1]["ok"]["amount"].get<std::string>());
  const Decimal sell = *Decimal::parse(replies[2]["ok"]["amount"].get<std::string>());
  const Decimal balance = *Decimal::parse(replies[3]["ok"][0]["balance"].get<std::string>());
  EXPECT_EQ(balance, *(*Decimal::parse("100000") - buy + sell));
}

// Requests still running when exit_application arrives are answered before the end.
TEST(HeadlessRunner, ExitAnswersEveryRequestAlreadyReceived) {
  testing::TempDir dir;
  // Each answer takes 700 ms, which keeps requests 1 and 2 open while the runner goes on to read
  // the exit line. The 401 has no bearing on the result, as only ids are compared.
  testing::ScriptedHttpServer slow{[](const testing::ScriptedHttpServer::Request&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return testing::ScriptedHttpServer::Answer{401, ""};
  }};
  // The tail of a request: each line below puts its own brace and id in front. The server's
  // address is known only once it runs, so it is joined in here.
  const std::string test = R"("cmd": "test_webdav_connection", "args": {"endpoint": ")" + slow.base_url() +
                           R"(", "username": "", "password": ""}})";
  const auto out = testing::run_invoke(dir.path(),
                                       {"{\"id\": 1, " + test, "{\"id\": 2, " + test,
                                        R"({"id": 3, "cmd": "exit_application"})",
                                        R"({"id": 4, "cmd": "get_platforms"})"},
                                       "--parallel");
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  std::vector<int> ids;
  for (const auto& r : replies_of(out)) ids.push_back(r["id"].get<int>());
  std::sort(ids.begin(), ids.end());
  // Line 4 may be read before the exit: it is then answered too, else dropped.
  if (ids.size() == 4) ids.pop_back();
  // The exit request gets a reply of its own, so 3 is in the list.
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
}

TEST(HeadlessRunner, ParallelModeDispatchesEveryLineAndAnswersEachOnce) {
  testing::TempDir dir;
  std::vector<std::string> lines;
  // Doubled braces are fmt's escape for single ones, so the first line reads {"id": 1, "cmd":
  // "get_platforms", "args": {}}.
  for (int i = 1; i <= 24; ++i) lines.push_back(fmt::format(R"({{"id": {}, "cmd": "get_platforms", "args": {{}}}})", i));
  const auto out = testing::run_invoke(dir.path(), lines, "--parallel");
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  std::vector<int> ids;
  for (const auto& r : replies_of(out)) {
    EXPECT_EQ(dump_json(r["ok"]), "[]");
    ids.push_back(r["id"].get<int>());
  }
  std::sort(ids.begin(), ids.end());
  std::vector<int> want(24);
  std::iota(want.begin(), want.end(), 1);
  // Equality with 1 to 24 after sorting means that no id is missing and none was answered twice.
  EXPECT_EQ(ids, want);

  // An unknown option ends the runner with 2, which sets it apart from the 0 of a normal end.
  const auto refused = testing::run_invoke(dir.path(), {}, "--bogus");
  EXPECT_EQ(refused.exit_code, 2);
}

// Every row of the ledger's tables as text, without ids and times, sorted: what two runs
// that recorded the same trades in another order must both have stored.
std::vector<std::string> ledger_rows(const std::filesystem::path& root) {
  auto conn = sqlite::Connection::open(root / "data" / "com.vorlane.desk" / "users" / "default" / "securities.db",
                                       sqlite::OpenMode::ReadOnly);
  EXPECT_TRUE(conn);
  std::vector<std::string> rows;
  // ASSERT cannot be used in a function that returns a value, so a failed open is recorded above
  // and an empty list returned.
  if (!conn) return rows;
  for (const char* table : {"platforms", "transactions", "positions", "trade_cycles", "daily_pnl"}) {
    auto stmt = conn->prepare(fmt::format("SELECT * FROM {}", table));
    EXPECT_TRUE(stmt) << table;
    if (!stmt) continue;
    while (*stmt->step() == sqlite::Step::Row) {
      // With the table's name in front, rows of all five tables can share one sorted list, and a
      // caller can still pick out one table by prefix.
      std::string row = table;
      for (int i = 0; i < stmt->column_count(); ++i) {
        const std::string_view name = stmt->column_name(i);
        // Generated ids follow the order of insertion, which differs between the runs. platform_id
        // and security_id stay, because the trades themselves name them and they must agree.
        if (name == "id" || (name.ends_with("_id") && name != "platform_id" && name != "security_id")) continue;
        if (name.ends_with("_at")) continue;
        row += fmt::format(" {}={}", name, stmt->column_text(i));
      }
      rows.push_back(std::move(row));
    }
  }
  // The queries have no ORDER BY, so the order the rows come in means nothing.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Trades sent all at once (--parallel) are stored as the same trades sent one after the
// other: their recalculations join while they wait for the lock, and the daily rows are
// those of the runs one by one. Replies match too, but for the ids the order gives.
TEST(HeadlessRunner, TradesSentAtOnceStoreTheLedgerTheSameTradesStoreInOrder) {
  std::vector<std::string> lines{R"({"id":1,"cmd":"create_platform","args":{"input":{"name":"记账","balance":"1000000"}}})"};
  std::vector<std::string> trades;
  for (int k = 0; k < 120; ++k) {
    // Buys of eight stocks over the weekdays of three weeks from Monday 2024-02-05,
    // each recorded before the last daily row the ones before it left.
    const int day = k / 8;
    // Eight trades a day over 15 days make 120. For k = 47 the day is 47 / 8 = 5, so the date is 5
    // + 7 + 0 = 12 February, the security 8, the price 15.47 and the quantity 300. The last trade,
    // k = 119, falls on 23 February. Ids start at 2 because the platform request has 1.
    trades.push_back(fmt::format(
        R"({{"id":{},"cmd":"create_transaction","args":{{"input":{{"platformId":1,"securityId":{},"txnDate":"2024-02-{:02} 10:{:02}:00","txnType":"BUY","price":"{}.{:02}","quantity":{}}}}}}})",
        k + 2, 1 + k % 8, 5 + (day / 5) * 7 + day % 5, k % 60, 10 + k % 7, k % 100, 100 * (1 + k % 3)));
  }
  std::map<std::string, std::vector<std::string>> stored;
  std::map<std::string, std::map<int, Json>> replies;
  for (const std::string options : {"", "--parallel"}) {
    testing::TempDir dir;
    const std::string env = "VORLANE_INVOKE_NOW=2024-03-02T10:00:00+08:00 ";
    // The platform is created in a run of its own. Sent along with the trades under --parallel, it
    // could be overtaken by a trade that needs it.
    ASSERT_EQ(testing::run_invoke(dir.path(), lines, "", env).exit_code, 0);
    const auto out = testing::run_invoke(dir.path(), trades, options, env);
    ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
    auto by_id = testing::replies_by_id(out);
    for (auto& [id, reply] : by_id) {
      ASSERT_TRUE(reply.contains("ok")) << dump_json(reply);
      // This is the id of the stored row, which depends on the order of insertion. The request's
      // id remains as the key of the map.
      reply["ok"].erase("id");
    }
    replies[options] = std::move(by_id);
    stored[options] = ledger_rows(dir.path());
  }
  // Without this check, two runs that both lost the same replies would still compare equal.
  EXPECT_EQ(replies[""].size(), trades.size());
  EXPECT_EQ(replies[""], replies["--parallel"]);
  // Guards against two ledgers that agree only because their daily rows were never written.
  EXPECT_GT(std::count_if(stored[""].begin(), stored[""].end(), [](const std::string& r) { return r.starts_with("daily_pnl"); }), 15);
  EXPECT_EQ(stored[""], stored["--parallel"]);
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// The import and export libraries (and libxml2 with ICU) are not linked into the runner,
// so its start maps none of them; an import, an xls read and a template written through
// it load them on demand.
TEST(HeadlessRunner, LoadsTheImportAndExportLibrariesOnlyWhenACommandNeedsThem) {
  std::string needed;
  {
    // readelf -d prints the dynamic section, which names the libraries the binary itself links to,
    // not those that these pull in.
    FILE* dump = ::popen(("readelf -d '" + std::string(VORLANE_INVOKE_BINARY) + "'").c_str(), "r");
    ASSERT_NE(dump, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, dump) != nullptr) needed += buffer;
    ASSERT_EQ(::pclose(dump), 0);
  }
  // A library known to be linked must show up first; otherwise an empty or unexpected listing
  // would pass the absence checks below.
  ASSERT_NE(needed.find("libsqlite3"), std::string::npos) << needed;
  for (const char* library : {"libzip", "libexpat", "libfreexl", "libxlsxwriter", "libxml2", "libicu"}) {
    EXPECT_EQ(needed.find(library), std::string::npos) << library;
  }

  testing::TempDir dir;
  const std::string fixtures = VORLANE_IMPORT_FIXTURES;
  const auto template_file = dir.path() / "template.xlsx";
  const auto out = testing::run_invoke(
      dir.path(), {
                      fmt::format(R"({{"id":1,"cmd":"parse_import_file","args":{{"filePath":"{}/lo_statement.xlsx"}}}})", fixtures),
                      fmt::format(R"({{"id":2,"cmd":"parse_import_file","args":{{"filePath":"{}/lo_statement.xls"}}}})", fixtures),
                      fmt::format(R"({{"id":3,"cmd":"download_import_template","args":{{"outputPath":"{}"}}}})",
                                  template_file.string()),
                  });
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  std::vector<std::string> replies;
  for (const auto& line : out.lines) {
    if (!line.starts_with(R"({"event")")) replies.push_back(line);
  }
  ASSERT_EQ(replies.size(), 3u) << out.stderr_text;
  // The xlsx and the xls file must give the same counts, four rows and all of them valid. Only the
  // start of the reply is compared.
  EXPECT_TRUE(replies[0].starts_with(R"({"id":1,"ok":{"totalRows":4,"validCount":4)")) << replies[0];
  EXPECT_TRUE(replies[1].starts_with(R"({"id":2,"ok":{"totalRows":4,"validCount":4)")) << replies[1];
  EXPECT_EQ(replies[2], R"({"id":3,"ok":null})");
  // file_size throws if the file is not there, so a template that was never written fails the test
  // too.
  EXPECT_GT(std::filesystem::file_size(template_file), 0u);
}

}  // namespace
}  // namespace vorlane
