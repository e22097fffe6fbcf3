/*
 * Runs the transaction listing command against six stored records and checks which ids come back,
 * in what order, and which queries are refused. The fixture inserts the records before each test,
 * and a helper reduces a reply to its ids so that a table of queries can be compared with short
 * texts. The remaining tests look at the raw reply: a whole record, refusals while decoding the
 * arguments, and a stored amount that can't be read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/finance/finance_test_support.hpp"

namespace vorlane {
namespace {

using testing::invalid_argument;

// Records 1-6 with their time texts; 2024-3-5 has a one-digit month.
class FinanceQueryTest : public testing::FinanceAppTest {
 protected:
  void SetUp() override {
    FinanceAppTest::SetUp();
    // The expected results name records by id, so the insertion order matters: a record added
    // anywhere but at the end would renumber those after it.
    record("EXPENSE", "10", "2024-03-05 08:00:00", "1", "'午饭 50%折扣'");
    record("INCOME", "100", "2023-03-01 09:00:00", "11", "'工资'");
    record("EXPENSE", "3", "2024-3-5", "NULL", "'a_b'");
    record("TRANSFER", "7", "2024-05-01 00:00:00", "19", "NULL");
    record("EXPENSE", "4", "2024-03-05 08:00:00", "2", "'Taxi'");
    record("EXPENSE", "1", "2025-12-31 23:59:59", "999", "'axb'");
  }
  // The ids the query returns, in order; or the refusal's JSON.
  std::string ids(const std::string& query_json) {
    // The query is spliced in as raw JSON, so a case can pass null, an object or a bare string. An
    // empty list yields an empty text, which is how the cases below expect no match.
    Reply r = call("get_finance_transactions", "{\"query\":" + query_json + "}");
    if (!r.ok) return r.json;
    std::string out;
    for (const auto& t : Json::parse(r.json))
      out += (out.empty() ? "" : ",") + std::to_string(t["id"].get<int>());
    return out;
  }
};

TEST_F(FinanceQueryTest, FiltersOrderAndLimit) {
  struct Case {
    const char* query;
    std::string result;
  };
  // Years are accepted from 2000 to 9999 and months from 1 to 12, with both edges of the year
  // range tested. A blank sort order or keyword counts as not given, but a blank type is refused.
  // The limit applies after sorting: ascending with limit 2 gives 2,1, the two oldest.
  const Case cases[] = {
      {"null", "6,3,4,5,1,2"},  // by time text (2024-3-5 after 2024-05), equal texts by id, descending
      {"{}", "6,3,4,5,1,2"},
      {R"({"sortOrder":" ASC "})", "2,1,5,4,3,6"},
      {R"({"sortOrder":" "})", "6,3,4,5,1,2"},
      {R"({"sortOrder":"dEsC","limit":1})", "6"},
      {R"({"sortOrder":"asc","limit":2})", "2,1"},
      {R"({"txnType":" transfer "})", "4"},
      {R"({"categoryId":1})", "1"},
      {R"({"categoryId":12345})", ""},
      {R"({"keyword":" 午饭 "})", "1"},
      {R"({"keyword":" \u3000 "})", "6,3,4,5,1,2"},
      {R"({"keyword":"50%扣"})", "1"},  // % is a wildcard
      {R"({"keyword":"a_b"})", "6,3"},  // _ matches any one character
      {R"({"keyword":"taxi"})", "5"},   // ASCII letters ignore case
      {R"({"keyword":"交通"})", "5"},   // the category's name
      {R"({"keyword":"转"})", "4"},     // a record without a note, by its category
      {R"({"year":2024})", "3,4,5,1"},
      {R"({"month":3})", "5,1,2"},  // every year; 2024-3-5 is not March by its text
      {R"({"year":2024,"month":3,"txnType":"EXPENSE"})", "5,1"},
      {R"({"year":2000})", ""},
      {R"({"year":9999})", ""},
      {R"({"year":1999})", invalid_argument("年份超出允许范围")},
      {R"({"year":10000})", invalid_argument("年份超出允许范围")},
      {R"({"month":0})", invalid_argument("月份必须在 1 到 12 之间")},
      {R"({"month":13})", invalid_argument("月份必须在 1 到 12 之间")},
      {R"({"sortOrder":"ascending"})", invalid_argument("排序仅支持 asc 或 desc")},
      {R"({"limit":0})", invalid_argument("limit 必须大于 0")},
      {R"({"limit":-1})", invalid_argument("limit 必须大于 0")},
      {R"({"txnType":""})", invalid_argument("不支持的理财类型")},
      // Several bad values: type, year, month, sort order, limit is the order.
      {R"({"limit":0,"sortOrder":"x","month":13,"year":1990,"txnType":"x"})",
       invalid_argument("不支持的理财类型")},
      {R"({"limit":0,"sortOrder":"x","month":13,"year":1990})", invalid_argument("年份超出允许范围")},
      {R"({"limit":0,"sortOrder":"x","month":13})", invalid_argument("月份必须在 1 到 12 之间")},
      {R"({"limit":0,"sortOrder":"x"})", invalid_argument("排序仅支持 asc 或 desc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ids(c.query), c.result);
  }
}

TEST_F(FinanceQueryTest, RecordsAreWrittenWholeAndBadQueriesRefusedBeforeTheBody) {
  // Compares the exact text, so key order, explicit nulls and the amount as a string are all part
  // of what is checked.
  EXPECT_EQ(call("get_finance_transactions", R"({"query":{"limit":1,"sortOrder":"asc"}})").json,
            R"([{"id":2,"txnType":"INCOME","direction":null,"amount":"100","categoryId":11,)"
            R"("occurredAt":"2023-03-01 09:00:00","note":"工资","tags":null}])");
  // These fail while the arguments are decoded, unlike month 13 or limit -1 above, which decode
  // and then meet a range check.
  for (const char* query :
       {R"({"keyword":5})", R"({"month":-1})", R"({"limit":1.5})", R"({"year":4294967296})", R"("x")"}) {
    SCOPED_TRACE(query);
    Reply r = call("get_finance_transactions", std::string("{\"query\":") + query + "}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json.rfind("\"invalid args `query` for command `get_finance_transactions`: ", 0), 0u)
        << r.json;
  }
}

TEST_F(FinanceQueryTest, AnUndecodableStoredAmountIsADatabaseError) {
  // One unreadable amount fails the whole listing, although the six records from the setup can be
  // read.
  record("EXPENSE", "", "2024-01-01");
  EXPECT_EQ(call("get_finance_transactions", "{}"), (Reply{false, testing::kDbErrorReply}));
}

}  // namespace
}  // namespace vorlane
