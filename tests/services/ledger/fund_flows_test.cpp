// Fund flows through the dispatcher on a real securities.db: the balance after every
// kind of flow, edit and delete, the refusals that leave everything as it was, and the
// bounds of the list.
#include "services/ledger/fund_flows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ledger/balance_snapshots.hpp"
#include "services/ledger/cash_command_fixture.hpp"

namespace vorlane {
namespace {

using testing::query_rows;
using testing::query_text;

// Platform 1 opens with 1000.00 and platform 2 with 0.0, and the balances expected below are
// worked out from these figures unless a test overwrites them. A flow made through a command moves
// the balance, while one made with put_flow does not, so a test that uses put_flow sets up flow
// and balance separately.
class FundFlowCommands : public testing::CashCommandTest {
 protected:
  // Overriding SetUp hides the base one, so it is called first and by hand. The fixed ids let
  // tests name the platforms directly, and the old updated_at makes a later write to the row
  // visible.
  void SetUp() override {
    testing::CashCommandTest::SetUp();
    sql("INSERT INTO platforms (id, name, balance, updated_at) VALUES (1, 'A', '1000.00', '2020-01-01 "
        "00:00:00'),"
        " (2, 'B', '0.0', '2020-01-01 00:00:00')");
  }
  // Inserts a flow by SQL, as if recorded earlier, without touching the balance.
  void put_flow(int id, int platform, const char* type, const char* amount, const char* at,
                const char* note = nullptr) {
    // A null note becomes the bare SQL word NULL, and any other note, even an empty one, is put in
    // quotes. The texts go in unescaped, so they must not contain a single quote.
    sql(fmt::format(
        "INSERT INTO platform_fund_flows (id, platform_id, flow_type, amount, occurred_at, created_at, "
        "note) VALUES ({}, {}, '{}', '{}', '{}', '2025-01-01 00:00:00', {})",
        id, platform, type, amount, at, note ? fmt::format("'{}'", note) : "NULL"));
  }
};

// Checks the same two flows in the replies and in the table, because the two forms differ: a reply
// has a T between day and time and says OTHER_INCOME, while the table has a space and OTHERINCOME.
TEST_F(FundFlowCommands, CreateRepliesTheStoredFlowWithItsTimesAndNote) {
  // Without occurredAt both times are now at UTC+8, fraction included.
  EXPECT_EQ(
      call("create_platform_fund_flow",
           R"({"input": {"platformId": 1, "flowType": "DEPOSIT", "amount": "0.001"}})"),
      (Reply{
          true,
          R"({"id":1,"platformId":1,"flowType":"DEPOSIT","amount":"0.001",)"
          R"("occurredAt":"2025-03-05T14:30:15.250","createdAt":"2025-03-05T14:30:15.250","note":null})"}));
  // A day alone is its midnight; an empty note stays empty; a JSON number is read as its text.
  EXPECT_EQ(
      call(
          "create_platform_fund_flow",
          R"({"input": {"platformId": 1, "flowType": "OTHER_INCOME", "amount": 0.35, "occurredAt": "2025-03-01", "note": ""}})"),
      (Reply{true,
             R"({"id":2,"platformId":1,"flowType":"OTHER_INCOME","amount":"0.35",)"
             R"("occurredAt":"2025-03-01T00:00:00","createdAt":"2025-03-05T14:30:15.250","note":""})"}));
  // Columns come back joined by bars with a missing value written as NULL, so the ends of the two
  // rows tell an absent note from an empty one.
  EXPECT_EQ(
      query_rows(pool(), "SELECT flow_type, amount, occurred_at, created_at, note FROM platform_fund_flows"),
      (std::vector<std::string>{"DEPOSIT|0.001|2025-03-05 14:30:15.250|2025-03-05 14:30:15.250|NULL",
                                "OTHERINCOME|0.35|2025-03-01 00:00:00|2025-03-05 14:30:15.250|"}));
  // Recording a flow also stamps the platform. This time is cut to the whole second, 14:30:15,
  // while the flow's own times keep their .250.
  EXPECT_EQ(query_text(pool(), "SELECT updated_at FROM platforms WHERE id = 1"), "2025-03-05 14:30:15");
}

// The cases run in order on one account, so each result starts from the one before: 1000.00 + 100
// = 1100.00, then - 50.5 = 1049.50, then + 0.125 = 1049.625, kept as 1049.62. Moving or adding a
// case means working out every later balance again.
TEST_F(FundFlowCommands, EveryKindMovesTheBalanceByItsDirectionRoundedToTheCent) {
  struct Case {
    const char* type;
    const char* amount;
    // The spelling in the table, which has no underscore where the command's has one.
    const char* stored_type;
    // The balance after this case and all the cases above it.
    const char* balance_after;
  };
  const Case cases[] = {
      {"DEPOSIT", "100", "DEPOSIT", "1100.00"},
      {"WITHDRAW", "50.5", "WITHDRAW", "1049.50"},
      {"INTEREST", "0.125", "INTEREST", "1049.62"},  // 1049.625: half to even
      {"TAX", "0.135", "TAX", "1049.48"},            // 1049.485
      {"DIVIDEND", "20", "DIVIDEND", "1069.48"},
      {"OTHER_INCOME", "0.52", "OTHERINCOME", "1070.00"},
      {"OTHER_EXPENSE", "70", "OTHEREXPENSE", "1000.00"},
  };
  // Filled as the loop runs and compared once at the end. All flows share one time, so the
  // expected order is simply the order of creation.
  std::vector<std::string> want_snapshots;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Doubled braces are fmt's escape for literal ones; the two single pairs take the type and the
    // amount.
    const Json flow =
        ok_json("create_platform_fund_flow",
                fmt::format(R"({{"input": {{"platformId": 1, "flowType": "{}", "amount": "{}", )"
                            R"("occurredAt": "2025-03-01 09:30:00", "note": "n"}}}})",
                            c.type, c.amount));
    EXPECT_EQ(flow["amount"], c.amount);  // the amount is never rounded
    EXPECT_EQ(balance(1), c.balance_after);
    // The row is found by the id in the reply, so this also shows that the reply names the row
    // that was really written.
    EXPECT_EQ(query_text(pool(), fmt::format("SELECT flow_type FROM platform_fund_flows WHERE id = {}",
                                             flow["id"].get<int>())),
              c.stored_type);
    // A snapshot carries the flow's own occurredAt and note, not the time of the call.
    want_snapshots.push_back(fmt::format("1|{}|2025-03-01 09:30:00|n", c.balance_after));
  }
  EXPECT_EQ(snapshots(), want_snapshots);
}

// The limit is exactly zero: 1000.01 out of 1000.00 would leave -0.01 and is refused, while
// 1000.00 leaves 0.00 and passes.
TEST_F(FundFlowCommands, AWithdrawalMayEmptyTheAccountButNotOverdrawIt) {
  EXPECT_EQ(call("create_platform_fund_flow",
                 R"({"input": {"platformId": 1, "flowType": "WITHDRAW", "amount": "1000.01"}})"),
            invalid("余额不足"));
  // The refused withdrawal must not leave a snapshot behind either.
  EXPECT_TRUE(snapshots().empty());
  ASSERT_TRUE(call("create_platform_fund_flow",
                   R"({"input": {"platformId": 1, "flowType": "WITHDRAW", "amount": "1000.00"}})")
                  .ok);
  EXPECT_EQ(balance(1), "0.00");
}

// An edit applies the new cash effect minus the old one. From +100 to +40 is -60, from +40 to -40
// is -80, and from -40 to +100 is +140, which takes the balance from 1100.00 through 1040.00 and
// 960.00 back to 1100.00.
TEST_F(FundFlowCommands, EditsMoveTheBalanceByTheChangeOfTheCashEffect) {
  // The first flow in an empty table gets id 1, which every edit below relies on.
  ok_json(
      "create_platform_fund_flow",
      R"({"input": {"platformId": 1, "flowType": "DEPOSIT", "amount": "100", "occurredAt": "2025-03-01", "note": "old"}})");
  ASSERT_EQ(balance(1), "1100.00");

  // Only the note: the balance stays and one more snapshot records it with the new note.
  Json flow = ok_json("update_platform_fund_flow", R"({"input": {"id": 1, "note": "new"}})");
  EXPECT_EQ(flow["note"], "new");
  EXPECT_EQ(flow["createdAt"], "2025-03-05T14:30:15.250");
  EXPECT_EQ(balance(1), "1100.00");
  // A smaller amount, then an inflow turned outflow (both amounts move), then a new time.
  flow = ok_json("update_platform_fund_flow", R"({"input": {"id": 1, "amount": 40, "note": null}})");
  EXPECT_EQ(flow["note"], "new");  // null keeps the stored note
  EXPECT_EQ(balance(1), "1040.00");
  // Only the kind is sent, so the stored amount of 40 stays. The old +40 is taken back and a new
  // -40 applied, 80 in all.
  flow = ok_json("update_platform_fund_flow", R"({"input": {"id": 1, "flowType": "WITHDRAW"}})");
  EXPECT_EQ(balance(1), "960.00");
  // Kind, amount and time change in one call, and the balance still moves once, by the combined
  // difference of 140.
  flow = ok_json(
      "update_platform_fund_flow",
      R"({"input": {"id": 1, "flowType": "DEPOSIT", "amount": "100", "occurredAt": "2025-02-01 08:00:00"}})");
  EXPECT_EQ(flow["occurredAt"], "2025-02-01T08:00:00");
  EXPECT_EQ(balance(1), "1100.00");
  // Still a single row: the edits rewrote the flow in place, and the note from the first edit
  // outlived the later ones that did not set it.
  EXPECT_EQ(query_rows(pool(), "SELECT flow_type, amount, occurred_at, note FROM platform_fund_flows"),
            std::vector<std::string>{"DEPOSIT|100|2025-02-01 08:00:00|new"});
  // Snapshots are only added, never rewritten: the first keeps the old note and the earlier ones
  // the old time. The last one has the earliest time yet stays last, so this list is in order of
  // writing and not of occurredAt.
  EXPECT_EQ(snapshots(), (std::vector<std::string>{
                             "1|1100.00|2025-03-01 00:00:00|old", "1|1100.00|2025-03-01 00:00:00|new",
                             "1|1040.00|2025-03-01 00:00:00|new", "1|960.00|2025-03-01 00:00:00|new",
                             "1|1100.00|2025-02-01 08:00:00|new"}));
}

TEST_F(FundFlowCommands, DeletingTakesTheCashEffectBackWithTheFlowsTimeAndNote) {
  put_flow(7, 1, "WITHDRAW", "100", "2024-01-05 10:00:00.5", "取现");
  EXPECT_EQ(call("delete_platform_fund_flow", R"({"id": 7})"), null_reply());
  EXPECT_EQ(balance(1), "1100.00");
  EXPECT_EQ(query_rows(pool(), "SELECT COUNT(*) FROM platform_fund_flows"), std::vector<std::string>{"0"});
  // The flow's time and note, the time in the stored form (3, 6 or 9 fraction digits).
  EXPECT_EQ(snapshots(), std::vector<std::string>{"1|1100.00|2024-01-05 10:00:00.500|取现"});
}

// Each case breaks one rule, and the tables are compared after every call, so a refusal that had
// already written something shows up under the case that did it.
TEST_F(FundFlowCommands, RefusalsLeaveFlowsBalancesAndSnapshotsUntouched) {
  // 150.00 is one cent short of the TAX case and less than the 200 that turning flow 1 into a
  // withdrawal would take.
  sql("UPDATE platforms SET balance = '150.00' WHERE id = 2");
  put_flow(1, 2, "DEPOSIT", "100", "2025-03-01 00:00:00");
  put_flow(2, 1, "DEPOSIT", "1200", "2025-03-01 00:00:00");  // more than platform 1 now holds
  struct Case {
    const char* command;
    const char* args;
    Reply want;
  };
  // The refused dates cover slashes, an empty text, a zone offset, a fraction after the form with
  // a space, a leading blank and a day that does not exist. Each expected reply is built from the
  // text exactly as it was sent.
  const Case cases[] = {
      {"create_platform_fund_flow", R"({"input": {"platformId": 1, "flowType": "DEPOSIT", "amount": 0}})",
       invalid("金额必须大于 0")},
      {"create_platform_fund_flow", R"({"input": {"platformId": 1, "flowType": "DEPOSIT", "amount": "-5"}})",
       invalid("金额必须大于 0")},
      // The amount is checked before the platform is looked up.
      {"create_platform_fund_flow",
       R"({"input": {"platformId": 99, "flowType": "DEPOSIT", "amount": "0.00"}})",
       invalid("金额必须大于 0")},
      {"create_platform_fund_flow", R"({"input": {"platformId": 99, "flowType": "DEPOSIT", "amount": "1"}})",
       not_found("平台 99")},
      {"create_platform_fund_flow", R"({"input": {"platformId": 2, "flowType": "TAX", "amount": "150.01"}})",
       invalid("余额不足")},
      {"create_platform_fund_flow",
       R"({"input": {"platformId": 1, "flowType": "DEPOSIT", "amount": "1", "occurredAt": "2025/03/01"}})",
       date_parse("2025/03/01")},
      {"create_platform_fund_flow",
       R"({"input": {"platformId": 1, "flowType": "DEPOSIT", "amount": "1", "occurredAt": ""}})",
       date_parse("")},
      {"create_platform_fund_flow",
       R"({"input": {"platformId": 1, "flowType": "DEPOSIT", "amount": "1", "occurredAt": "2025-03-01T09:30:00+08:00"}})",
       date_parse("2025-03-01T09:30:00+08:00")},
      {"create_platform_fund_flow",
       R"({"input": {"platformId": 1, "flowType": "DEPOSIT", "amount": "1", "occurredAt": "2025-03-01 09:30:00.5"}})",
       date_parse("2025-03-01 09:30:00.5")},
      {"create_platform_fund_flow",
       R"({"input": {"platformId": 1, "flowType": "DEPOSIT", "amount": "1", "occurredAt": " 2025-03-01"}})",
       date_parse(" 2025-03-01")},
      {"create_platform_fund_flow",
       R"({"input": {"platformId": 1, "flowType": "DEPOSIT", "amount": "1", "occurredAt": "2025-02-30"}})",
       date_parse("2025-02-30")},
      {"update_platform_fund_flow", R"({"input": {"id": 1, "amount": "0"}})", invalid("金额必须大于 0")},
      {"update_platform_fund_flow", R"({"input": {"id": 42, "note": "x"}})", not_found("资金流水 42")},
      // 150 - 100 - 100 < 0: turning the deposit into a withdrawal moves both amounts.
      {"update_platform_fund_flow", R"({"input": {"id": 1, "flowType": "WITHDRAW"}})", invalid("余额不足")},
      {"update_platform_fund_flow", R"({"input": {"id": 1, "occurredAt": "yesterday"}})",
       date_parse("yesterday")},
      {"delete_platform_fund_flow", R"({"id": 42})", not_found("资金流水 42")},
      // Its cash has meanwhile been spent.
      {"delete_platform_fund_flow", R"({"id": 2})", invalid("余额不足")},
  };
  // Taken after the seeding above, so it holds the altered balance and both flows, and every case
  // is held to this same state.
  const auto before = cash_tables();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(call(c.command, c.args), c.want);
    EXPECT_EQ(cash_tables(), before);
  }
}

