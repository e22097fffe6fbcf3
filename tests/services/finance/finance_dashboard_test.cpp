/*
 * Checks the dashboard reply: income, expense and balance totals, expense sums by category name,
 * and a daily trend. Each test stores records, asks for the dashboard through the app's command
 * and compares the JSON text, so key order and number format are checked too. Sums are kept exact
 * and rounded only for output, which the rounding and range tests pin down.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/finance/finance_test_support.hpp"

namespace vorlane {
namespace {

class FinanceDashboardTest : public testing::FinanceAppTest {
 protected:
  // Returns the reply text whether or not the call succeeded, so refusals are compared in the same
  // way as results.
  std::string dashboard(const std::string& query_json = "null") {
    Reply r = call("get_finance_dashboard", "{\"query\":" + query_json + "}");
    return r.json;
  }
};

constexpr const char* kEmpty =
    R"({"summary":{"income":"0","expense":"0","balance":"0"},"expenseByCategory":[],"dailyTrend":[]})";

TEST_F(FinanceDashboardTest, NothingOrOnlyTransfersGiveZeros) {
  EXPECT_EQ(dashboard(), kEmpty);
  record("TRANSFER", "50", "2024-05-01 00:00:00", "19");
  EXPECT_EQ(dashboard(), kEmpty);
}

TEST_F(FinanceDashboardTest, LabelsDatesAndOrderOfTheSums) {
  sql("INSERT INTO finance_categories (name, type) VALUES ('餐饮美食', 'EXPENSE'), ('未分类', 'EXPENSE')");  // 24, 25
  record("EXPENSE", "30", "2024-05-01 08:30:00", "1");
  record("EXPENSE", "120.5", "2024-05-01", "2");
  record("EXPENSE", "7.25", "2024-05-02 12:00:00", "3");
  record("EXPENSE", "1", "2024-05-03 12:00:00", "24");   // the same name as 1
  record("EXPENSE", "2", "2024-05-03 12:00:00");         // no category
  record("EXPENSE", "3", "2024-05-03 12:00:00", "999");  // a category id naming no row
  // The last of four records with the same time, and the one that the query with limit 1 picks
  // below.
  record("EXPENSE", "4", "2024-05-03 12:00:00", "25");   // a category named 未分类
  record("INCOME", "1000.125", "2024-04-30 09:00:00", "11");
  record("TRANSFER", "99", "2024-04-29 09:00:00", "19");
  // Categories are summed by name: 30 + 1 for the two named 餐饮美食, and 2 + 3 + 4 for 未分类, whether
  // the category is absent, unknown or really so named. Larger sums come first, while days run
  // forward. The balance is 1000.125 - 167.75 = 832.375, shown as 832.38. The transfer's day does
  // not appear at all.
  EXPECT_EQ(dashboard(),
            R"({"summary":{"income":"1000.12","expense":"167.75","balance":"832.38"},)"
            R"("expenseByCategory":[{"name":"交通出行","value":"120.5"},{"name":"餐饮美食","value":"31"},)"
            R"({"name":"未分类","value":"9"},{"name":"日用百货","value":"7.25"}],)"
            R"("dailyTrend":[{"date":"2024-04-30","income":"1000.12","expense":"0"},)"
            R"({"date":"2024-05-01","income":"0","expense":"150.5"},)"
            R"({"date":"2024-05-02","income":"0","expense":"7.25"},)"
            R"({"date":"2024-05-03","income":"0","expense":"10"}]})");
  // The query's own filters, order and limit act on the summary.
  EXPECT_EQ(
      dashboard(R"({"limit":1})"),
      R"({"summary":{"income":"0","expense":"4","balance":"-4"},"expenseByCategory":[{"name":"未分类","value":"4"}],)"
      R"("dailyTrend":[{"date":"2024-05-03","income":"0","expense":"4"}]})");
  EXPECT_EQ(dashboard(R"({"year":1999})"),
            R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 年份超出允许范围","message":"参数错误"})");
}

TEST_F(FinanceDashboardTest, RoundingIsHalfToEvenAndTheBalanceUsesUnroundedTotals) {
  struct Case {
    const char* income;
    const char* expense;  // nullptr: none
    const char* summary;
  };
  // A half goes to the even digit: 0.125 gives 0.12 and 0.135 gives 0.14. In the third case 1.005
  // - 0.01 = 0.995 rounds to 1.00, where the rounded totals would give 0.99. Values with fewer
  // places are not padded.
  const Case cases[] = {
      {"0.125", nullptr, R"({"income":"0.12","expense":"0","balance":"0.12"})"},
      {"0.135", nullptr, R"({"income":"0.14","expense":"0","balance":"0.14"})"},
      {"1.005", "0.01", R"({"income":"1.00","expense":"0.01","balance":"1.00"})"},  // from 0.995
      {"12.5", "20", R"({"income":"12.5","expense":"20","balance":"-7.5"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.income);
    // Clears the previous case's records, which would otherwise add to the totals.
    sql("DELETE FROM finance_transactions");
    record("INCOME", c.income, "2024-01-01");
    if (c.expense != nullptr) record("EXPENSE", c.expense, "2024-01-01");
    const std::string reply = dashboard();
    EXPECT_EQ(reply.substr(0, reply.find('}') + 1), std::string(R"({"summary":)") + c.summary);
  }
}

TEST_F(FinanceDashboardTest, ASumBeyondTheDecimalRangeIsRefused) {
  record("INCOME", "79228162514264337593543950335", "2024-01-01");
  record("INCOME", "1", "2024-01-01");
  EXPECT_EQ(dashboard(),
            R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 金额合计超出范围","message":"参数错误"})");
  // As an expense, the 1 no longer adds to the income, so both totals fit and the balance is one
  // below the largest value.
  sql("UPDATE finance_transactions SET txn_type = 'EXPENSE' WHERE id = 2");
  EXPECT_EQ(Json::parse(dashboard())["summary"]["balance"], "79228162514264337593543950334");
  // A stored negative expense takes the balance past the range.
  sql("UPDATE finance_transactions SET amount = '-1' WHERE id = 2");
  // Both totals are in range here, but subtracting -1 adds one to the largest value, so the
  // balance needs its own range check.
  EXPECT_EQ(dashboard(),
            R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 金额合计超出范围","message":"参数错误"})");
}

}  // namespace
}  // namespace vorlane
