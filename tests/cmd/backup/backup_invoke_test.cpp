/*
 * Sends the backup commands, ids 1 to 10, to the invoke runner in three runs that share one root
 * directory. The first run makes a backup and starts the schedule, the second lists and restores
 * that backup and stops the schedule, and the third restores by the timestamp the second one
 * listed. Their order is therefore fixed.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/json_text.hpp"
#include "services/net/loopback_server.hpp"
#include "support/invoke_runner.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

TEST(BackupCommandsThroughTheRunner, TheTenCommandsAnswerAndTheExitStopsTheSchedule) {
  testing::TempDir root;
  // Nothing listens on this port, so the listing and the upload fail at the network step, each
  // with its own prefix.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port());
  const std::string account = R"("endpoint":")" + closed + R"(","username":"u","password":"p")";
  auto first = testing::run_invoke(
      root.path(),
      {R"({"id":1,"cmd":"run_backup_now","args":{}})",
       R"({"id":2,"cmd":"test_webdav_connection","args":{"endpoint":" ","username":"","password":""}})",
       R"({"id":3,"cmd":"list_webdav_backups","args":{)" + account + "}}",
       R"({"id":4,"cmd":"upload_webdav_backup","args":{)" + account + "}}",
       R"({"id":5,"cmd":"restore_webdav_backup","args":{)" + account + R"(,"fileName":".."}})",
       R"({"id":6,"cmd":"start_backup_schedule","args":{"input":{"intervalDays":1}}})"});
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  auto a = testing::replies_by_id(first);
  ASSERT_EQ(a.size(), 6u) << first.stderr_text;
  EXPECT_NE(a[1]["ok"].get<std::string>().find("/users/default/backups/"), std::string::npos) << a[1].dump();
  // An endpoint of one space counts as empty, and the result is an ok reply with success false,
  // not an err.
  EXPECT_EQ(a[2]["ok"], Json::parse(R"({"success":false,"message":"服务器地址不能为空"})"));
  EXPECT_TRUE(a[3]["err"]["detail"].get<std::string>().starts_with("网络错误: 获取远端备份列表失败: "));
  EXPECT_TRUE(a[4]["err"]["detail"].get<std::string>().starts_with("网络错误: WebDAV 远端目录创建请求失败: "));
  // The reply is an argument error although the port is closed, so the name is refused before a
  // connection is tried.
  EXPECT_EQ(a[5]["err"]["detail"], "参数错误: 备份文件名非法: ..");
  EXPECT_TRUE(a[6]["ok"].is_null());

  auto second = testing::run_invoke(root.path(), {R"({"id":7,"cmd":"list_available_backups_cmd","args":{}})",
                                                  R"({"id":8,"cmd":"restore_from_latest_backup_cmd","args":{}})",
                                                  R"({"id":9,"cmd":"stop_backup_schedule","args":{}})"});
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  auto b = testing::replies_by_id(second);
  // Only the backup of request 1 is listed; starting the schedule with request 6 added none.
  ASSERT_EQ(b[7]["ok"].size(), 1u) << b[7].dump();
  EXPECT_TRUE(b[8]["ok"].is_string()) << b[8].dump();
  EXPECT_TRUE(b[9]["ok"].is_null());

  const std::string stamp = b[7]["ok"][0]["timestamp"];
  auto third = testing::run_invoke(
      root.path(), {R"({"id":10,"cmd":"restore_from_backup_timestamp_cmd","args":{"timestamp":")" + stamp + "\"}}"});
  EXPECT_TRUE(testing::replies_by_id(third)[10]["ok"].is_string()) << third.lines.back();
}

}  // namespace
}  // namespace vorlane
