// The kind every failure road replies with, through the dispatcher: a person is never
// told that an unreachable server, a refused password or a request the ledger forbids
// is an argument error, and a caller can branch on the code.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "services/backup/backup_test_support.hpp"
#include "services/backup/scripted_http_server.hpp"
#include "services/net/loopback_server.hpp"

namespace vorlane {
namespace {

class FailureKindsTest : public testing::BackupAppTest {
 protected:
  // Refuses every request's credentials, as a WebDAV server does for a wrong password.
  testing::ScriptedHttpServer refusing{
      [](const testing::ScriptedHttpServer::Request&) { return testing::ScriptedHttpServer::Answer{401, ""}; }};

  static std::string webdav_args(const std::string& endpoint) {
    return Json{{"endpoint", endpoint}, {"username", "u"}, {"password", "wrong"}}.dump();
  }
};

TEST_F(FailureKindsTest, EachRoadRepliesWithItsKind) {
  ASSERT_TRUE(call("setup_master_password", R"({"password":"secret-1","remember":false})").ok);
  const std::int64_t kept = platform("券商A");
  const std::int64_t traded = platform("券商B");
  ASSERT_TRUE(trade(traded, security("600000"), "2024-06-03 09:35:00", "BUY", "30.00", 100).ok);
  const std::string offline = fmt::format("http://127.0.0.1:{}/dav", testing::closed_loopback_port());

  struct Case {
    const char* road;
    std::string command;
    std::string args;
    const char* code;
    const char* message;
    std::string detail;  // its start
  };
  const Case cases[] = {
      {"a wrong old master password", "change_master_password", R"({"oldPassword":"secret-2","newPassword":"secret-3"})",
       "PERMISSION_DENIED", "权限不足", "权限不足: 原主密码输入错误"},
      {"a wrong password to lift the lock", "disable_master_password", R"({"password":"secret-2"})", "PERMISSION_DENIED",
       "权限不足", "权限不足: 主密码输入错误，无法解除保护"},
      {"an account that still has trades", "delete_platform", fmt::format(R"({{"id":{}}})", traded), "REFUSED",
       "操作被拒绝", "操作被拒绝: 该券商账户下存在 1 笔交易记录，无法删除。请先删除相关交易记录"},
      {"an upload the server refuses the password of", "upload_webdav_backup",
       webdav_args(refusing.base_url() + "/dav"), "PERMISSION_DENIED", "权限不足",
       "权限不足: 身份认证失败：账号或应用密码错误 (HTTP 401)"},
      {"an upload to a server that is not there", "upload_webdav_backup", webdav_args(offline), "NETWORK_ERROR",
       "网络错误", "网络错误: WebDAV 远端目录创建请求失败: "},
      {"an argument that is wrong stays one", "delete_platform", R"({"id":987654})", "NOT_FOUND", "记录不存在",
       "记录不存在: 指定的券商账户不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    const Reply reply = call(c.command, c.args);
    ASSERT_FALSE(reply.ok) << reply.json;
    const Json error = Json::parse(reply.json);
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["message"], c.message);
    EXPECT_TRUE(error["detail"].get<std::string>().starts_with(c.detail)) << error.dump();
  }
  // Nothing a refusal touched changed.
  EXPECT_EQ(call("verify_master_password", R"({"password":"secret-1"})"), (Reply{true, "true"}));
  EXPECT_EQ(testing::query_rows(db(), "SELECT id FROM platforms WHERE id IN (" + std::to_string(kept) + ", " +
                                          std::to_string(traded) + ") ORDER BY id"),
            (std::vector<std::string>{std::to_string(kept), std::to_string(traded)}));
}

}  // namespace
}  // namespace vorlane
