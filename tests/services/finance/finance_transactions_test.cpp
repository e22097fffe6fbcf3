/*
 * Drives the create, update and delete commands for finance transactions with raw JSON and
 * compares both the replies and the rows left in the table. The fixture's helpers wrap an input in
 * the command's arguments and read the table back in id order. Accepted inputs are checked for the
 * normalised values they store, and refused ones for their message and for leaving the rows as
 * they were. Ids are predictable because each test counts from 1 in its own table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/finance/finance_test_support.hpp"

namespace vorlane {
namespace {

using testing::invalid_argument;
using testing::not_found_reply;
using testing::query_rows;

class FinanceTransactionsTest : public testing::FinanceAppTest {
 protected:
  Reply create(const std::string& input_json) {
    return call("create_finance_transaction", "{\"input\":" + input_json + "}");
  }
  Reply update(const std::string& input_json) {
    return call("update_finance_transaction", "{\"input\":" + input_json + "}");
  }
  // Gives one text per row, columns joined by "|" and nulls spelled NULL, as in
  // "1|EXPENSE|NULL|8|1|2024-01-02 03:04:05|早饭|t". It selects every column, so a change to the
  // table's columns changes the expected texts.
  std::vector<std::string> stored() {
    return query_rows(fin(), "SELECT * FROM finance_transactions ORDER BY id");
  }
};

// Categories used below: 1 an EXPENSE, 11 an INCOME, 19 a TRANSFER; 3 an inactive EXPENSE.
TEST_F(FinanceTransactionsTest, NormalisationChecksInOrderAndStoresCanonicalValues) {
  // Category 3 is also of the wrong type for the INCOME case that uses it, so that case shows the
  // inactive check coming before the type match.
  sql("UPDATE finance_categories SET is_active = 0 WHERE id = 3");
  struct Case {
    const char* input;
    const char* stored;  // the row, or nullptr when refused
    std::string reply;   // the refusal
  };
  // Refused inputs often break two rules, which pins the order: type, amount, direction, category
  // exists, category active, category type matches. For example, BUY with amount 0 reports the
  // type, and a TRANSFER with no direction and category 999 reports the direction. A direction on
  // an INCOME is dropped, not refused. The letters ſ and ı are accepted because their Unicode
  // upper case is S and I. Tags are trimmed at the ends only, and a date without a time is kept as
  // given.
  const Case cases[] = {
      {R"({"txnType":" transfer ","direction":" out ","amount":"12.50","categoryId":19})",
       "TRANSFER|OUT|12.50|19|2024-06-08 10:00:00|NULL|NULL",
       {}},
      {R"({"txnType":"income","direction":"sideways","amount":12.5})",
       "INCOME|NULL|12.5|NULL|2024-06-08 10:00:00|NULL|NULL",
       {}},
      {R"({"txnType":"EXPENSE","amount":"0.001","occurredAt":" 2024-06-07 ","note":" \u3000 ","tags":"  a, b  "})",
       "EXPENSE|NULL|0.001|NULL|2024-06-07|NULL|a, b",
       {}},
      {R"({"txnType":"EXPENSE","amount":"1","occurredAt":"\u3000"})",
       "EXPENSE|NULL|1|NULL|2024-06-08 10:00:00|NULL|NULL",
       {}},
      {R"({"txnType":"tranſfer","direction":"ın","amount":"1"})",
       "TRANSFER|IN|1|NULL|2024-06-08 10:00:00|NULL|NULL",
       {}},
      {R"({"txnType":"BUY","amount":"0"})", nullptr, invalid_argument("不支持的理财类型")},
      {R"({"txnType":"TRANSFER","amount":"0"})", nullptr, invalid_argument("金额必须大于 0")},
      {R"({"txnType":"EXPENSE","amount":"0.00"})", nullptr, invalid_argument("金额必须大于 0")},
      {R"({"txnType":"EXPENSE","amount":-5})", nullptr, invalid_argument("金额必须大于 0")},
      {R"({"txnType":"TRANSFER","amount":"1","categoryId":999})", nullptr,
       invalid_argument("转账流水必须指定方向")},
      {R"({"txnType":"TRANSFER","amount":"1","direction":" "})", nullptr,
       invalid_argument("转账流水必须指定方向")},
      {R"({"txnType":"TRANSFER","amount":"1","direction":"INWARD"})", nullptr,
       invalid_argument("转账方向仅支持 IN 或 OUT")},
      {R"({"txnType":"EXPENSE","amount":"1","categoryId":999})", nullptr, not_found_reply("分类 999")},
      {R"({"txnType":"INCOME","amount":"1","categoryId":3})", nullptr, invalid_argument("所选分类已停用")},
      {R"({"txnType":"INCOME","amount":"1","categoryId":1})", nullptr,
       invalid_argument("流水类型与分类类型不匹配")},
  };
  // Collects a row for accepted inputs only, so the comparison after the loop also proves that
  // refused ones stored nothing.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Reply r = create(c.input);
    if (c.stored == nullptr) {
      EXPECT_EQ(r, (Reply{false, c.reply}));
      continue;
    }
    ASSERT_TRUE(r.ok) << r.json;
    // The id is the number of rows accepted so far plus one, so a refusal must not use up an id.
    // Five inputs are accepted, which makes the record created after the loop number 6.
    expected.push_back(std::to_string(expected.size() + 1) + "|" + c.stored);
  }
  EXPECT_EQ(stored(), expected);
  // The reply is the stored row, the amount with its own scale.
  EXPECT_EQ(create(R"({"txnType":"EXPENSE","amount":"12.50","categoryId":1,"note":"午饭"})").json,
            R"({"id":6,"txnType":"EXPENSE","direction":null,"amount":"12.50","categoryId":1,)"
            R"("occurredAt":"2024-06-08 10:00:00","note":"午饭","tags":null})");
}

TEST_F(FinanceTransactionsTest, DecodingRefusesBeforeAnythingRuns) {
  struct Case {
    const char* input;
    // Text the message must start with after the common prefix; empty where only the prefix is
    // checked.
    const char* detail_start;
  };
  // An integer field takes no fractional or exponent form, even for a whole value: 1.0 and 1e0 are
  // refused as category ids. With both required fields absent, the type is the one reported.
  const Case cases[] = {
      {R"({"amount":"1"})", "missing field `txnType`"},
      {R"({})", "missing field `txnType`"},
      {R"({"txnType":null,"amount":"1"})", "invalid type: null"},
      {R"({"txnType":"EXPENSE","amount":"abc"})", ""},
      {R"({"txnType":"EXPENSE","amount":null})", ""},
      {R"({"txnType":"EXPENSE","amount":"1","categoryId":1.0})", ""},
      {R"({"txnType":"EXPENSE","amount":"1","categoryId":1e0})", ""},
      {R"({"txnType":"EXPENSE","amount":"1","note":5})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Reply r = create(c.input);
    EXPECT_FALSE(r.ok);
    const std::string prefix =
        std::string("\"invalid args `input` for command `create_finance_transaction`: ") + c.detail_start;
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(r.json.rfind(prefix, 0), 0u) << r.json;
  }
  // The type is missing here too, but the id is reported.
  Reply r = update(R"({"amount":"1"})");
  EXPECT_NE(r.json.find("missing field `id`"), std::string::npos) << r.json;
  EXPECT_EQ(stored(), std::vector<std::string>{});
}

TEST_F(FinanceTransactionsTest, AnUpdateReplacesEveryValueButAnAbsentTime) {
  ASSERT_TRUE(create(R"({"txnType":"EXPENSE","amount":"8","categoryId":1,"occurredAt":"2024-01-02 03:04:05",)"
                     R"("note":"早饭","tags":"t"})")
                  .ok);
  // An unknown id is reported before the invalid values.
  EXPECT_EQ(update(R"({"id":99,"txnType":"BUY","amount":"-1"})"), (Reply{false, not_found_reply("流水 99")}));
  // Turning it into a transfer needs a direction; nothing is written.
  EXPECT_EQ(update(R"({"id":1,"txnType":"TRANSFER","amount":"8"})"),
            (Reply{false, invalid_argument("转账流水必须指定方向")}));
  // Still the row as created, after both refusals.
  EXPECT_EQ(stored(), std::vector<std::string>{"1|EXPENSE|NULL|8|1|2024-01-02 03:04:05|早饭|t"});

  // Category, note and tags are absent from the input and become null, while the time stays.
  // Because the old category 1 is cleared and not carried over, its EXPENSE type doesn't clash
  // with the new INCOME.
  EXPECT_EQ(update(R"({"id":1,"txnType":"income","amount":"9.10"})"),
            (Reply{true, R"({"id":1,"txnType":"INCOME","direction":null,"amount":"9.10","categoryId":null,)"
                         R"("occurredAt":"2024-01-02 03:04:05","note":null,"tags":null})"}));
  // A blank time counts as given and becomes now.
  EXPECT_EQ(
      Json::parse(update(R"({"id":1,"txnType":"INCOME","amount":"1","occurredAt":" "})").json)["occurredAt"],
      "2024-06-08 10:00:00");
}

TEST_F(FinanceTransactionsTest, DeletionIsIdempotent) {
  ASSERT_TRUE(create(R"({"txnType":"EXPENSE","amount":"1"})").ok);
  // The first pass removes the row and the second finds nothing, yet both give the same successful
  // null reply.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call("delete_finance_transaction", R"({"id":1})"), (Reply{true, "null"}));
  // An id that was never stored gets that reply as well.
  EXPECT_EQ(call("delete_finance_transaction", R"({"id":42})"), (Reply{true, "null"}));
  EXPECT_EQ(stored(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vorlane