// Trades move the cash with no floor, so a platform can be below 0 before its deposit is
// entered. A change that raises the balance is how that is repaired and is never refused;
// one that lowers it further still is.
TEST_F(FundFlowCommands, ABalanceBelowZeroCanBeRaisedButNotLowered) {
  // -500.00 + 100 is still below zero, so the deposit passes because it raises the balance and not
  // because it reaches zero.
  sql("UPDATE platforms SET balance = '-500.00' WHERE id = 2");
  EXPECT_TRUE(call("create_platform_fund_flow",
                   R"({"input": {"platformId": 2, "flowType": "DEPOSIT", "amount": "100"}})")
                  .ok);
  EXPECT_EQ(balance(2), "-400.00");
  // A change of nothing is the case in between: the note can be edited while the balance is
  // negative.
  EXPECT_TRUE(call("update_platform_fund_flow", R"({"input": {"id": 1, "note": "入金"}})").ok);
  EXPECT_EQ(balance(2), "-400.00");
  // Cutting the deposit from 100 to 99 would lower the balance by 1 to -401.00. An edit is judged
  // by its difference, not by the flow still being a deposit.
  EXPECT_EQ(call("update_platform_fund_flow", R"({"input": {"id": 1, "amount": "99"}})"),
            invalid("余额不足"));
  EXPECT_EQ(call("create_platform_fund_flow",
                 R"({"input": {"platformId": 2, "flowType": "TAX", "amount": "0.01"}})"),
            invalid("余额不足"));
  EXPECT_EQ(balance(2), "-400.00");
}

