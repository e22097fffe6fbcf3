/*
 * Points the update command at a manifest address through an environment variable and checks what
 * get_update_manifest replies. A loopback server supplies the answers and records the requests, so
 * no outside host is contacted. The tests are compiled only where the loopback HTTP library is
 * available.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "services/ledger/ledger_test_support.hpp"
#include "services/net/loopback_server.hpp"

namespace vorlane {
namespace {

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

class UpdateManifestCommandTest : public testing::LedgerAppTest {
 protected:
  // The variable belongs to the whole process, so a leftover address would leak into later tests.
  // TearDown also runs after a failed ASSERT.
  void TearDown() override {
    ::unsetenv("VORLANE_UPDATE_MANIFEST_URL");
    testing::LedgerAppTest::TearDown();
  }
  static void name_manifest(const std::string& url) { ::setenv("VORLANE_UPDATE_MANIFEST_URL", url.c_str(), 1); }
};

TEST_F(UpdateManifestCommandTest, RepliesNullWithoutAManifestAndStatusAndBodyOfOneGetOtherwise) {
  // An empty address counts as having no manifest.
  name_manifest("");
  EXPECT_EQ(call("get_update_manifest", "{}"), (Reply{true, "null"}));

  testing::LoopbackServer server;
  server.http().Get("/version.json", [&](const httplib::Request& req, httplib::Response& res) {
    server.record(req);
    res.set_content(R"({"latestVersion":"0.7.2","notes":"修复"})", "application/json");
  });
  server.http().Get("/down.json", [&](const httplib::Request& req, httplib::Response& res) {
    server.record(req);
    res.status = 500;
    res.set_content("\xff oops", "text/plain");
  });
  server.start();

  name_manifest(server.base_url() + "/version.json");
  const Json ok = Json::parse(call("get_update_manifest", "{}").json);
  // The body is passed on as a string and is not parsed.
  EXPECT_EQ(ok, Json::parse(R"({"status":200,"body":"{\"latestVersion\":\"0.7.2\",\"notes\":\"修复\"}"})"));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers.find("Cache-Control")->second, "no-cache");
  EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json");

  // Another status is the page's to judge; a body that is not UTF-8 still makes a JSON text.
  name_manifest(server.base_url() + "/down.json");
  const Reply down = call("get_update_manifest", "{}");
  ASSERT_TRUE(down.ok) << down.json;
  EXPECT_EQ(Json::parse(down.json)["status"], 500);
  // The byte 0xFF cannot occur in UTF-8 and arrives as U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(Json::parse(down.json)["body"], "\xEF\xBF\xBD oops");
}

TEST_F(UpdateManifestCommandTest, AServerThatIsNotThereRejectsWithTheClientsTextAndAHugeManifestIsRefused) {
  testing::LoopbackServer server;
  server.http().Get("/huge.json", [](const httplib::Request&, httplib::Response& res) {
    // This is 71680 bytes, above the limit of 65536.
    res.set_content(std::string(70 * 1024, ' '), "application/json");
  });
  server.start();
  name_manifest(server.base_url() + "/huge.json");
  EXPECT_EQ(call("get_update_manifest", "{}"), (Reply{false, R"("升级清单超过 65536 字节")"}));

  name_manifest("http://127.0.0.1:1/version.json");
  const Reply refused = call("get_update_manifest", "{}");
  EXPECT_FALSE(refused.ok);
  ASSERT_TRUE(Json::parse(refused.json).is_string()) << refused.json;
  // The wording comes from the HTTP client, so only its presence is checked.
  EXPECT_FALSE(Json::parse(refused.json).get<std::string>().empty());
}

#endif

}  // namespace
}  // namespace vorlane
