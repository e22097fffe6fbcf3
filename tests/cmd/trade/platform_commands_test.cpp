/*
 * Runs the platform commands for creating, listing, editing and choosing the default, and compares
 * their replies with the rows of the platforms table. Amounts and rates are expected as texts both
 * in the replies and in the table, so the tests compare exact characters and not numeric values.
 * Ids follow the order of creation within a test, which is why requests name 1, 2 or 3 directly.
 * Refusals are checked by comparing the stored rows before and after, and one test adds a second
 * connection to compete for the write lock.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using testing::query_rows;
using testing::query_text;

// Compared as raw text, so it fixes the key order and the exact digits of each default. The create
// and the list replies must both match it.
constexpr const char* kDefaultsReply =
    R"({"id":1,"name":"券商A","commissionRateStock":"0.0003","commissionRateFund":"0.0003","taxRate":"0.001",)"
    R"("transferFeeRateSh":"0.00002","transferFeeRateSz":"0","minFee":"5","balance":"0","enableMargin":false,)"
    R"("marginRate":"0.0001","marginRatio":"0.5","marginLimit":"0","usedMarginLimit":"0","singleStockLimit":"0.25",)"
    R"("forceLiquidationLine":"1.3","warningLine":"1.5","isDefault":false,"updatedAt":"2024-06-08 10:00:00",)"
    R"("note":null})";

// The same reply serves a duplicate name and a row that cannot be decoded, so it does not tell
// which of them happened.
const std::string kDbError = R"({"code":"DB_ERROR","detail":"数据库错误","message":"数据库错误"})";

// The text is put into the JSON unescaped, so it must not contain quotes or backslashes.
std::string not_found(const std::string& what) {
  return R"({"code":"NOT_FOUND","detail":"记录不存在: )" + what + R"(","message":"记录不存在"})";
}

class PlatformCommandsTest : public testing::LedgerAppTest {
 protected:
  std::vector<std::string> stored() { return query_rows(db(), "SELECT * FROM platforms ORDER BY id"); }
  std::vector<std::string> flags() { return query_rows(db(), "SELECT id, is_default FROM platforms ORDER BY id"); }
};

TEST_F(PlatformCommandsTest, ANameAloneIsStoredWithTheCreateDefaultsAsTheirOwnTexts) {
  EXPECT_EQ(call("get_platforms", "{}"), (Reply{true, "[]"}));
  // The unknown key is ignored, not refused.
  EXPECT_EQ(call("create_platform", R"({"input":{"name":"券商A","unknownKey":1}})"), (Reply{true, kDefaultsReply}));
  EXPECT_EQ(stored(), std::vector<std::string>{"1|券商A|0.0003|0.0003|0.001|0.00002|0|5|0|0|0.0001|0.5|0|0|0.25|1.3|"
                                               "1.5|0|2024-06-08 10:00:00|NULL"});
  EXPECT_EQ(call("get_platforms", "{}"), (Reply{true, std::string("[") + kDefaultsReply + "]"}));
}

TEST_F(PlatformCommandsTest, GivenValuesAreStoredUnchangedAndUnvalidated) {
  // Amounts may be given as JSON numbers or texts. The number -20.5 becomes the text "-20.5", and
  // "5.00" keeps its zeros.
  Json p = ok("create_platform",
              R"({"input":{"name":" ","minFee":"5.00","balance":-20.5,"taxRate":0,"enableMargin":true,)"
              R"("isDefault":true,"note":""}})");
  EXPECT_EQ(p["name"], " ");
  EXPECT_EQ(p["minFee"], "5.00");
  EXPECT_EQ(p["balance"], "-20.5");
  EXPECT_EQ(p["taxRate"], "0");
  EXPECT_EQ(p["enableMargin"], true);
  EXPECT_EQ(p["note"], "");
  EXPECT_EQ(query_text(db(), "SELECT min_fee || '|' || balance || '|' || enable_margin FROM platforms"),
            "5.00|-20.5|1");

  // Creating another flagged platform touches no other row.
  platform("券商B", R"(,"isDefault":true)");
  // Two platforms can be flagged at once after creation; set_default_platform is what brings them
  // down to one.
  EXPECT_EQ(flags(), (std::vector<std::string>{"1|1", "2|1"}));
}

TEST_F(PlatformCommandsTest, RefusedCreatesLeaveTheTableAsItWas) {
  platform("券商A");
  const auto before = stored();
  EXPECT_EQ(call("create_platform", R"({"input":{"name":"券商A","balance":"100"}})"), (Reply{false, kDbError}));
  // Unlike the duplicate name above, these fail while the arguments are decoded. Even 1 is not
  // accepted for a boolean.
  for (const char* args : {R"({"input":{}})", R"({"input":{"name":null}})", R"({"input":{"name":"X","minFee":"abc"}})",
                           R"({"input":{"name":"X","enableMargin":1}})", R"({})"}) {
    SCOPED_TRACE(args);
    Reply r = call("create_platform", args);
    EXPECT_FALSE(r.ok);
    // Finding the text at position 0 means the reply starts with it. The rest differs from case to
    // case and is left open.
    EXPECT_EQ(r.json.rfind("\"invalid args `input` for command `create_platform`: ", 0), 0u) << r.json;
  }
  EXPECT_EQ(stored(), before);
}

TEST_F(PlatformCommandsTest, AnEditMergesTheGivenValuesAndStampsTheTime) {
  const std::int64_t id = platform("券商A", R"(,"note":"旧备注","balance":"50")");
  // Moves the clock past the creation time so that a renewed stamp can be seen.
  clock.set(testing::closed_market_instant() + std::chrono::minutes(5));

  // Only the id: every value stays, the stamp moves, the reply is the stored row.
  Json same = ok("update_platform", R"({"input":{"id":1}})");
  EXPECT_EQ(same["updatedAt"], "2024-06-08 10:05:00");
  EXPECT_EQ(same["note"], "旧备注");
  EXPECT_EQ(ok("get_platforms", "{}")[0], same);

  // Null keeps a value; an empty note empties it; a balance is overwritten directly.
  Json edited = ok("update_platform",
                   R"({"input":{"id":1,"name":null,"note":null,"minFee":"0.1","balance":1000,"isDefault":true}})");
  EXPECT_EQ(edited["name"], "券商A");
  EXPECT_EQ(edited["note"], "旧备注");
  EXPECT_EQ(edited["minFee"], "0.1");
  EXPECT_EQ(edited["balance"], "1000");
  EXPECT_EQ(edited["isDefault"], true);
  EXPECT_EQ(ok("update_platform", R"({"input":{"id":1,"note":""}})")["note"], "");
  // Overwriting the balance through an edit records neither a fund flow nor a balance snapshot.
  EXPECT_EQ(query_text(db(), "SELECT COUNT(*) FROM platform_fund_flows"), "0");
  EXPECT_EQ(query_text(db(), "SELECT COUNT(*) FROM platform_balance_snapshots"), "0");
  EXPECT_EQ(id, 1);
}

TEST_F(PlatformCommandsTest, RefusedEditsChangeNothing) {
  platform("券商A");
  platform("券商B");
  const auto before = stored();
  EXPECT_EQ(call("update_platform", R"({"input":{"id":99,"name":"X"}})"), (Reply{false, not_found("平台 99")}));
  // A name already in use ends in the general database error, whereas the missing id above gets
  // its own NOT_FOUND reply.
  EXPECT_EQ(call("update_platform", R"({"input":{"id":2,"name":"券商A"}})"), (Reply{false, kDbError}));
  EXPECT_FALSE(call("update_platform", R"({"input":{"name":"X"}})").ok);
  EXPECT_EQ(stored(), before);
}

TEST_F(PlatformCommandsTest, AnEditNeverOverwritesABalanceMovedWhileItWaited) {
  platform("券商A", R"(,"balance":"100")");
  // Another writer holds the database while it moves the balance.
  auto other = sqlite::Connection::open(db().path());
  ASSERT_TRUE(other);
  // BEGIN IMMEDIATE takes the write lock at once, so the edit cannot write until the COMMIT below.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE; UPDATE platforms SET balance = '777' WHERE id = 1"));
  // The async policy is required: a deferred call would first run inside get(), after the commit,
  // and the two writers would never overlap.
  auto edit = std::async(std::launch::async, [this] { return call("update_platform", R"({"input":{"id":1,"name":"改名"}})"); });
  // Give the edit the chance to read before the writer commits; an edit that read
  // outside its write transaction would then carry the old balance back.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(other->exec("COMMIT"));
  // Must come after the COMMIT, because the edit is waiting for a lock that this thread holds.
  Reply r = edit.get();
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(Json::parse(r.json)["balance"], "777");
  EXPECT_EQ(query_text(db(), "SELECT name || '|' || balance FROM platforms"), "改名|777");
}

TEST_F(PlatformCommandsTest, SettingTheDefaultLeavesExactlyThatPlatformFlagged) {
  platform("A", R"(,"isDefault":true)");
  platform("B", R"(,"isDefault":true)");
  platform("C");
  const auto stamps = query_rows(db(), "SELECT updated_at FROM platforms ORDER BY id");
  clock.set(testing::closed_market_instant() + std::chrono::hours(1));
  EXPECT_EQ(call("set_default_platform", R"({"id":3})"), (Reply{true, "null"}));
  EXPECT_EQ(flags(), (std::vector<std::string>{"1|0", "2|0", "3|1"}));
  // Changing the default flag does not count as an edit: the clock is an hour further on, yet the
  // stamps are the old ones.
  EXPECT_EQ(query_rows(db(), "SELECT updated_at FROM platforms ORDER BY id"), stamps);

  // An id without a platform is refused and every flag stays.
  EXPECT_EQ(call("set_default_platform", R"({"id":42})"), (Reply{false, not_found("平台 42")}));
  EXPECT_EQ(flags(), (std::vector<std::string>{"1|0", "2|0", "3|1"}));
  EXPECT_FALSE(call("set_default_platform", R"({"id":"3"})").ok);
}

TEST_F(PlatformCommandsTest, AListWithARowThatDoesNotDecodeFailsWhole) {
  platform("A");
  platform("B");
  // Written by SQL because the create command refuses a value that is not a number. The sound
  // first row does not save the list.
  ASSERT_TRUE(testing::exec(db(), "UPDATE platforms SET tax_rate = 'abc' WHERE id = 2"));
  EXPECT_EQ(call("get_platforms", "{}"), (Reply{false, kDbError}));
}

}  // namespace
}  // namespace vorlane
