// The transaction list through the dispatcher: every filter, the order, the limit and
// the reply form of a row.
#include "services/ledger/transaction_query.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "services/ledger/cash_command_fixture.hpp"

namespace vorlane {
namespace {

class GetTransactionsCommand : public testing::CashCommandTest {
 protected:
  void SetUp() override {
    testing::CashCommandTest::SetUp();
    sql("INSERT INTO platforms (id, name) VALUES (1, 'A'), (2, 'B');"
        "INSERT INTO securities (id, code, name, market, sec_type) VALUES"
        " (10, '600519', 'stock', 'SH', 'STOCK'), (11, '510300', 'fund', 'SH', 'FUND');"
        "INSERT INTO transactions (id, platform_id, security_id, txn_date, txn_type, price, quantity, amount,"
        " fee_total, fee_commission, fee_tax, fee_transfer, fee_other, note) VALUES"
        " (1, 1, 10, '2024-02-29 15:00:00', 'BUY', '9.5', 100, '-955.00', '5.00', '5.00', '0.00', '0.00', "
        "'0.00', NULL),"
        // 2 and 3 at the same instant, stored in the other order of their ids' list.
        " (3, 1, 11, '2024-03-01 09:31:00', 'BUY', '10.00', 100, '-1005.00', '5.00', '5.00', '0.00', '0.00', "
        "'0.00', NULL),"
        " (2, 1, 10, '2024-03-01 09:31:00', 'BUY', '10', 100, '-1005.00', '5.00', '5.00', '0.00', '0.00', "
        "'0.00', NULL),"
        " (4, 2, 10, '2024-03-01 23:59:59', 'SELL', '100', 100, '9979.70', '20.30', '5.00', '15.30', '0.00', "
        "'10.00', 's'),"
        " (5, 2, 11, '2024-03-02 00:00:00', 'DIVIDENDSTOCK', '10.01', 10, '0', '0.0', '0.0', '0.0', '0.0', "
        "'0.0', NULL),"
        " (6, 1, 10, '2024-03-03 10:00:00', 'SELL', '12', 100, '1195.00', '5.00', '5.00', '1.00', '0.00', "
        "'2.00', NULL),"
        " (7, 2, 10, '2024-03-04 00:00:00', 'DIVIDEND', '0.5', 100, '50.00', '0.0', '0.0', '0.0', '0.0', "
        "'0.0', NULL)");
  }
  std::vector<int> ids(const std::string& args) {
    std::vector<int> out;
    for (const auto& t : ok_json("get_transactions", args)) out.push_back(t["id"].get<int>());
    return out;
  }
};

TEST_F(GetTransactionsCommand, FiltersCombineBeforeTheNewestFirstOrderAndTheLimit) {
  const std::vector<int> all{7, 6, 5, 4, 3, 2, 1};  // equal times: the higher id first
  struct Case {
    const char* query;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"null", all},
      {"{}", all},
      {R"({"unknownKey": 1})", all},
      {R"({"limit": 0})", {}},
      {R"({"limit": 2})", {7, 6}},
      {R"({"limit": -1})", all},
      {R"({"platformId": 1, "limit": 2})", {6, 3}},  // the limit counts matching rows only
      {R"({"platformId": 2, "txnType": "SELL"})", {4}},
      {R"({"securityId": 11})", {5, 3}},
      {R"({"txnType": "DIVIDEND_STOCK"})", {5}},
      {R"({"txnType": "DIVIDEND"})", {7}},
      {R"({"secType": "FUND"})", {5, 3}},
      {R"({"secType": "BOND"})", {}},
      // By calendar day on both sides, whatever the time of day.
      {R"({"startDate": "2024-03-01", "endDate": "2024-03-01"})", {4, 3, 2}},
      {R"({"endDate": "2024-03-01"})", {4, 3, 2, 1}},
      {R"({"startDate": "2024-03-01 15:00:00"})", {7, 6, 5, 4, 3, 2}},
      {R"({"endDate": "2024-03-01 00:00:00"})", {4, 3, 2, 1}},
      // A bound the date function cannot read matches nothing; values are never SQL text.
      {R"({"startDate": ""})", {}},
      {R"({"startDate": "no date"})", {}},
      {R"({"endDate": "2099-01-01') OR ('1'='1"})", {}},
      // By value, never by text: 9.5 < 10 = 10.00 < 10.01 < 12 < 100.
      {R"({"priceMin": "10"})", {6, 5, 4, 3, 2}},
      {R"({"priceMin": 10})", {6, 5, 4, 3, 2}},
      {R"({"priceMax": "10"})", {7, 3, 2, 1}},
      {R"({"priceMin": 9.5, "priceMax": "10.000"})", {3, 2, 1}},
      {R"({"priceMin": "10.005", "priceMax": 12})", {6, 5}},
      {R"({"priceMin": "12", "priceMax": "10"})", {}},
      {R"({"platformId": 1, "secType": "STOCK", "startDate": "2024-03-01", "priceMax": "11", "limit": 5})",
       {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ids(fmt::format(R"({{"query": {}}})", c.query)), c.ids);
  }
  EXPECT_EQ(ids("{}"), all);  // no query at all
}

TEST_F(GetTransactionsCommand, RowsSplitTheWithholdingTaxOutOfTheStampTax) {
  const Json list = ok_json("get_transactions", R"({"query": {"txnType": "SELL"}})");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["tradeTax"], "0");  // fee_other 2.00 above fee_tax 1.00
  EXPECT_EQ(list[0]["dividendWithholdingTax"], "2.00");
  EXPECT_EQ(
      call("get_transactions", R"({"query": {"platformId": 2, "txnType": "SELL"}})"),
      (Reply{true,
             R"([{"id":4,"platformId":2,"securityId":10,"txnDate":"2024-03-01T23:59:59","txnType":"SELL",)"
             R"("price":"100","quantity":100,"amount":"9979.70","feeTotal":"20.30","feeCommission":"5.00",)"
             R"("feeTax":"15.30","tradeTax":"5.30","dividendWithholdingTax":"10.00","feeTransfer":"0.00",)"
             R"("feeOther":"10.00","feeMisc":"0.0","note":"s","relatedId":null}])"}));
}

TEST_F(GetTransactionsCommand, AStoredPriceThatIsNotADecimalFailsTheListWhole) {
  sql("UPDATE transactions SET price = 'ten' WHERE id = 2");
  const Reply db_error{false, R"({"code":"DB_ERROR","detail":"数据库错误","message":"数据库错误"})"};
  EXPECT_EQ(call("get_transactions", "{}"), db_error);
  // Also where the price filter meets it, rather than dropping the row unnoticed. (Rows
  // beyond the limit are no longer read at all: the list walks its index newest first.)
  EXPECT_EQ(call("get_transactions", R"({"query": {"priceMin": "0", "limit": 10}})"), db_error);
}

TEST_F(GetTransactionsCommand, AQueryThatDoesNotDecodeIsRejectedBeforeAnyRead) {
  for (const char* query :
       {R"({"txnType": "DIVIDENDSTOCK"})", R"({"limit": 1.5})", R"({"priceMin": true})"}) {
    SCOPED_TRACE(query);
    const Reply reply = call("get_transactions", fmt::format(R"({{"query": {}}})", query));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.json.starts_with(R"("invalid args `query` for command `get_transactions`: )"))
        << reply.json;
  }
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// Newest first along an index: the first page never sorts the whole table.
TEST_F(GetTransactionsCommand, TheNewestFirstOrderIsReadAlongAnIndex) {
  const auto plan = testing::query_plan(pool(), "SELECT t.id FROM transactions t JOIN securities s ON s.id = "
                                                 "t.security_id ORDER BY t.txn_date DESC, t.id DESC LIMIT 50");
  EXPECT_EQ(plan, (std::vector<std::string>{"SCAN t USING INDEX idx_transactions_date",
                                             "SEARCH s USING INTEGER PRIMARY KEY (rowid=?)"}));
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// The reply is written straight from the rows; it must stay the text the records give
// through their field table, whatever a row holds: nulls, a related id, escapes,
// control characters, Chinese text, negative and long decimals, a plain-0 trade tax.
TEST_F(GetTransactionsCommand, TheReplyWrittenFromTheRowsIsTheRecordsText) {
  sql("INSERT INTO transactions (id, platform_id, security_id, txn_date, txn_type, price, quantity, amount,"
      " fee_total, fee_commission, fee_tax, fee_transfer, fee_other, note, related_id) VALUES"
      " (8, 1, 10, '2024-03-05 09:30:00', 'BUY', '0.001', 9000000000000, '-123456789012.3456789', '5.00',"
      " '5.00', '0.00', '0.00', '0.00', '引号\"反斜杠\\换行' || char(10) || '制表' || char(9) || char(1) || '。',"
      " 3),"
      " (9, 2, 11, '2024-03-05 09:30:00', 'SELL', '100.000', 1, '-0.00', '1.5', '1', '0.25', '0.25', '0.5', '', NULL)");
  ASSERT_TRUE(testing::query_text(pool(), "SELECT note FROM transactions WHERE id = 8")->find('\n') != std::string::npos);
  for (const char* query : {"null", "{}", R"({"limit": 3})", R"({"limit": 0})", R"({"priceMin": "0.001"})",
                            R"({"platformId": 2, "priceMax": "100"})", R"({"secType": "BOND"})"}) {
    SCOPED_TRACE(query);
    const auto records = list_transactions(pool(), read_json_text<std::optional<TransactionQuery>>(query).value());
    ASSERT_TRUE(records) << records.error().debug_text();
    EXPECT_EQ(call("get_transactions", fmt::format(R"({{"query": {}}})", query)), (Reply{true, to_json_text(*records)}));
  }
  const Json newest = ok_json("get_transactions", R"({"query": {"limit": 2}})");
  EXPECT_EQ(newest[0]["note"], "");
  EXPECT_EQ(newest[1]["note"], "引号\"反斜杠\\换行\n制表\t\x01。");
  EXPECT_EQ(newest[1]["relatedId"], 3);
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// A row in a form this program does not write (a hand-edited or foreign file) is read
// through the record's decoder: converted where the decoder converts, refused where it
// refuses, never passed on as stored text.
TEST_F(GetTransactionsCommand, RowsNotInTheStoredFormGoThroughTheRecord) {
  sql("INSERT INTO transactions (id, platform_id, security_id, txn_date, txn_type, price, quantity, amount,"
      " fee_total, fee_commission, fee_tax, fee_transfer, fee_other, note, related_id) VALUES"
      " (20, 1, 10, '2024-03-05T09:30:00', 'BUY', '5.', 100, '+1.00', '005.0', '5', '0', '-0.00', '0', NULL, NULL),"
      " (21, 1, 10, '2024-03-05 09:30', 'BUY', '.5', 100, '-1.00', '5', '5', '0.5', '0', '0.25', 'x', NULL),"
      " (22, 1, 10, '2024-03-05 09:30:00.250', 'SELL', '1', 100, '1', '1', '1', '0', '0', '0', NULL, NULL),"
      " (23, 1, 10, '2024-03-05 09:30:00+08:00', 'SELL', '1', 100, '1', '1', '1', '0', '0', '0', NULL, NULL)");
  // Stored rows whose trade tax is read off a text or computed: every pairing of a tax
  // and a withholding that is zero, positive or negative, at a scale below, at or above
  // the other's.
  int id = 30;
  for (const char* tax : {"0", "0.00", "1.5", "1.50", "-1", "-1.5", "0.75", "2.5", "3"}) {
    for (const char* withheld : {"0", "0.0", "0.000", "0.75", "-0.75", "-0.7", "-2", "2.5"}) {
      sql(fmt::format("INSERT INTO transactions (id, platform_id, security_id, txn_date, txn_type, price, quantity,"
                      " amount, fee_total, fee_commission, fee_tax, fee_transfer, fee_other, note, related_id)"
                      " VALUES ({}, 1, 10, '2024-03-04 10:00:00', 'DIVIDEND', '0', 0, '10', '{}', '0', '{}', '0',"
                      " '{}', NULL, NULL)",
                      id++, tax, tax, withheld));
    }
  }
  const auto records = list_transactions(pool(), std::nullopt);
  ASSERT_TRUE(records) << records.error().debug_text();
  EXPECT_EQ(call("get_transactions", "{}"), (Reply{true, to_json_text(*records)}));
  const Json listed = ok_json("get_transactions", R"({"query": {"limit": 4}})");
  EXPECT_EQ(listed[0]["price"], "5");
  EXPECT_EQ(listed[0]["amount"], "1.00");
  EXPECT_EQ(listed[0]["feeTotal"], "5.0");
  EXPECT_EQ(listed[0]["feeTransfer"], "0.00");

  for (const char* refused : {"price = '5,5'", "price = ' 5'", "note = CAST(x'ff' AS TEXT)", "txn_type = 'GIFT'",
                              "txn_date = 'yesterday'"}) {
    SCOPED_TRACE(refused);
    sql(std::string("UPDATE transactions SET ") + refused + " WHERE id = 20");
    const auto decoded = list_transactions(pool(), std::nullopt);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(call("get_transactions", "{}"), (Reply{false, detail::error_json(decoded.error())}));
    sql("UPDATE transactions SET txn_date = '2024-03-05T09:30:00', txn_type = 'BUY', price = '5.', note = NULL"
        " WHERE id = 20");
  }
}

}  // namespace
}  // namespace vorlane
