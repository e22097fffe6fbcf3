// Reconciliation through the dispatcher: the difference booked up or down with its note,
// nothing written when the books agree to the cent, and the refusals.
#include "services/ledger/reconcile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ledger/cash_command_fixture.hpp"

namespace vorlane {
namespace {

using testing::query_rows;
using testing::query_text;

class ReconcileCommand : public testing::CashCommandTest {
 protected:
  void set_book(const char* balance) {
    sql(fmt::format(
        "DELETE FROM platform_fund_flows; DELETE FROM platform_balance_snapshots; DELETE FROM platforms;"
        " INSERT INTO platforms (id, name, balance, updated_at) "
        "VALUES (1, 'A', '{}', '2020-01-01 00:00:00')",
        balance));
  }
  std::vector<std::string> flows() {
    return query_rows(pool(),
                      "SELECT flow_type, amount, occurred_at, note FROM platform_fund_flows ORDER BY id");
  }
};

TEST_F(ReconcileCommand, BooksTheDifferenceUpOrDownAndSetsTheActualBalance) {
  struct Case {
    const char* book;
    const char* input;  // the members after platformId
    const char* flow;   // the stored flow, or nullptr when nothing is booked
    std::string delta;
    const char* balance_after;
  };
  const Case cases[] = {
      // The numbers of the note exactly as held: no padding to 2 places.
      {"1000.5", R"("actualBalance": 1200)",
       "OTHERINCOME|199.5|2025-03-05 14:30:15.250|[对账平账] 账面 ¥1000.5 调增至实有 ¥1200", "199.5", "1200"},
      {"500", R"("actualBalance": "450")",
       "OTHEREXPENSE|50|2025-03-05 14:30:15.250|[对账平账] 账面 ¥500 调减至实有 ¥450", "-50", "450"},
      {"250", R"("actualBalance": "0", "occurredAt": "2025-03-01")",
       "OTHEREXPENSE|250|2025-03-01 00:00:00|[对账平账] 账面 ¥250 调减至实有 ¥0", "-250", "0"},
      // The booked amount is the rounded difference; the balance the actual figure itself.
      {"100.00", R"("actualBalance": "100.016", "note": " 券商对账单 ")",
       "OTHERINCOME|0.02|2025-03-05 14:30:15.250| 券商对账单 ", "0.02", "100.016"},
      // Blank notes, ideographic spaces and line breaks included, count as none.
      {"10", R"("actualBalance": "20", "note": " \u3000\n")",
       "OTHERINCOME|10|2025-03-05 14:30:15.250|[对账平账] 账面 ¥10 调增至实有 ¥20", "10", "20"},
      // Equal to the cent: nothing is written, the stored balance keeps its text.
      {"100.00", R"("actualBalance": "100")", nullptr, "0", "100.00"},
      {"100.00", R"("actualBalance": "100.004", "note": "x")", nullptr, "0", "100.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.book) + " " + c.input);
    set_book(c.book);
    const Json reply = ok_json("reconcile_platform_balance",
                               fmt::format(R"({{"input": {{"platformId": 1, {}}}}})", c.input));
    EXPECT_EQ(reply["previousBalance"], c.book);
    EXPECT_EQ(reply["delta"], c.delta);
    EXPECT_EQ(balance(1), c.balance_after);
    if (c.flow == nullptr) {
      EXPECT_TRUE(reply["flow"].is_null());
      EXPECT_TRUE(flows().empty());
      EXPECT_TRUE(snapshots().empty());
      EXPECT_EQ(query_text(pool(), "SELECT updated_at FROM platforms"), "2020-01-01 00:00:00");
      continue;
    }
    ASSERT_EQ(flows(), std::vector<std::string>{c.flow});
    EXPECT_EQ(reply["flow"]["id"].get<std::int64_t>(),
              testing::query_i64(pool(), "SELECT id FROM platform_fund_flows"));
    // The snapshot holds the new balance with the flow's time and note.
    const std::string flow(c.flow);
    const auto time_and_note = flow.substr(flow.find('|', flow.find('|') + 1) + 1);
    EXPECT_EQ(snapshots(),
              std::vector<std::string>{"1|" + std::string(c.balance_after) + "|" + time_and_note});
  }
}

TEST_F(ReconcileCommand, RepliesTheFlowAsReadBackAndTheReceivedFigures) {
  set_book("1000.5");
  EXPECT_EQ(call("reconcile_platform_balance", R"({"input": {"platformId": 1, "actualBalance": "1200.00"}})"),
            (Reply{true, R"({"flow":{"id":1,"platformId":1,"flowType":"OTHER_INCOME","amount":"199.50",)"
                         R"("occurredAt":"2025-03-05T14:30:15.250","createdAt":"2025-03-05T14:30:15.250",)"
                         R"("note":"[对账平账] 账面 ¥1000.5 调增至实有 ¥1200.00"},)"
                         R"("previousBalance":"1000.5","actualBalance":"1200.00","delta":"199.50"})"}));
  EXPECT_EQ(query_text(pool(), "SELECT updated_at FROM platforms"), "2025-03-05 14:30:15");
}

TEST_F(ReconcileCommand, RefusalsWriteNothing) {
  set_book("300.00");
  struct Case {
    const char* input;
    Reply want;
  };
  const Case cases[] = {
      {R"({"platformId": 1, "actualBalance": "-0.01"})", invalid("实际可用资金不能为负数")},
      // The sign is checked before the platform is looked up.
      {R"({"platformId": 99, "actualBalance": -1})", invalid("实际可用资金不能为负数")},
      {R"({"platformId": 99, "actualBalance": "10"})", not_found("平台 99")},
      {R"({"platformId": 1, "actualBalance": "10", "occurredAt": "2025-03-01 9:30:00"})",
       date_parse("2025-03-01 9:30:00")},
  };
  const auto before = cash_tables();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(call("reconcile_platform_balance", fmt::format(R"({{"input": {}}})", c.input)), c.want);
    EXPECT_EQ(cash_tables(), before);
  }
}

TEST(ReconcileRules, NonBlankNoteKeepsAUsableTextWhole) {
  EXPECT_EQ(non_blank_note(std::nullopt), std::nullopt);
  EXPECT_EQ(non_blank_note(""), std::nullopt);
  EXPECT_EQ(non_blank_note("\t\u00a0\u3000\r\n"), std::nullopt);
  EXPECT_EQ(non_blank_note(" a "), " a ");
}

}  // namespace
}  // namespace vorlane
