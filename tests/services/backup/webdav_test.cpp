/*
 * Runs the WebDAV backup commands end to end: testing a connection, uploading, listing and
 * restoring. One fixture drives real Apache and lighttpd servers and checks results both through
 * the command replies and directly on the server's disk. The other points the same commands at a
 * scripted server, whose handler each test replaces to produce error statuses, cut or endless
 * bodies and lost races. Listing parsing and address normalizing are also tested directly, without
 * a server. The expected file names rely on a pinned clock, and the real servers are shared by a
 * whole suite, so each test must leave their folders usable for the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <thread>

#include "services/backup/backup_package.hpp"
#include "services/backup/backup_test_support.hpp"
#include "services/backup/webdav.hpp"
#include "services/backup/webdav_servers.hpp"
#include "services/backup/scripted_http_server.hpp"
#include "services/net/loopback_server.hpp"
#include "services/system/private_temp.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using testing::WebdavServer;

// Builds the error text a failed command replies with. Replies are compared as whole strings, so
// the compact dump has to match byte for byte, key order included.
std::string command_error(const std::string& code, const std::string& label, const std::string& detail) {
  return Json{{"code", code}, {"detail", detail}, {"message", label}}.dump();
}

// Returns the account fields without the outer braces, so a test can append more fields, such as a
// file name, before closing the object. Dumping each value through Json escapes quotes and control
// characters in it.
std::string account_json(const std::string& endpoint, const std::string& user = WebdavServer::kUser,
                         const std::string& password = WebdavServer::kPassword) {
  return "\"endpoint\":" + Json(endpoint).dump() + ",\"username\":" + Json(user).dump() +
         ",\"password\":" + Json(password).dump();
}

// Both real servers, started once for the suite.
class WebdavServersTest : public testing::BackupAppTest {
 protected:
  // The shared folder is opened up before the servers start, because each one lives in a subfolder
  // and may have to reach it as an unprivileged user.
  static void SetUpTestSuite() {
    servers_dir_ = std::make_unique<testing::TempDir>();
    fs::permissions(servers_dir_->path(), fs::perms::all);  // reachable by a server that dropped root
    apache_ = std::make_unique<WebdavServer>(WebdavServer::Kind::Apache, servers_dir_->path() / "apache");
    lighttpd_ = std::make_unique<WebdavServer>(WebdavServer::Kind::Lighttpd, servers_dir_->path() / "lighttpd");
  }
  // The servers are stopped before their folder is deleted, since they keep their config, logs and
  // document root in it.
  static void TearDownTestSuite() {
    apache_.reset();
    lighttpd_.reset();
    servers_dir_.reset();
  }
  // Tests loop over both servers with the same local database, so a loop body must undo its local
  // changes before the second pass.
  std::vector<WebdavServer*> servers() { return {apache_.get(), lighttpd_.get()}; }
  std::vector<std::string> platform_names() { return testing::query_rows(db(), "SELECT name FROM platforms ORDER BY id"); }

  // Static, because gtest builds a new fixture object for each test while the servers have to last
  // for the whole suite.
  static inline std::unique_ptr<testing::TempDir> servers_dir_;
  static inline std::unique_ptr<WebdavServer> apache_;
  static inline std::unique_ptr<WebdavServer> lighttpd_;
};

TEST_F(WebdavServersTest, TestUploadListAndRestoreOnApacheAndLighttpd) {
  platform("券商A");
  // A database of some megabytes, as any user's is once the securities list is in it.
  ASSERT_TRUE(testing::exec(db(), "CREATE TABLE bulk AS SELECT randomblob(3000000) AS data"));
  for (WebdavServer* server : servers()) {
    SCOPED_TRACE(server->name());
    ASSERT_TRUE(server->running()) << server->error_log();
    // The address is padded on purpose with leading blanks, surplus slashes and an ideographic
    // space (U+3000). Each call below that uses this account therefore also checks that the
    // padding is trimmed off.
    const std::string account = account_json("  " + server->endpoint() + "//\u3000");

    // Both sides are parsed, so the order of the keys in the reply does not matter.
    EXPECT_EQ(Json::parse(call("test_webdav_connection", "{" + account + "}").json),
              Json::parse(R"({"success":true,"message":"WebDAV 服务连接成功，具备读写访问权限"})"));
    // Server setup creates only root/dav, so the backup folder is here because the connection test
    // made it.
    EXPECT_TRUE(fs::is_directory(server->remote_folder()));
    // Bad credentials given to the connection test are a normal reply with success false. The same
    // credentials make the upload and the listing below fail as commands.
    EXPECT_EQ(Json::parse(call("test_webdav_connection", "{" + account_json(server->endpoint(), "x", "y") + "}").json),
              Json::parse(R"j({"success":false,"message":"身份认证失败：账号或应用密码错误 (HTTP 401)"})j"));
    // An upload or a listing with the wrong password is refused credentials, said as the test says it.
    const std::string refused = command_error("PERMISSION_DENIED", "权限不足", "权限不足: 身份认证失败：账号或应用密码错误 (HTTP 401)");
    EXPECT_EQ(call("upload_webdav_backup", "{" + account_json(server->endpoint(), "x", "y") + "}"), (Reply{false, refused}));
    EXPECT_EQ(call("list_webdav_backups", "{" + account_json(server->endpoint(), "x", "y") + "}"), (Reply{false, refused}));

    // The password " pw " is trimmed to "pw" and seals the package, which gives the plain .enc
    // suffix.
    EXPECT_EQ(call("upload_webdav_backup", "{" + account + R"(,"encryptionPassword":" pw "})"),
              (Reply{true, "\"Vorlane_backup_20240607_220000.enc\""}));
    // A password of blanks only trims to nothing, which counts as no password: the package is not
    // sealed and its name ends in .raw.enc.
    EXPECT_EQ(call("upload_webdav_backup", "{" + account + R"(,"encryptionPassword":"  "})"),
              (Reply{true, "\"Vorlane_backup_20240607_220000.raw.enc\""}));
    // Read from the server's disk rather than downloaded, so the check does not depend on the
    // restore code.
    const std::string sealed = testing::read_file(server->remote_folder() / "Vorlane_backup_20240607_220000.enc");
    ASSERT_TRUE(decrypt_backup_package("pw", sealed)) << "sealed under the trimmed password";
    {
      // Two more in the same second (the clock is pinned) keep the first and each other.
      platform("同秒");
      // The plain name is taken, so the counter starts at _002. The sealed bytes kept above are
      // compared afterwards to show that the first file was not overwritten.
      EXPECT_EQ(call("upload_webdav_backup", "{" + account + R"(,"encryptionPassword":"pw"})"),
                (Reply{true, "\"Vorlane_backup_20240607_220000_002.enc\""}));
      EXPECT_EQ(call("upload_webdav_backup", "{" + account + R"(,"encryptionPassword":"pw"})"),
                (Reply{true, "\"Vorlane_backup_20240607_220000_003.enc\""}));
      EXPECT_EQ(testing::read_file(server->remote_folder() / "Vorlane_backup_20240607_220000.enc"), sealed);
      Json three = Json::parse(call("list_webdav_backups", "{" + account + "}").json);
      // Four files: the sealed and unsealed ones from before, plus _002 and _003.
      ASSERT_EQ(three.size(), 4u) << three.dump();
      // Newest first, as the restore list shows them.
      EXPECT_EQ(three[0]["name"], "Vorlane_backup_20240607_220000_003.enc");
      EXPECT_EQ(three[1]["name"], "Vorlane_backup_20240607_220000_002.enc");
      (void)testing::exec(db(), "DELETE FROM platforms WHERE name = '同秒'");
      // Removing the two extra files brings the folder back to the pair that the next listing
      // expects.
      fs::remove(server->remote_folder() / "Vorlane_backup_20240607_220000_002.enc");
      fs::remove(server->remote_folder() / "Vorlane_backup_20240607_220000_003.enc");
    }

    Json listed = Json::parse(call("list_webdav_backups", "{" + account + "}").json);
    ASSERT_EQ(listed.size(), 2u) << listed.dump();
    // Both names carry the same timestamp, so the suffix decides: in descending order ".raw.enc"
    // comes before ".enc", because r sorts after e.
    EXPECT_EQ(listed[0]["name"], "Vorlane_backup_20240607_220000.raw.enc");
    EXPECT_EQ(listed[1]["name"], "Vorlane_backup_20240607_220000.enc");
    EXPECT_EQ(listed[1]["size"], sealed.size());
    // The path is the one the server reported, without scheme or host.
    EXPECT_EQ(listed[1]["path"], "/dav/Vorlane/Vorlane_backup_20240607_220000.enc");
    EXPECT_TRUE(listed[1]["lastModified"].is_string());

    // This row is added after the backup was taken, so a restore that really replaces the database
    // must make it disappear.
    platform("券商B");
    // The object is left open so that each call can add its own password field or just close it.
    const std::string restore = R"({)" + account + R"(,"fileName":"Vorlane_backup_20240607_220000.enc")";
    // A missing password and an empty one are told apart: without the field the user is asked for
    // a password, while an empty string is tried and fails as a wrong one.
    EXPECT_EQ(err_detail(call("restore_webdav_backup", restore + "}")), "参数错误: 此备份已加密，请输入解密主密码");
    EXPECT_EQ(err_detail(call("restore_webdav_backup", restore + R"(,"encryptionPassword":""})")),
              "参数错误: 解密失败：主密码错误或密文已被篡改损坏");
    // Both refused restores must leave the local database as it was, with both rows still there.
    EXPECT_EQ(platform_names(), (std::vector<std::string>{"券商A", "券商B"}));
    EXPECT_FALSE(fs::exists(backups())) << "no safety backup before the file is known good";

    EXPECT_EQ(call("restore_webdav_backup", restore + R"(,"encryptionPassword":"pw"})"), (Reply{true, "null"}));
    // The later row is gone and the earlier one is back, so the content came from the downloaded
    // file.
    EXPECT_EQ(platform_names(), std::vector<std::string>{"券商A"});
    // The large blob has to come back at its full length, which a truncated transfer would not
    // give.
    EXPECT_EQ(testing::query_rows(db(), "SELECT length(data) FROM bulk"), std::vector<std::string>{"3000000"});
    EXPECT_TRUE(fs::exists(backups() / "2024-06" / "securities_20240607_220000.db"));  // the safety backup
    // The restore's working files in the user folder must be cleaned up after success too.
    for (auto& e : fs::directory_iterator(user_dir())) {
      EXPECT_FALSE(e.path().filename().string().starts_with("temp_restore_")) << e.path();
    }
    // Without this the next server's pass would find the safety backup already there and fail its
    // check that none exists before a good file.
    fs::remove_all(backups());
    (void)testing::exec(db(), "DELETE FROM platforms WHERE name = '券商B'");

    // Names that are not one plain segment never reach the server.
    for (const char* name : {"../x.enc", "a/b.enc", "a\\\\b.enc", ".", "..", "a\\nb.enc"}) {
      // The name is pasted into the JSON unescaped, so its escapes are decoded twice, first by C++
      // and then by JSON: "a\\\\b.enc" arrives as a\b.enc, and "a\\nb.enc" arrives with a real
      // line break in it.
      EXPECT_TRUE(err_detail(call("restore_webdav_backup", "{" + account + R"(,"fileName":")" + name + "\"}"))
                      .starts_with("参数错误: 备份文件名非法: "))
          << name;
    }
    fs::remove_all(server->remote_folder());
    // A missing backup folder means that there are no backups yet, so the listing is empty and not
    // an error.
    EXPECT_EQ(call("list_webdav_backups", "{" + account + "}"), (Reply{true, "[]"}));
  }
}

// Only plain files directly inside the folder, on its server, are backups to offer.
TEST(WebdavListing, KeepsOnlyPlainFilesDirectlyInsideTheFolder) {
  // Builds one multistatus entry. Only the href and the resource type vary, as these decide here
  // whether an entry is kept.
  auto response = [](const std::string& href, bool collection = false) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype>" +
           (collection ? "<d:collection/>" : "") + "</d:resourcetype></d:prop></d:propstat></d:response>";
  };
  // The encoded form of "/dav/备份 1/Vorlane". One entry below spells it with raw Chinese characters
  // instead and must still match.
  const std::string folder = "/dav/%E5%A4%87%E4%BB%BD%201/Vorlane";
  // Three entries should survive: the plain one, the differently encoded one and the one with a
  // full URL on the same host. The others fail for one reason each: the folder itself, another
  // host, a deeper level, a collection, a trailing slash, a name that decodes to "..", to
  // something with a slash or to a line break, another folder, or a relative href.
  const std::string xml = "<d:multistatus xmlns:d=\"DAV:\">" + response(folder + "/", true) +
                          response(folder + "/ok.enc") + response("/dav/备份%201/Vorlane/decoded%20alike.enc") +
                          response("http://127.0.0.1:8080" + folder + "/same-host.enc") +
                          response("http://elsewhere" + folder + "/other-host.enc") +
                          response(folder + "/sub/deeper.enc") + response(folder + "/collection.enc", true) +
                          response(folder + "/slash.enc/") + response(folder + "/%2E%2E") +
                          response(folder + "/..%2Fup.enc") + response(folder + "/line%0Abreak.enc") +
                          response("/dav/other/Vorlane/x.enc") + response("relative.enc") + "</d:multistatus>";
  auto items = parse_backup_listing(xml, "http://127.0.0.1:8080" + folder);
  ASSERT_TRUE(items) << items.error().detail();
  std::vector<std::string> names;
  for (const auto& i : *items) names.push_back(i.name);
  // Names come out decoded and in descending order, not in the order of the responses.
  EXPECT_EQ(names, (std::vector<std::string>{"same-host.enc", "ok.enc", "decoded alike.enc"}));
}

TEST(WebdavBase, TypedAddressesAreEncodedOnceAndEncodedOnesKept) {
  // A percent sign is kept only when two hex digits follow it: "%E5" stays, while "100%/" becomes
  // "100%25/" and "a%2" becomes "a%252". Outer blanks and a trailing slash are dropped, and user,
  // port, query and fragment pass through unchanged.
  const struct {
    const char* typed;
    const char* base;
  } cases[] = {
      {" http://nas:5005/dav/备份 1/ ", "http://nas:5005/dav/%E5%A4%87%E4%BB%BD%201"},
      {"http://nas:5005/dav/%E5%A4%87%E4%BB%BD%201", "http://nas:5005/dav/%E5%A4%87%E4%BB%BD%201"},
      {"http://nas/dav/100%/a\"b<c>{d}|e^f`g\\h", "http://nas/dav/100%25/a%22b%3Cc%3E%7Bd%7D%7Ce%5Ef%60g%5Ch"},
      {"http://nas/a%2", "http://nas/a%252"},
      {"https://u@nas:443/dav?x=1#y", "https://u@nas:443/dav?x=1#y"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_webdav_base(c.typed), c.base) << c.typed;
}

TEST(WebdavListing, DavElementsUnderAnyPrefixWithAttributes) {
  // Elements count by their namespace and not by their prefix, so x:, lp1: and an unprefixed DAV:
  // element all work, while y: bound to another namespace is ignored. The entries also cover an
  // href padded with blanks, a host that differs only in case, the folder listing itself, and a
  // name ending in .enc.txt, which is no backup.
  const std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<x:multistatus xmlns:x="DAV:">
 <x:response xmlns:lp1="DAV:"><x:href>/dav/Vorlane/</x:href></x:response>
 <x:response><x:href> /dav/Vorlane/Vorlane_backup_1.enc </x:href><x:propstat><x:prop>
   <lp1:getcontentlength xmlns:lp1="DAV:">+5</lp1:getcontentlength>
   <x:getlastmodified xmlns:ns0="urn:uuid:c2f41010" ns0:dt="dateTime.rfc1123">Sat, 08 Jun 2024 02:00:00 GMT</x:getlastmodified>
 </x:prop></x:propstat></x:response>
 <response xmlns="DAV:"><href>http://H/dav/Vorlane/a%20b.db</href><prop><getcontentlength>-3</getcontentlength></prop></response>
 <x:response><x:href>/dav/Vorlane/Vorlane_backup_1.enc.txt</x:href></x:response>
 <x:response><x:href>/dav/Vorlane/big.enc</x:href><x:getcontentlength>1,024</x:getcontentlength></x:response>
 <y:response xmlns:y="urn:other"><y:href>/dav/Vorlane/other.enc</y:href></y:response>
</x:multistatus>)";
  auto items = parse_backup_listing(xml, "http://h/dav/Vorlane");
  ASSERT_TRUE(items) << items.error().detail();
  // A length of "+5" reads as 5, while "-3" and "1,024" are not valid sizes and give 0 without
  // dropping the file. The path keeps the href as sent apart from outer blanks, and the name is
  // its decoded last segment. Descending byte order puts lower case before upper case, so
  // "Vorlane_backup_1.enc" comes last.
  const std::vector<RemoteBackupItem> expected = {
      {"big.enc", "/dav/Vorlane/big.enc", 0, std::nullopt},
      {"a b.db", "http://H/dav/Vorlane/a%20b.db", 0, std::nullopt},
      {"Vorlane_backup_1.enc", "/dav/Vorlane/Vorlane_backup_1.enc", 5, "Sat, 08 Jun 2024 02:00:00 GMT"},
  };
  EXPECT_EQ(*items, expected);

  // Three documents that must be refused outright: one that is never closed, one with a DTD and an
  // entity, and well-formed HTML whose root is not a multistatus.
  for (const char* bad : {"<x:multistatus xmlns:x=\"DAV:\">", "<!DOCTYPE m [<!ENTITY e \"x\">]><m>&e;</m>",
                          "<html><body>200 OK</body></html>"}) {
    auto r = parse_backup_listing(bad, "http://h/dav/Vorlane");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().detail().starts_with("读取 XML 响应失败: ")) << r.error().detail();
  }
}

// A folder typed with a Chinese name and a blank, or typed already encoded, is the same
// folder; a file there is listed, restored, and an upload is counted only once listed.
// A folder the user named that the server does not have is named back as typed, by
// the test and by the upload, on both real servers.
TEST_F(WebdavServersTest, AMissingRemoteFolderIsNamedAsTheUserTypedIt) {
  platform("券商A");
  for (WebdavServer* server : servers()) {
    SCOPED_TRACE(server->name());
    ASSERT_TRUE(server->running()) << server->error_log();
    const std::string typed = account_json(server->endpoint() + "没有的 目录");
    // The message shows the decoded path without host or trailing slash, so the Chinese name and
    // the blank must not appear percent-encoded.
    const std::string missing = "远端目录不存在: /dav/没有的 目录";
    EXPECT_EQ(Json::parse(call("test_webdav_connection", "{" + typed + "}").json),
              (Json{{"success", false}, {"message", missing}}));
    EXPECT_EQ(err_detail(call("upload_webdav_backup", "{" + typed + "}")), "参数错误: " + missing);
    // Only the backup folder may be created on demand. A missing folder above it must not be
    // created by either call.
    EXPECT_FALSE(fs::exists(server->remote_folder().parent_path() / "没有的 目录"));
  }
}

TEST_F(WebdavServersTest, AFolderNamedWithChineseAndABlankWorksTypedEitherWay) {
  platform("券商A");
  for (WebdavServer* server : servers()) {
    SCOPED_TRACE(server->name());
    ASSERT_TRUE(server->running()) << server->error_log();
    // The folder is made directly on disk, and opened to all because the server may run as an
    // unprivileged user and has to create the backup folder inside it.
    const fs::path folder = server->remote_folder().parent_path() / "备份 1";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    const std::string typed = account_json(server->endpoint() + "备份 1");
    // The same folder as above, already percent-encoded and with a trailing slash. Uploading
    // through one spelling and listing and restoring through the other shows that both lead to the
    // same place.
    const std::string encoded = account_json(server->endpoint() + "%E5%A4%87%E4%BB%BD%201/");

    EXPECT_EQ(Json::parse(call("test_webdav_connection", "{" + typed + "}").json)["success"], true);
    EXPECT_TRUE(fs::is_directory(folder / "Vorlane"));
    EXPECT_EQ(call("upload_webdav_backup", "{" + typed + "}"), (Reply{true, "\"Vorlane_backup_20240607_220000.raw.enc\""}));
    EXPECT_TRUE(fs::exists(folder / "Vorlane" / "Vorlane_backup_20240607_220000.raw.enc"));
    // A sub-folder with a backup's name is no backup.
    fs::create_directories(folder / "Vorlane" / "folder.enc");
    fs::permissions(folder / "Vorlane" / "folder.enc", fs::perms::all);
    Json listed = Json::parse(call("list_webdav_backups", "{" + encoded + "}").json);
    // Two entries are in the folder, but folder.enc is a collection, so only the uploaded file is
    // offered.
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["name"], "Vorlane_backup_20240607_220000.raw.enc");
    (void)testing::exec(db(), "DELETE FROM platforms");
    // A .raw.enc file is not sealed, so the restore needs no password field. The row deleted just
    // before must come back.
    EXPECT_EQ(call("restore_webdav_backup", "{" + encoded + R"(,"fileName":"Vorlane_backup_20240607_220000.raw.enc"})"),
              (Reply{true, "null"}));
    EXPECT_EQ(platform_names(), std::vector<std::string>{"券商A"});
    fs::remove_all(backups());
  }
}

// A scripted server for the answers real servers rarely give.
class WebdavFailuresTest : public testing::BackupAppTest {
 protected:
  // Maps "METHOD target" to the status to answer with, for example "PROPFIND /dav" to 207.
  // Declared before the server, as is the map below, so that both are still alive while the server
  // is being destroyed.
  std::map<std::string, int> answers;
  // The connection test's file in the folder, kept and read back as a server would.
  std::map<std::string, std::string> probes;
  testing::ScriptedHttpServer server{[this](const testing::ScriptedHttpServer::Request& req) {
    using Answer = testing::ScriptedHttpServer::Answer;
    // The connection test's write check is handled first, so the tests need to script only the
    // folder statuses. A PUT stores the body and gives 201, a GET returns what was stored, and the
    // DELETE gets 204.
    if (req.target.starts_with("/dav/Vorlane/.vorlane-write-test-")) {
      if (req.method == "PUT") probes[req.target] = req.body;
      if (req.method == "GET" && probes.contains(req.target)) return Answer{200, probes[req.target]};
      return Answer{req.method == "PUT" ? 201 : 204, ""};
    }
    // A request that a test did not script gets 404, so an empty map acts as a server with nothing
    // on it.
    const auto it = answers.find(req.method + " " + req.target);
    const int status = it == answers.end() ? 404 : it->second;
    // A 207 needs a multistatus body to be accepted as a WebDAV answer. This one is empty and so
    // lists no files.
    return Answer{status, status == 207 ? "<d:multistatus xmlns:d=\"DAV:\"/>" : ""};
  }};
  std::string account() { return account_json(server.base_url() + "/dav", "", ""); }
};

TEST_F(WebdavFailuresTest, StatusesBecomeTheirMessages) {
  // The statuses of the steps in order: PROPFIND on the base, PROPFIND on the backup folder, then
  // MKCOL to create it. A 0 fills a step that the expected message does not depend on.
  struct Case {
    int base;
    int folder;
    int mkcol;
    const char* test_message;
  };
  // MKCOL's 405 means that the folder already exists, as when another client made it in between,
  // and counts as success. Its 409 means that the parent is missing, so the base folder is named
  // as not found.
  const Case cases[] = {
      {207, 207, 0, "WebDAV 服务连接成功，具备读写访问权限"},
      {207, 404, 201, "WebDAV 服务连接成功，具备读写访问权限"},
      {207, 404, 405, "WebDAV 服务连接成功，具备读写访问权限"},
      {207, 404, 409, "远端目录不存在: /dav"},
      {207, 404, 507, "WebDAV 远端创建目录失败，HTTP 状态码: 507 Insufficient Storage"},
      {207, 404, 403, "WebDAV 远端创建目录失败，HTTP 状态码: 403 Forbidden"},
      {401, 0, 0, "身份认证失败：账号或应用密码错误 (HTTP 401)"},
      {403, 0, 0, "无权访问此目录 (HTTP 403 Forbidden)"},
      {404, 0, 0, "远端目录不存在: /dav"},
      {500, 0, 0, "WebDAV 响应异常，HTTP 状态码: 500 Internal Server Error"},
      {405, 0, 0, "WebDAV 响应异常，HTTP 状态码: 405 Method Not Allowed"},
  };
  for (const auto& c : cases) {
    answers = {{"PROPFIND /dav", c.base}, {"PROPFIND /dav/Vorlane", c.folder}, {"MKCOL /dav/Vorlane", c.mkcol}};
    Json reply = Json::parse(call("test_webdav_connection", "{" + account() + "}").json);
    EXPECT_EQ(reply["message"], c.test_message);
    // The success flag must agree with the message in each row.
    EXPECT_EQ(reply["success"], std::string(c.test_message).starts_with("WebDAV 服务连接成功"));
  }
  // The empty credentials still authenticate, as the Base64 of ":".
  EXPECT_EQ(server.seen().front().headers["authorization"], "Basic Og==");
  // The first request asks about the base folder alone, so its depth is 0. The listing further
  // down needs the folder's children and sends 1.
  EXPECT_EQ(server.seen().front().headers["depth"], "0");

  // An upload stops at a folder whose parent is not there, and names the PUT's status.
  answers = {{"PROPFIND /dav/Vorlane", 404}, {"MKCOL /dav/Vorlane", 409}};
  EXPECT_EQ(err_detail(call("upload_webdav_backup", "{" + account() + "}")), "参数错误: 远端目录不存在: /dav");
  // The same step refused with 403 is a permission error and not an invalid argument, which shows
  // in the prefix of the detail.
  answers = {{"PROPFIND /dav/Vorlane", 404}, {"MKCOL /dav/Vorlane", 403}};
  EXPECT_EQ(err_detail(call("upload_webdav_backup", "{" + account() + "}")),
            "权限不足: WebDAV 远端创建目录失败，HTTP 状态码: 403 Forbidden");
  // The folder exists this time, so the upload gets as far as the PUT, and that key has to match
  // the exact name the pinned clock gives.
  answers = {{"PROPFIND /dav/Vorlane", 207}, {"PUT /dav/Vorlane/Vorlane_backup_20240607_220000.raw.enc", 507}};
  EXPECT_EQ(err_detail(call("upload_webdav_backup", "{" + account() + "}")),
            "参数错误: WebDAV 上传失败，HTTP 状态码: 507 Insufficient Storage");

  answers = {{"PROPFIND /dav/Vorlane", 500}};
  EXPECT_EQ(err_detail(call("list_webdav_backups", "{" + account() + "}")),
            "参数错误: WebDAV 列表查询失败，HTTP 状态码: 500 Internal Server Error");
  // With nothing scripted the folder answers 404, which the listing takes as no backups yet.
  answers = {};
  EXPECT_EQ(call("list_webdav_backups", "{" + account() + "}"), (Reply{true, "[]"}));
  EXPECT_EQ(server.seen().back().headers["depth"], "1");

  EXPECT_EQ(err_detail(call("restore_webdav_backup", "{" + account() + R"(,"fileName":"a b.raw.enc"})")),
            "参数错误: WebDAV 下载失败，HTTP 状态码: 404 Not Found");
  // The blank in the file name is percent-encoded in the request, while the caller passes the name
  // as it is.
  EXPECT_EQ(server.seen().back().target, "/dav/Vorlane/a%20b.raw.enc");

  // The kinds the replies carry: a refused login or right is a permission failure, a server
  // that cannot be reached a network failure, any other status the request's failure.
  const int closed = testing::closed_loopback_port();
  const std::string unreachable = account_json("http://127.0.0.1:" + std::to_string(closed), "", "");
  struct KindCase {
    std::map<std::string, int> answers;
    const char* command;
    std::string account;
    const char* code;
    const char* detail;  // its start
  };
  // The unreachable rows have no answers because their requests go to the closed port and not to
  // the scripted server. Only the start of each detail is compared, as the rest can hold the
  // transport's own error text.
  const KindCase kinds[] = {
      {{{"PROPFIND /dav/Vorlane", 401}, {"MKCOL /dav/Vorlane", 401}}, "upload_webdav_backup", account(),
       "PERMISSION_DENIED", "权限不足: 身份认证失败：账号或应用密码错误 (HTTP 401)"},
      {{{"PROPFIND /dav/Vorlane", 207}, {"PUT /dav/Vorlane/Vorlane_backup_20240607_220000.raw.enc", 403}},
       "upload_webdav_backup", account(), "PERMISSION_DENIED", "权限不足: WebDAV 上传失败，HTTP 状态码: 403 Forbidden"},
      {{{"PROPFIND /dav/Vorlane", 401}}, "list_webdav_backups", account(), "PERMISSION_DENIED",
       "权限不足: 身份认证失败：账号或应用密码错误 (HTTP 401)"},
      {{}, "upload_webdav_backup", unreachable, "NETWORK_ERROR", "网络错误: WebDAV 远端目录创建请求失败: "},
      {{}, "list_webdav_backups", unreachable, "NETWORK_ERROR", "网络错误: 获取远端备份列表失败: "},
      {{{"PROPFIND /dav/Vorlane", 207}, {"PUT /dav/Vorlane/Vorlane_backup_20240607_220000.raw.enc", 507}},
       "upload_webdav_backup", account(), "INVALID_ARGUMENT", "参数错误: WebDAV 上传失败，HTTP 状态码: 507"},
  };
  for (const auto& c : kinds) {
    answers = c.answers;
    const Reply reply = call(c.command, "{" + c.account + "}");
    SCOPED_TRACE(reply.json);
    ASSERT_FALSE(reply.ok);
    const Json error = Json::parse(reply.json);
    EXPECT_EQ(error["code"], c.code);
    EXPECT_TRUE(error["detail"].get<std::string>().starts_with(c.detail));
  }

  // The connection test reports a dead server as a reply with a message, where the upload and the
  // listing above fail with NETWORK_ERROR.
  Json refused = Json::parse(
      call("test_webdav_connection", "{" + account_json("http://127.0.0.1:" + std::to_string(closed), "", "") + "}")
          .json);
  EXPECT_TRUE(refused["message"].get<std::string>().starts_with("连接 WebDAV 服务器失败: ")) << refused.dump();
  // Blanks and slashes alone trim to an empty address, which has its own message and is not tried
  // as a connection.
  EXPECT_EQ(Json::parse(call("test_webdav_connection", "{" + account_json("  ///\u3000", "", "") + "}").json),
            Json::parse(R"({"success":false,"message":"服务器地址不能为空"})"));
}

// A server that answers 200 to every method, with a page, is no WebDAV server: nothing
// it says counts as a test passed or an upload made.
TEST_F(WebdavFailuresTest, ACatchAllServerIsReportedAsNoWebdavServer) {
  // Replaces the scripted map for the rest of the test. The status is a success, so only a check
  // for 207 can tell this server apart.
  server.set_handler([](const testing::ScriptedHttpServer::Request&) {
    return testing::ScriptedHttpServer::Answer{200, "<html><body>OK</body></html>"};
  });
  EXPECT_EQ(Json::parse(call("test_webdav_connection", "{" + account() + "}").json),
            Json::parse(R"({"success":false,"message":"该地址不是 WebDAV 服务: PROPFIND 返回 200 OK"})"));
  EXPECT_EQ(err_detail(call("upload_webdav_backup", "{" + account() + "}")),
            "参数错误: 该地址不是 WebDAV 服务: PROPFIND 返回 200 OK");
  EXPECT_EQ(err_detail(call("list_webdav_backups", "{" + account() + "}")),
            "参数错误: 该地址不是 WebDAV 服务: PROPFIND 返回 200 OK");
  // A 207 that is no multistatus is none either.
  server.set_handler([](const testing::ScriptedHttpServer::Request&) {
    // The status is right this time, so the refusal has to come from reading the body.
    return testing::ScriptedHttpServer::Answer{207, "<ok/>"};
  });
  EXPECT_EQ(Json::parse(call("test_webdav_connection", "{" + account() + "}").json)["message"],
            "该地址不是 WebDAV 服务: 响应不是 DAV:multistatus");
  // A PUT answered 201 whose file the folder then does not list did not happen.
  server.set_handler([](const testing::ScriptedHttpServer::Request& req) {
    // The PUT seems to succeed, but the listing stays empty, so the upload has to look for its
    // file afterwards to notice that it is not there.
    return testing::ScriptedHttpServer::Answer{req.method == "PUT" ? 201 : 207, "<d:multistatus xmlns:d=\"DAV:\"/>"};
  });
  EXPECT_EQ(err_detail(call("upload_webdav_backup", "{" + account() + "}")),
            "参数错误: WebDAV 上传未生效: 远端目录中没有 Vorlane_backup_20240607_220000.raw.enc");
}

// A server that takes every write but keeps only a part of it, or answers with a part
// of what it keeps, has no working write access: the connection test says so, rather
// than the first upload.
TEST_F(WebdavFailuresTest, AServerThatCutsWhatItIsSentFailsTheConnectionTest) {
  using Answer = testing::ScriptedHttpServer::Answer;
  // The first pass cuts the body when it is stored, the second when it is read back. The client
  // sees the same thing both times, a body that differs from what it sent.
  for (bool cut_on_read : {false, true}) {
    SCOPED_TRACE(cut_on_read);
    // The handler holds this map by reference, so a new one is installed on each pass together
    // with a fresh map.
    std::map<std::string, std::string> kept;
    server.set_handler([&](const testing::ScriptedHttpServer::Request& req) {
      if (req.method == "PROPFIND") return Answer{207, "<d:multistatus xmlns:d=\"DAV:\"/>"};
      if (req.method == "PUT") {
        // Keeps half of the body on the first pass, yet answers 201 as if it had stored all of it.
        kept[req.target] = cut_on_read ? req.body : req.body.substr(0, req.body.size() / 2);
        return Answer{201, ""};
      }
      if (req.method == "GET" && kept.contains(req.target)) {
        const std::string& body = kept[req.target];
        // One missing byte at the end is the smallest cut, so a check of the first part only would
        // miss it.
        return Answer{200, cut_on_read ? body.substr(0, body.size() - 1) : body};
      }
      return Answer{req.method == "DELETE" ? 204 : 200, ""};
    });
    EXPECT_EQ(Json::parse(call("test_webdav_connection", "{" + account() + "}").json),
              Json::parse(R"({"success":false,"message":"WebDAV 写入测试失败: 读回的内容与写入的不一致"})"));
    // The test's file was removed again.
    ASSERT_EQ(server.seen().back().method, "DELETE");
    EXPECT_TRUE(server.seen().back().target.starts_with("/dav/Vorlane/.vorlane-write-test-"));
  }
  // A write refused outright names its status.
  server.set_handler([](const testing::ScriptedHttpServer::Request& req) {
    // The folder looks fine and only the PUT is refused, so the message must carry the PUT's
    // status and not report a mismatch on reading back.
    if (req.method == "PROPFIND") return Answer{207, "<d:multistatus xmlns:d=\"DAV:\"/>"};
    return Answer{req.method == "PUT" ? 507 : 200, ""};
  });
  EXPECT_EQ(Json::parse(call("test_webdav_connection", "{" + account() + "}").json)["message"],
            "WebDAV 写入测试失败，HTTP 状态码: 507 Insufficient Storage");
}

// Every reply is read up to its cap and every transfer ends within its time limit,
// however much or however slowly the server sends.
TEST_F(WebdavFailuresTest, EndlessAndTricklingBodiesEndInAnError) {
  using Answer = testing::ScriptedHttpServer::Answer;
  const std::string block(64 * 1024, 'x');
  // An answer whose body comes from a callback: each call supplies the next 64 KiB, and returning
  // true says that more follows, so the body never ends by itself.
  auto endless = [&](int status) {
    return Answer{status, "", [&](std::string& next) {
                    next = block;
                    return true;
                  }};
  };
  server.set_handler([&](const testing::ScriptedHttpServer::Request&) { return endless(207); });
  // The cap is 1 MiB. Sixteen blocks of 65,536 bytes make exactly 1,048,576, so the seventeenth
  // goes past it.
  EXPECT_EQ(Json::parse(call("test_webdav_connection", "{" + account() + "}").json)["message"],
            "连接 WebDAV 服务器失败: response body exceeds 1048576 bytes");
  // The listing may be much longer than other replies, so its cap is 16 MiB, and exceeding it is
  // reported as an XML reading error.
  EXPECT_EQ(err_detail(call("list_webdav_backups", "{" + account() + "}")), "参数错误: 读取 XML 响应失败: 响应超过 16 MiB");
  server.set_handler([&](const testing::ScriptedHttpServer::Request& req) {
    // Only the reply to the PUT is endless. The cap has to hold for replies nobody needs to read,
    // as an upload could otherwise hang after its data was sent.
    return req.method == "PUT" ? endless(201) : Answer{207, "<d:multistatus xmlns:d=\"DAV:\"/>"};
  });
  EXPECT_EQ(err_detail(call("upload_webdav_backup", "{" + account() + "}")),
            "参数错误: 上传 WebDAV 备份失败: response body exceeds 1048576 bytes");

  // The restore's download, with limits a test can wait for.
  WebdavAccount small{server.base_url() + "/dav", "", "", WebdavLimits{1024 * 1024, std::chrono::seconds(2)}};
  // The restore is called directly and not through its command, because the account built above
  // carries its own limits: 1 MiB and 2 seconds.
  const RestoreTarget target{std::nullopt, db(), state->finance_pool()};
  const KnownFolders& folders = state->known_folders();
  const BackupEnv env{&folders, &events, &clock};
  server.set_handler([&](const testing::ScriptedHttpServer::Request&) { return endless(200); });
  auto too_large = restore_webdav_backup(env, target, small, "x.raw.enc", std::nullopt, nullptr);
  ASSERT_FALSE(too_large);
  // The message gives the limit of this account, 1,048,576 bytes, and not a fixed one.
  EXPECT_EQ(too_large.error().detail(), "WebDAV 备份文件过大（上限 1048576 字节）");
  server.set_handler([&](const testing::ScriptedHttpServer::Request&) {
    // Sends 2,048 bytes every 100 ms, about 20 KiB per second. In the 2 seconds allowed that is
    // roughly 40 KiB, far below the 1 MiB cap, so the time limit is what ends the transfer.
    return Answer{200, "", [](std::string& next) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    next = std::string(2048, 'x');  // above the stall limit, never done
                    return true;
                  }};
  });
  // Without the whole-request limit this would never return.
  auto slow = restore_webdav_backup(env, target, small, "x.raw.enc", std::nullopt, nullptr);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().detail().starts_with("下载 WebDAV 备份失败: ")) << slow.error().detail();
  // Nothing of either download is left in the private temporary folder.
  for (const auto& e : fs::directory_iterator(*private_temp_dir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("webdav-restore-")) << e.path();
  }
}

// A name another upload took between the listing and the PUT (412) is passed over: the
// body is sent again, from its first byte, under the next name, and is the same bytes:
// the same pinned state of each database, sealed under the same key and nonce.
TEST_F(WebdavFailuresTest, APutRefusedAsTakenIsSentAgainUnderTheNextName) {
  using testing::ScriptedHttpServer;
  platform("券商A");
  // Twenty million random bytes make the body large, so a second send that did not start from the
  // first byte would differ from the first one.
  ASSERT_TRUE(testing::exec(db(), "CREATE TABLE bulk AS SELECT randomblob(20000000) AS data"));
  // Keeps the body of each PUT, the refused one included, while the map below holds only the files
  // that were accepted.
  std::vector<std::string> puts;
  std::map<std::string, std::size_t> stored;
  std::mutex m;
  server.set_handler([&](const ScriptedHttpServer::Request& req) {
    // The handler may run on the server's own thread, so the shared containers are changed under
    // the lock.
    std::lock_guard lock(m);
    if (req.method == "PUT") {
      puts.push_back(req.body);
      // Refuses only the first PUT and does not store it, as if another client had taken the name
      // after the listing was read.
      if (puts.size() == 1) return ScriptedHttpServer::Answer{412, ""};
      stored[req.target] = req.body.size();
      return ScriptedHttpServer::Answer{201, ""};
    }
    // The listing is built from the accepted files with their true sizes, so the upload can find
    // its file there after the second PUT.
    std::string listing = "<d:multistatus xmlns:d=\"DAV:\">";
    for (const auto& [target, size] : stored) {
      listing += "<d:response><d:href>" + target + "</d:href><d:propstat><d:prop><d:getcontentlength>" +
                 std::to_string(size) + "</d:getcontentlength></d:prop></d:propstat></d:response>";
    }
    return ScriptedHttpServer::Answer{207, listing + "</d:multistatus>"};
  });
  const Reply uploaded = call("upload_webdav_backup", "{" + account() + R"(,"encryptionPassword":"pw"})");
  // The refused name had no counter, so the next one is _002, and the reply names the file that
  // was really stored.
  EXPECT_EQ(uploaded, (Reply{true, "\"Vorlane_backup_20240607_220000_002.enc\""}));
  ASSERT_EQ(puts.size(), 2u);
  // Compared inside EXPECT_TRUE so that a failure does not print two bodies of some 20 MB each.
  EXPECT_TRUE(puts[0] == puts[1]);
  // Equal bodies could still be equally broken, so the package is opened again step by step:
  // unsealed, split into its images, and the securities image written out as a file.
  auto bundle = decrypt_backup_package("pw", puts[1]);
  ASSERT_TRUE(bundle);
  auto images = parse_backup_bundle(*bundle);
  ASSERT_TRUE(images);
  const fs::path copy = user_dir() / "sent.db";
  { std::ofstream(copy, std::ios::binary) << images->securities; }
  // The stream that wrote the copy is a temporary, closed at the end of its own statement, so the
  // file is complete when it is opened here.
  auto sent = sqlite::Connection::open(copy, sqlite::OpenMode::ReadOnly);
  ASSERT_TRUE(sent);
  // Returns the first column of the first row, or an empty string if the query fails, so that a
  // broken file shows up as a failed comparison.
  auto first = [&](const char* sql) {
    auto stmt = sent->prepare(sql);
    return stmt && stmt->step() ? std::string(stmt->column_text(0)) : std::string();
  };
  // SQLite answers "ok" only when it finds no damage, and the blob's length then shows that the
  // content is complete.
  EXPECT_EQ(first("PRAGMA quick_check"), "ok");
  EXPECT_EQ(first("SELECT length(data) FROM bulk"), "20000000");
}

TEST_F(WebdavFailuresTest, BadDownloadsChangeNothingLocally) {
  platform("券商A");
  // The handler reads this variable by reference, so assigning to it changes what the next
  // download returns.
  std::string bundle = *build_backup_bundle("not a database", "");
  server.set_handler([&](const testing::ScriptedHttpServer::Request& req) {
    // A .db download gets only the 15 characters that begin an SQLite file, so a look at the
    // opening text alone would take it for a database. Other names get the bundle.
    return testing::ScriptedHttpServer::Answer{200, req.target.ends_with(".db") ? std::string("SQLite format 3") : bundle};
  });
  EXPECT_EQ(err_detail(call("restore_webdav_backup", "{" + account() + R"(,"fileName":"plain.db"})")),
            "参数错误: 备份文件结构损坏");
  // The refusal names the backup chosen, not the private copy it was checked in.
  EXPECT_EQ(err_detail(call("restore_webdav_backup", "{" + account() + R"(,"fileName":"x.raw.enc"})")),
            "参数错误: 备份文件不是有效的数据库: x.raw.enc");
  // A well-formed bundle whose images are both empty is refused, since there would be nothing to
  // restore from it.
  bundle = *build_backup_bundle("", "");
  EXPECT_EQ(err_detail(call("restore_webdav_backup", "{" + account() + R"(,"fileName":"x.raw.enc"})")),
            "参数错误: 备份中没有可恢复的数据库");
  // A sealed package is judged by its tag before its bundle; a damaged one leaves none of
  // its unchecked bytes behind.
  const std::string sealed = *encrypt_backup_package("pw", *build_backup_bundle(std::string(300'000, 'x'), "y"));
  bundle = sealed;
  // Flipping a single bit in the last byte is enough to make decryption fail, with the same
  // message as a wrong password.
  bundle.back() ^= 1;
  EXPECT_EQ(err_detail(call("restore_webdav_backup", "{" + account() + R"(,"fileName":"x.enc","encryptionPassword":"pw"})")),
            "参数错误: 解密失败：主密码错误或密文已被篡改损坏");
  bundle = sealed;
  // The intact package opens with " pw ", which shows that the restore trims the password as the
  // upload does. It then fails only because the content is no database.
  EXPECT_EQ(err_detail(call("restore_webdav_backup", "{" + account() + R"(,"fileName":"x.enc","encryptionPassword":" pw "})")),
            "参数错误: 备份文件不是有效的数据库: x.enc");
  for (auto& e : fs::directory_iterator(user_dir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("temp_restore_")) << e.path();
  }
  EXPECT_FALSE(fs::exists(backups())) << "no safety backup of a bad file";
  // After all the refused downloads the local data must still be the one row added at the start.
  EXPECT_EQ(testing::query_rows(db(), "SELECT name FROM platforms"), std::vector<std::string>{"券商A"});
}

}  // namespace
}  // namespace vorlane
