// Every command that writes a trade, a flow, a reconciliation, a journal, a finance
// record or an account refuses the same impossible values, names the field, and
// stores nothing.
#include <gtest/gtest.h>

#include "db/unicode_text.hpp"
#include "services/finance/transactions.hpp"
#include "services/journal/trade_journal.hpp"
#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using testing::query_rows;

// Builds the refusal through the JSON library, so that text with quotes would be escaped properly.
// The result is compared with the reply as text.
std::string invalid(const std::string& text) {
  return Json{{"code", "INVALID_ARGUMENT"}, {"detail", "参数错误: " + text}, {"message", "参数错误"}}.dump();
}
// Journal refusals are a bare JSON string without code or detail, so dumping the text just adds
// quotes and escapes.
std::string plain(const std::string& text) { return Json(text).dump(); }

// Gives every test one account, one security, one trade, one fund flow and one finance record, so
// that edits have something to aim at. Literal requests in the tests name these rows by id 1 and
// depend on each being the first of its table.
class WriteValueBoundsTest : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    LedgerAppTest::SetUp();
    // The second argument is spliced into the request as raw JSON, hence its leading comma.
    platform_id = platform("券商A", R"(,"balance":"100000")");
    stock = security("600000");
    trade_id = ok("create_transaction", trade_input("2024-06-03", "BUY", "\"10\"", "100"))["id"].get<std::int64_t>();
    ok("create_platform_fund_flow", R"({"input":{"platformId":1,"flowType":"DEPOSIT","amount":"10"}})");
    ok("create_finance_transaction", R"({"input":{"txnType":"EXPENSE","amount":"12.5"}})");
  }

  // Price and quantity are inserted as raw JSON, so the caller decides whether a price is a quoted
  // string or a bare number. Extra fields in more must begin with a comma. This is how the cases
  // send digits that no C++ integer or double could carry.
  std::string trade_input(const std::string& date, const std::string& type, const std::string& price,
                          const std::string& quantity, const std::string& more = "") {
    return "{\"input\":{\"platformId\":" + std::to_string(platform_id) + ",\"securityId\":" + std::to_string(stock) +
           ",\"txnDate\":\"" + date + "\",\"txnType\":\"" + type + "\",\"price\":" + price +
           ",\"quantity\":" + quantity + more + "}}";
  }
  // Reuses the create request: its opening {"input":{ is cut off and put back with the trade's id
  // behind it. The cut relies on trade_input starting with exactly that text.
  std::string edit_input(const std::string& date, const std::string& price, const std::string& quantity,
                         const std::string& more = "") {
    std::string input = trade_input(date, "BUY", price, quantity, more);
    return "{\"input\":{\"id\":" + std::to_string(trade_id) + "," + input.substr(std::string("{\"input\":{").size());
  }

  // Extends the ledger snapshot with flows, journals, finance records and categories, so one
  // comparison covers every table the cases aim at. Finance rows live in a database of their own
  // and need its pool. The prefixes tell which table a differing row came from.
  std::vector<std::string> everything() {
    std::vector<std::string> rows = ledger_snapshot();
    for (auto& r : query_rows(db(), "SELECT * FROM platform_fund_flows ORDER BY id")) rows.push_back("flow: " + r);
    for (auto& r : query_rows(db(), "SELECT * FROM trade_journals ORDER BY id")) rows.push_back("journal: " + r);
    for (auto& r : query_rows(state->finance_pool(), "SELECT * FROM finance_transactions ORDER BY id")) {
      rows.push_back("finance: " + r);
    }
    for (auto& r : query_rows(state->finance_pool(), "SELECT name FROM finance_categories ORDER BY id")) {
      rows.push_back("category: " + r);
    }
    return rows;
  }

  std::int64_t platform_id = 0;
  std::int64_t stock = 0;
  std::int64_t trade_id = 0;
};