TEST_F(FundFlowCommands, ListFiltersByPlatformKindAndTheWholeOfItsBoundarySeconds) {
  // The rows sit around the edges of 2025-03-01: the second before it, its first second, a
  // fraction inside noon, its last second without and with a fraction, and the next midnight. Rows
  // 6 and 7 share one time to show how ties are ordered.
  put_flow(1, 1, "DEPOSIT", "1", "2025-02-28 23:59:59");
  put_flow(2, 1, "DEPOSIT", "1", "2025-03-01 00:00:00");
  put_flow(3, 1, "DEPOSIT", "1", "2025-03-01 12:00:00.25");
  put_flow(4, 1, "OTHERINCOME", "1", "2025-03-01 23:59:59");
  put_flow(5, 1, "DEPOSIT", "1", "2025-03-01 23:59:59.5");
  put_flow(6, 2, "DEPOSIT", "1", "2025-03-02 00:00:00");
  put_flow(7, 1, "WITHDRAW", "1", "2025-03-02 00:00:00");
  struct Case {
    const char* args;
    std::vector<int> ids;
  };
  // The limit counts after the filters: 2 on platform 1 gives 7 and 5, because 6 belongs to
  // platform 2. A limit of 0 gives nothing, and -1 sets no limit.
  const Case cases[] = {
      {"{}", {7, 6, 5, 4, 3, 2, 1}},  // newest first; equal times by descending id
      {R"({"query": null})", {7, 6, 5, 4, 3, 2, 1}},
      {R"({"query": {}})", {7, 6, 5, 4, 3, 2, 1}},
      {R"({"query": {"platformId": 2}})", {6}},
      {R"({"query": {"platformId": 99}})", {}},
      {R"({"query": {"flowType": "OTHER_INCOME"}})", {4}},
      {R"({"query": {"flowType": "DEPOSIT", "platformId": 1}})", {5, 3, 2, 1}},
      // A day alone: from its 00:00:00 to the end of its 23:59:59, fractions included.
      {R"({"query": {"startDate": "2025-03-01", "endDate": "2025-03-01"}})", {5, 4, 3, 2}},
      {R"({"query": {"endDate": "2025-02-28"}})", {1}},
      {R"({"query": {"startDate": "2025-03-02"}})", {7, 6}},
      // A time bound covers its whole second as well.
      {R"({"query": {"startDate": "2025-03-01 12:00:00", "endDate": "2025-03-01 12:00:00"}})", {3}},
      {R"({"query": {"startDate": "2025-03-01 12:00:01", "endDate": "2025-03-01 23:59:58"}})", {}},
      {R"({"query": {"limit": 0}})", {}},
      {R"({"query": {"limit": 2, "platformId": 1}})", {7, 5}},
      {R"({"query": {"limit": -1}})", {7, 6, 5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Json list = ok_json("get_platform_fund_flows", c.args);
    // Collected in the order of the reply, so the comparison checks the sorting as well as the
    // filter.
    std::vector<int> ids;
    for (const auto& f : list) ids.push_back(f["id"].get<int>());
    EXPECT_EQ(ids, c.ids);
  }
  const Json all = ok_json("get_platform_fund_flows", "{}");
  // The third newest is id 5. Once parsed, the object dumps its keys sorted, so the text starts
  // with amount where the raw reply to a create starts with id. The stored .5 goes out as .500.
  EXPECT_EQ(all[2].dump(), R"({"amount":"1","createdAt":"2025-01-01T00:00:00","flowType":"DEPOSIT","id":5,)"
                           R"("note":null,"occurredAt":"2025-03-01T23:59:59.500","platformId":1})");
  // The bounds must be well-formed dates too: a month without its leading zero is refused, and so
  // is any other text, which comes back as a date error.
  EXPECT_EQ(call("get_platform_fund_flows", R"({"query": {"endDate": "2025-3-1"}})"), date_parse("2025-3-1"));
  EXPECT_EQ(call("get_platform_fund_flows", R"({"query": {"startDate": "x' OR '1'='1"}})"),
            date_parse("x' OR '1'='1"));
}

TEST(FundFlowRules, UserDateTimeTextAndStoredForms) {
  // DayBound::End fills in 23:59:59 only when the text is a day alone; a text with its own time
  // keeps it.
  EXPECT_EQ(parse_user_date_time("2025-03-01", DayBound::End)->to_stored_text(), "2025-03-01 23:59:59");
  EXPECT_EQ(parse_user_date_time("2025-03-01 09:30:00", DayBound::End)->to_stored_text(),
            "2025-03-01 09:30:00");
  // Hours stop at 23, and the seconds may not be left out.
  EXPECT_FALSE(parse_user_date_time("2025-03-01 24:00:00"));
  EXPECT_FALSE(parse_user_date_time("2025-03-01 09:30"));
  // The form of the replies comes back as it went out, fraction included.
  EXPECT_EQ(parse_user_date_time("2026-11-20T14:35:10")->to_stored_text(), "2026-11-20 14:35:10");
  // A fraction is accepted after the T form, and .500 from a user gives the same text as .5 from
  // the table. A filter or an edit can therefore send back a time it got from a reply.
  EXPECT_EQ(fund_time_text(*parse_user_date_time("2025-03-01T23:59:59.500")), fund_time_text(*parse_date_time_text("2025-03-01 23:59:59.5")));
  // Refused: a fraction after the form with a space, a zone as Z or as an offset, a point with no
  // digits, ten fraction digits where nine are the most, and missing seconds.
  for (const char* bad : {"2025-03-01 09:30:00.5", "2025-03-01T09:30:00Z", "2025-03-01T09:30:00.", "2025-03-01T09:30:00.1234567890",
                          "2025-03-01T09:30", "2025-03-01T09:30:00+08:00"}) {
    EXPECT_FALSE(parse_user_date_time(bad)) << bad;
  }
  // The fraction grows in groups of three until nothing is lost: six digits here, nine for a
  // single nanosecond below.
  EXPECT_EQ(fund_time_text(*parse_date_time_text("2025-03-01 09:30:00.123456")),
            "2025-03-01 09:30:00.123456");
  EXPECT_EQ(fund_time_text(*parse_date_time_text("2025-03-01 09:30:00.000000001")),
            "2025-03-01 09:30:00.000000001");
}

}  // namespace
}  // namespace vorlane
