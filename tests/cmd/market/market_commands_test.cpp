/*
 * Tests the price-alert, market-index and securities-list commands against real files and local
 * HTTP servers. The alert tests work on both sides, calling the commands and reading or writing
 * the JSON file behind them, so that what is kept after a refusal is checked byte for byte. The
 * network tests put a loopback server's address into environment variables, call the command and
 * remove the variables again. The last test does the same through the headless runner, a separate
 * process that answers one line per request.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "services/ledger/ledger_test_support.hpp"
#include "services/net/loopback_server.hpp"
#include "services/system/data_dir.hpp"
#include "support/invoke_runner.hpp"

namespace vorlane {
namespace {

// Adds access to the alerts file on disk to the ledger fixture, whose call() sends the commands.
class MarketCommandsTest : public testing::LedgerAppTest {
 protected:
  // Uses the program's own folder lookup, so the tests open the same file as the commands.
  std::filesystem::path alerts_file() {
    auto folder = resolve_user_data_dir(xdg_known_folders(), std::nullopt);
    EXPECT_TRUE(folder);
    return *folder / "price_alerts.json";
  }
  // Reads in binary, so line ends and invalid bytes compare unchanged. A file that is not there
  // reads as an empty string.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces the whole content. The temporary stream closes at the end of the statement, so the
  // next command sees the finished file.
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
};

// A valid alert without the optional lastTriggeredAt. Tests add a key at position 1, just behind
// the opening brace.
constexpr const char* kAlert =
    R"({"id":"a1","securityId":1,"code":"600000","name":"浦发银行","alertType":"ABOVE","targetPrice":"10.5",)"
    R"("enabled":true,"triggered":false})";

TEST_F(MarketCommandsTest, PriceAlertsAreSavedPrettyInKeyOrderAndReadBackStrictly) {
  // With no alerts saved yet, the answer is an empty list and not an error.
  EXPECT_EQ(call("get_price_alerts", "{}"), (Reply{true, "[]"}));
  EXPECT_EQ(call("save_price_alerts", R"({"alerts":[]})"), (Reply{true, "null"}));
  EXPECT_EQ(read(alerts_file()), "[]");

  // An extra key is dropped, an absent lastTriggeredAt is written as null.
  const std::string with_extra = std::string(kAlert).insert(1, R"("extra":1,)");
  EXPECT_EQ(call("save_price_alerts", "{\"alerts\":[" + with_extra + "]}"), (Reply{true, "null"}));
  // Two-space indentation, keys in the alert's own order rather than the alphabet's, and no
  // newline at the end.
  EXPECT_EQ(read(alerts_file()),
            "[\n  {\n    \"id\": \"a1\",\n    \"securityId\": 1,\n    \"code\": \"600000\",\n    \"name\": \"浦发银行\",\n"
            "    \"alertType\": \"ABOVE\",\n    \"targetPrice\": \"10.5\",\n    \"enabled\": true,\n"
            "    \"triggered\": false,\n    \"lastTriggeredAt\": null\n  }\n]");
  // The reply holds the same keys in the same order as the file, but without its whitespace.
  const Reply listed = call("get_price_alerts", "{}");
  EXPECT_EQ(listed.json, R"([{"id":"a1","securityId":1,"code":"600000","name":"浦发银行","alertType":"ABOVE",)"
                         R"("targetPrice":"10.5","enabled":true,"triggered":false,"lastTriggeredAt":null}])");

  // A number as targetPrice is refused before the body runs; the file stays.
  const std::string before = read(alerts_file());
  // targetPrice has to be a JSON string such as "10.5"; the number 10 is not converted.
  const Reply refused = call("save_price_alerts", R"({"alerts":[{"id":"a","securityId":1,"code":"c","name":"n",)"
                                                  R"("alertType":"t","targetPrice":10,"enabled":true,"triggered":false}]})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(read(alerts_file()), before);
}

// One cap serves both ways: a list the read would refuse is never saved.
TEST_F(MarketCommandsTest, AListTooLargeToReadBackIsRefusedAtTheSave) {
  // Builds a whole request with the given number of identical alerts; repeated ids are accepted.
  auto list_of = [](int count) {
    std::string alerts = "{\"alerts\":[";
    for (int i = 0; i < count; ++i) alerts += (i ? "," : "") + std::string(kAlert);
    return alerts + "]}";
  };
  // Indented, with its null lastTriggeredAt, an alert takes 222 bytes in the file, so 1000 of them
  // make about 222,000 bytes, well below the cap of 1,048,576.
  ASSERT_EQ(call("save_price_alerts", list_of(1000)), (Reply{true, "null"}));
  const std::string kept = read(alerts_file());
  // 5000 alerts come to about 1,110,000 bytes as written. The request itself, at 138 bytes an
  // alert, would fit: the cap applies to the indented text, not to what was sent.
  const Reply refused = call("save_price_alerts", list_of(5000));
  EXPECT_EQ(Json::parse(refused.json)["detail"], "参数错误: 保存价格预警失败: larger than 1048576 bytes") << refused.json;
  // The size is checked before the file is touched, so the earlier 1000 alerts survive and still
  // read back.
  EXPECT_EQ(read(alerts_file()), kept);
  EXPECT_EQ(Json::parse(call("get_price_alerts", "{}").json).size(), 1000u);
}

TEST_F(MarketCommandsTest, ADamagedAlertsFileIsSetAsideSoTheNextSaveCannotDestroyIt) {
  // A damaged file's content and the reply expected when it is read.
  struct Case {
    const char* what;
    std::string content;
    Reply reply;
  };
  // The first three are readable text but not a valid list, and answer []. Bytes that are not
  // UTF-8 answer an error instead. All four are set aside alike.
  const Case cases[] = {
      {"an element without enabled", R"([{"id":"a1","securityId":1,"code":"c","name":"n","alertType":"t",)"
                                     R"("targetPrice":"1","triggered":false}])",
       Reply{true, "[]"}},
      {"a key twice", "[" + std::string(kAlert).insert(1, R"("id":"x",)") + "]", Reply{true, "[]"}},
      {"text after the list", "[] x", Reply{true, "[]"}},
      {"not UTF-8", "[\"\xff\"]",
       Reply{false, R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 读取价格预警失败: stream did not contain valid )"
                    R"(UTF-8","message":"参数错误"})"}},
  };
  // The number grows across the cases, from damaged-1 to damaged-4, so a later damaged file never
  // replaces one kept earlier.
  int aside = 0;
  for (const auto& c : cases) {
    write(alerts_file(), c.content);
    EXPECT_EQ(call("get_price_alerts", "{}"), c.reply) << c.what;
    // The file must be moved, not copied: if it stayed, the next save would overwrite it and the
    // next read would set it aside again.
    EXPECT_FALSE(std::filesystem::exists(alerts_file())) << c.what;
    const auto kept = alerts_file().parent_path() / fmt::format("price_alerts.damaged-{}.json", ++aside);
    EXPECT_EQ(read(kept), c.content) << c.what;
  }
  // A blank file holds nothing to keep: [] and the file stays.
  write(alerts_file(), "  \n");
  EXPECT_EQ(call("get_price_alerts", "{}"), (Reply{true, "[]"}));
  EXPECT_TRUE(std::filesystem::exists(alerts_file()));
}

TEST_F(MarketCommandsTest, MarketIndicesAndTheListUpdateAnswerThroughTheDispatcherAtTheConfiguredAddresses) {
  testing::LoopbackServer server;
  // The code list is part of the path, so the pattern answers whichever codes the command asks
  // for.
  server.http().Get("/list=.*", [](const httplib::Request&, httplib::Response& res) {
    // After the name come the current value, the change and the change in percent.
    res.set_content("var hq_str_s_sh000688=\"科创50,800.1,1.2,0.15\";\n", "text/plain");
  });
  server.http().Get("/snap", [](const httplib::Request&, httplib::Response& res) {
    std::string json = "[";
    for (int i = 0; i < 3000; ++i) {
      // Codes run from 300000 to 302999 without repeats, so fetched and inserted can both be 3000.
      json += fmt::format(R"({}{{"code":"{}","name":"证券","market":"SZ","secType":"STOCK"}})", i ? "," : "", 300000 + i);
    }
    res.set_content(json + "]", "application/json");
  });
  server.start();
  // Set after the fixture is built, so the addresses have to be looked up later than that.
  setenv("VORLANE_QUOTE_LIST_BASE_URL", server.base_url().c_str(), 1);
  setenv("VORLANE_SECURITIES_SNAPSHOT_URL", (server.base_url() + "/snap").c_str(), 1);
  setenv("VORLANE_SECURITIES_SNAPSHOT_MIRROR_URL", "", 1);

  // updatedAt is the pinned clock's time, not a time sent by the service.
  EXPECT_EQ(call("get_market_indices", "{}"),
            (Reply{true, R"([{"code":"000688","name":"科创50","current":"800.1","change":"1.2","changePercent":"0.15",)"
                         R"("market":"CN","updatedAt":"2024-06-08 10:00:00"}])"}));
  // The ledger's five securities are stored; 3000 new ones arrive.
  EXPECT_EQ(call("update_securities_list", "{}"),
            (Reply{true, R"({"fetched":3000,"inserted":3000,"updated":0,"unchanged":0,"skipped":0})"}));
  // The environment belongs to the whole process. Left set, the variables would point later tests
  // at a server that has stopped.
  unsetenv("VORLANE_QUOTE_LIST_BASE_URL");
  unsetenv("VORLANE_SECURITIES_SNAPSHOT_URL");
  unsetenv("VORLANE_SECURITIES_SNAPSHOT_MIRROR_URL");
}

// A quote service that sends without end is cut off at the list's cap, not read into
// memory until it runs out (the indices and the quote list share the reader).
TEST_F(MarketCommandsTest, AnEndlessQuoteListIsCutOffAtItsCap) {
  testing::LoopbackServer server;
  server.http().Get("/list=.*", [](const httplib::Request&, httplib::Response& res) {
    // Called again and again for the next block, with no length announced, so the client cannot
    // refuse the reply by its header and has to count what it receives.
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      const std::string line = "var hq_str_s_sh000688=\"科创50,800.1,1.2,0.15\";\n";
      std::string block;
      while (block.size() < 64 * 1024) block += line;
      // A failed write means the client has hung up; returning its result is what ends the stream.
      return sink.write(block.data(), block.size());
    });
  });
  server.start();
  setenv("VORLANE_QUOTE_LIST_BASE_URL", server.base_url().c_str(), 1);
  const Reply r = call("get_market_indices", "{}");
  unsetenv("VORLANE_QUOTE_LIST_BASE_URL");
  EXPECT_FALSE(r.ok);
  // 2097152 bytes are 2 MiB, reached after about 32 of these 64 KiB blocks.
  EXPECT_NE(r.json.find("response body exceeds 2097152 bytes"), std::string::npos) << r.json;
}

// Needs no fixture, because the runner opens its own data under the temporary folder.
TEST(MarketCommandsInvoke, TheHeadlessRunnerServesIndicesAndRefusesAListThatWouldShrinkTheBuiltInOne) {
  testing::LoopbackServer server;
  server.http().Get("/list=.*", [](const httplib::Request&, httplib::Response& res) {
    // This kind of line is ordered differently: the percentage follows the current value directly,
    // and the change comes last. Reading it like the domestic line would report 53.12 as the
    // change.
    res.set_content("var hq_str_gb_inx=\"标普500,5346.99,1.02,2024-06-07,53.12\";\n", "text/plain");
  });
  server.http().Get("/snap.json.gz", [](const httplib::Request&, httplib::Response& res) {
    std::string json = "[";
    for (int i = 0; i < 3000; ++i) {
      json += fmt::format(R"({}{{"code":"{}","name":"证券","market":"SZ","secType":"STOCK"}})", i ? "," : "", 300000 + i);
    }
    // Here the snapshot is sent as a gzip file, so the runner must unpack it before it can count
    // the rows.
    const auto gz = testing::gzip_bytes(json + "]");
    res.set_content(std::string(gz.begin(), gz.end()), "application/gzip");
  });
  server.start();
  testing::TempDir root;
  // Must come before run_invoke, since the runner inherits its environment when it starts.
  setenv("VORLANE_QUOTE_LIST_BASE_URL", server.base_url().c_str(), 1);
  setenv("VORLANE_SECURITIES_SNAPSHOT_URL", (server.base_url() + "/snap.json.gz").c_str(), 1);
  const auto out = testing::run_invoke(root.path(), {R"({"id":1,"cmd":"get_market_indices","args":{}})",
                                                     R"({"id":2,"cmd":"update_securities_list","args":{}})"});
  unsetenv("VORLANE_QUOTE_LIST_BASE_URL");
  unsetenv("VORLANE_SECURITIES_SNAPSHOT_URL");
  EXPECT_EQ(out.exit_code, 0);
  // Replies are picked by id, because the output may hold other lines and its order is not what is
  // tested.
  std::optional<Json> indices, update;
  for (const auto& line : out.lines) {
    const Json j = Json::parse(line);
    if (j.contains("id") && j["id"] == 1) indices = j;
    if (j.contains("id") && j["id"] == 2) update = j;
  }
  ASSERT_TRUE(indices && update) << out.stderr_text;
  // The service's gb_inx comes back as INX, without the prefix and in capitals.
  EXPECT_EQ((*indices)["ok"][0]["code"], "INX");
  EXPECT_EQ((*indices)["ok"][0]["changePercent"], "1.02");
  // The built-in list of several thousand rows is stored: 3000 is below 80 % of it.
  const std::string detail = (*update)["err"]["detail"];
  // For 3000 to be below 80 %, more than 3750 rows must be stored. The text stops before that
  // count, so a change to the built-in list does not break the test.
  EXPECT_TRUE(detail.starts_with("参数错误: 获取结果低于健康阈值，已拒绝写入：历史 ")) << detail;
  EXPECT_NE(detail.find("本次 3000 条"), std::string::npos) << detail;
  // The runner also reports the refusal on its error stream, as the first thing written there.
  EXPECT_TRUE(out.stderr_text.starts_with("[update_securities_list] failed: " + detail + "\n")) << out.stderr_text;
}

}  // namespace
}  // namespace vorlane