TEST_F(WriteValueBoundsTest, EveryWriteRoadRefusesTheSameImpossibleValues) {
  const std::string long_name(101, 'n');
  // That is 1001 characters, one past the limit, with a last one that takes three bytes in UTF-8.
  const std::string long_text = std::string(1000, 'x') + "字";
  struct Case {
    const char* command;
    std::string args;
    std::string reply;
  };
  // The cases take 2024-06-08 as the current day, so 2024-06-09 at midnight is already too late.
  // Some values pass alone and fail only together: a dividend of 2,000,000 on 10^9 shares comes to
  // 2 x 10^15, above the 10^15 a trade may reach. An empty reply means that only the refusal is
  // checked, not its wording.
  const Case cases[] = {
      // A trade: past the shares, past the money, before the market, next week, a note too long.
      {"create_transaction", trade_input("2024-06-03", "BUY", "\"12345678901234567890\"", "1"),
       invalid("成交金额超出可记录范围")},
      {"create_transaction", trade_input("2024-06-03", "BUY", "\"1\"", "1000000000001"),
       invalid("成交数量超出可记录范围")},
      {"create_transaction", trade_input("2024-06-03", "DIVIDEND_STOCK", "\"0\"", "9223372036854775807"),
       invalid("成交数量超出可记录范围")},
      {"create_transaction", trade_input("2024-06-03", "DIVIDEND", "\"2000000\"", "1000000000"),
       invalid("成交金额超出可记录范围")},
      {"create_transaction", trade_input("1990-12-18", "BUY", "\"10\"", "100"), invalid("成交日期超出范围")},
      {"create_transaction", trade_input("2024-06-15", "BUY", "\"10\"", "100"), invalid("成交日期超出范围")},
      {"create_transaction", trade_input("2024-06-09 00:00:00", "BUY", "\"0\"", "100"), invalid("成交日期超出范围")},
      {"create_transaction", trade_input("2024-06-03", "BUY", "\"10\"", "100", ",\"note\":\"" + long_text + "\""),
       invalid("备注过长（最多 1000 个字符）")},
      // A bare number whose digits a double cannot hold is not stored rounded.
      {"create_transaction", trade_input("2024-06-03", "BUY", "18446744073709551621", "1"), ""},
      // An edit is held to the same bounds.
      {"update_transaction", edit_input("2024-06-03", "\"10\"", "9223372036854775807"),
       invalid("成交数量超出可记录范围")},
      {"update_transaction", edit_input("2024-06-03", "\"12345678901234567890\"", "100"),
       invalid("成交金额超出可记录范围")},
      {"update_transaction", edit_input("2030-01-01", "\"10\"", "100"), invalid("成交日期超出范围")},
      // Fund flows and the reconciliation.
      {"create_platform_fund_flow",
       R"({"input":{"platformId":1,"flowType":"DEPOSIT","amount":"12345678901234567890"}})",
       invalid("金额超出可记录范围")},
      {"create_platform_fund_flow",
       R"({"input":{"platformId":1,"flowType":"DEPOSIT","amount":"10","occurredAt":"2024-06-09"}})",
       invalid("发生日期超出范围")},
      {"create_platform_fund_flow",
       R"({"input":{"platformId":1,"flowType":"DEPOSIT","amount":"10","occurredAt":"1989-01-01"}})",
       invalid("发生日期超出范围")},
      {"create_platform_fund_flow",
       R"({"input":{"platformId":1,"flowType":"DEPOSIT","amount":"10","note":")" + long_text + "\"}}",
       invalid("备注过长（最多 1000 个字符）")},
      {"update_platform_fund_flow", R"({"input":{"id":1,"amount":"99999999999999999999"}})",
       invalid("金额超出可记录范围")},
      {"update_platform_fund_flow", R"({"input":{"id":1,"occurredAt":"2099-01-01 09:30:00"}})",
       invalid("发生日期超出范围")},
      {"reconcile_platform_balance", R"({"input":{"platformId":1,"actualBalance":"12345678901234567890"}})",
       invalid("实际可用资金超出可记录范围")},
      {"reconcile_platform_balance",
       R"({"input":{"platformId":1,"actualBalance":"5","occurredAt":"2024-07-01"}})", invalid("平账发生日期超出范围")},
      // Accounts.
      {"create_platform", R"({"input":{"name":")" + long_name + "\"}}", invalid("平台名称过长（最多 100 个字符）")},
      {"update_platform", R"({"input":{"id":1,"name":")" + long_name + "\"}}", invalid("平台名称过长（最多 100 个字符）")},
      {"update_platform", R"({"input":{"id":1,"balance":"10000000000000000"}})", invalid("账户余额超出可记录范围")},
      // The journal rejects with the plain text.
      {"save_trade_journal", R"({"input":{"date":"abc","contentMd":""}})", plain(std::string(kJournalDateInvalid))},
      {"save_trade_journal", R"({"input":{"date":"2024-02-30","contentMd":""}})", plain(std::string(kJournalDateInvalid))},
      {"save_trade_journal", R"({"input":{"date":"0000-00-00","contentMd":""}})", plain(std::string(kJournalDateInvalid))},
      {"save_trade_journal", R"({"input":{"date":"../../x","contentMd":""}})", plain(std::string(kJournalDateInvalid))},
      {"save_trade_journal", R"({"input":{"date":"2024-06-07","title":")" + long_text + R"(","contentMd":""}})",
       plain("复盘日记标题过长（最多 1000 个字符）")},
      // Finance records and categories.
      {"create_finance_transaction", R"({"input":{"txnType":"EXPENSE","amount":"1","occurredAt":"abc"}})",
       invalid(std::string(kFinanceTimeInvalid))},
      {"create_finance_transaction", R"({"input":{"txnType":"EXPENSE","amount":"1","occurredAt":"2024-02-30"}})",
       invalid(std::string(kFinanceTimeInvalid))},
      {"create_finance_transaction", R"({"input":{"txnType":"EXPENSE","amount":"1","occurredAt":"2024-06-07 24:00:00"}})",
       invalid(std::string(kFinanceTimeInvalid))},
      {"create_finance_transaction", R"({"input":{"txnType":"EXPENSE","amount":"12345678901234567890"}})",
       invalid("金额超出可记录范围")},
      {"create_finance_transaction", R"({"input":{"txnType":"EXPENSE","amount":"1","tags":")" + long_text + "\"}}",
       invalid("标签过长（最多 1000 个字符）")},
      {"update_finance_transaction", R"({"input":{"id":1,"txnType":"EXPENSE","amount":"1","occurredAt":"abc"}})",
       invalid(std::string(kFinanceTimeInvalid))},
      {"create_finance_category", R"({"input":{"name":")" + long_name + R"(","categoryType":"EXPENSE"}})",
       invalid("分类名称过长（最多 100 个字符）")},
  };
  // Taken once for the whole loop: since no case may store anything, each is held against the same
  // starting state, and the first one that writes also fails those after it.
  const auto before = everything();
  for (const auto& c : cases) {
    // Long notes and names would flood the failure message, so the arguments are cut at 200 bytes.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.substr(0, 200));
    const Reply reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << reply.json;
    if (!c.reply.empty()) {
      EXPECT_EQ(reply.json, c.reply);
    }
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(WriteValueBoundsTest, TheBoundsThemselvesAreAccepted) {
  // Today at any hour, the first trading day, 10^12 shares and a trade of 10^15.
  EXPECT_TRUE(call("create_transaction", trade_input("2024-06-08 23:59:59", "BUY", "\"1\"", "1000")).ok);
  // One day earlier, 1990-12-18, is refused above, as is one share more than 10^12.
  EXPECT_TRUE(call("create_transaction", trade_input("1990-12-19", "BUY", "\"1\"", "1000000000000")).ok);
  // The price of 1000 on 10^12 shares gives exactly 10^15.
  EXPECT_TRUE(call("create_transaction", trade_input("2024-06-01", "BUY", "\"1000\"", "1000000000000")).ok);
  EXPECT_TRUE(call("create_platform_fund_flow",
                   R"({"input":{"platformId":1,"flowType":"DEPOSIT","amount":"1000000000000000","occurredAt":"2024-06-08 23:00:00"}})")
                  .ok);
  const std::string name(100, 'n');
  EXPECT_TRUE(call("create_platform", R"({"input":{"name":")" + name + "\"}}").ok);
  // Blanks around a journal date are trimmed before it is checked. 29 February is a real day in
  // 2024, while the 30th is refused above.
  Json journal = ok("save_trade_journal", R"({"input":{"date":" 2024-02-29 ","contentMd":""}})");
  EXPECT_EQ(journal["date"], "2024-02-29");
  // Finance records have no limit on future dates, unlike trades and flows: 2030 is accepted here.
  // Only the form and the calendar are checked.
  for (const char* when : {"2024-06-07", "2024-06-07 09:30:00", "2024-06-07T09:30:00", " 2030-01-01 "}) {
    SCOPED_TRACE(when);
    Json record = ok("create_finance_transaction",
                     std::string(R"({"input":{"txnType":"EXPENSE","amount":"1","occurredAt":")") + when + "\"}}");
    // Apart from trimming, the time is kept as written, so the T form stays a T form and a day
    // alone gains no midnight.
    EXPECT_EQ(record["occurredAt"], std::string(trim_unicode_white_space(when)));
  }
  // A stored time an edit keeps is not checked again.
  ASSERT_TRUE(testing::exec(state->finance_pool(), "UPDATE finance_transactions SET occurred_at = 'legacy' WHERE id = 1"));
  EXPECT_EQ(ok("update_finance_transaction", R"({"input":{"id":1,"txnType":"EXPENSE","amount":"2"}})")["occurredAt"],
            "legacy");
}

}  // namespace
}  // namespace vorlane
