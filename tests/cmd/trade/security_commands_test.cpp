/*
 * Checks the security list against the five seeded securities: its order, its exact JSON and its
 * failure when a row cannot be decoded. The tests change the table by SQL first and then read it
 * through the command.
 */
#include <gtest/gtest.h>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

class SecurityCommandsTest : public testing::LedgerAppTest {};

TEST_F(SecurityCommandsTest, EveryRowIsListedByCodeInByteOrderWithItsNullsAndStoredPrices) {
  // Gives four columns and leaves the others to NULL or their column defaults, which the raw text
  // check below relies on.
  ASSERT_TRUE(testing::exec(db(), "INSERT INTO securities (code, name, market, sec_type) VALUES ('X1', '测试', 'OTHER', "
                                  "'OTHER')"));
  ASSERT_TRUE(testing::exec(db(), "UPDATE securities SET current_price = '10.50', prev_close = '10' WHERE code = "
                                  "'600000'"));
  Json list = ok("get_securities", "{}");
  ASSERT_TRUE(list.is_array());
  std::vector<std::string> codes;
  for (const auto& s : list) codes.push_back(s["code"]);
  // Codes compare as text: "000001" precedes "00700" because its third character is smaller, and
  // digits precede the letter X.
  EXPECT_EQ(codes, (std::vector<std::string>{"000001", "00700", "510300", "600000", "830799", "X1"}));
  EXPECT_EQ(list[3]["currentPrice"], "10.50");
  EXPECT_EQ(list[3]["prevClose"], "10");
  // Keys in the record's order, absent texts as null, a price never set as its column default.
  const Reply raw = call("get_securities", "{}");
  EXPECT_TRUE(raw.json.ends_with(R"(,{"id":6,"code":"X1","apiCode":null,"name":"测试","pinyinAbbr":null,)"
                            R"("pinyinFull":null,"market":"OTHER","secType":"OTHER","industry":null,)"
                            R"("currentPrice":"0.0","prevClose":"0.0","updatedAt":null,"note":null}])"))
      << raw.json;
}

TEST_F(SecurityCommandsTest, AnEmptyListIsEmptyAndABadRowFailsTheWholeList) {
  // The table accepts this market but the list cannot decode it, so one bad row costs all the
  // others.
  ASSERT_TRUE(testing::exec(db(), "UPDATE securities SET market = 'NYSE' WHERE code = '00700'"));
  EXPECT_EQ(call("get_securities", "{}"),
            (Reply{false, R"({"code":"DB_ERROR","detail":"数据库错误","message":"数据库错误"})"}));
  ASSERT_TRUE(testing::exec(db(), "DELETE FROM securities"));
  EXPECT_EQ(call("get_securities", "{}"), (Reply{true, "[]"}));
}

}  // namespace
}  // namespace vorlane
