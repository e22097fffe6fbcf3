// The query inputs are decoded by the dispatcher's argument decoder from their field
// tables alone; these tests go through that decoder with whole payloads.
#include <gtest/gtest.h>

#include "cmd/dispatcher.hpp"
#include "domain/models/queries.hpp"

namespace vorlane {
namespace {

// Decodes the "query" argument as an optional Q. The outer expected carries the decoder's error
// text; the inner optional is empty when no query was given, so callers have to check both levels.
template <class Q>
std::expected<std::optional<Q>, std::string> decode(const char* payload_json) {
  auto payload = parse_json(payload_json);
  // An ASSERT cannot be used in a function that returns a value, so a bad payload is reported here
  // but not stopped before the dereference below. Payloads must be valid JSON.
  EXPECT_TRUE(payload) << payload_json;
  return detail::decode_arg<std::optional<Q>>("get_asset_trend", "query", Payload(*payload));
}

// Gives "ok" for a payload that decodes, so a case that should have failed shows up as a text
// mismatch.
template <class Q>
std::string error_of(const char* payload_json) {
  auto r = decode<Q>(payload_json);
  return r ? "ok" : r.error();
}

TEST(QueryInputs, NoQueryIsNotAnError) {
  // A missing key, a null and a payload that is not an object at all count alike as no query.
  for (const char* payload : {"{}", R"({"query":null})", "[1,2]", R"({"other":1})", "5"}) {
    auto r = decode<AnalysisQuery>(payload);
    ASSERT_TRUE(r) << payload << ": " << r.error();
    EXPECT_FALSE(r->has_value()) << payload;
  }
}

TEST(QueryInputs, ObjectMembersByExactNameOthersIgnored) {
  // Both spellings of the id differ from platformId in case, so the field stays absent instead of
  // taking 3 or 4.
  auto r = decode<AnalysisQuery>(R"({"query":{"PlatformId":3,"platformid":4,"startDate":"","extra":[1]}})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, (AnalysisQuery{std::nullopt, "", std::nullopt}));  // an empty text is present

  // An empty object is a query with its fields absent, which is not the same as no query.
  auto empty = decode<TStatisticsQuery>(R"({"query":{}})");
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_EQ(**empty, TStatisticsQuery{});

  // Uses both ends of the i64 range, and gives timeScope as an object with a null value, a form
  // accepted beside the plain string.
  auto full = decode<TStatisticsQuery>(
      R"({"query":{"platformId":-9223372036854775808,"securityId":9223372036854775807,"timeScope":{"CLOSE_DATE":null},)"
      R"("sequenceType":"SELL_THEN_BUY","pnlRange":null,"page":1,"pageSize":20}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(**full, (TStatisticsQuery{INT64_MIN, INT64_MAX, std::nullopt, std::nullopt, TimeScope::CloseDate,
                                      SequenceType::SellThenBuy, std::nullopt, 1, 20}));
}

TEST(QueryInputs, ValueErrorsNameTheValueAndTheWidthNeverTheKey) {
  struct Case {
    const char* payload;
    const char* detail;
  };
  // The number's form decides the message. 3.0 and 3e0 are floating point although whole.
  // 9223372036854775808 is 2^63, still an integer but too large for i64, so the value is wrong;
  // 18446744073709551616 is 2^64, which is read as floating point, so the type is wrong.
  const Case cases[] = {
      {R"({"query":{"platformId":"3"}})", R"(invalid type: string "3", expected i64)"},
      {R"({"query":{"platformId":3.0}})", "invalid type: floating point `3.0`, expected i64"},
      {R"({"query":{"platformId":3e0}})", "invalid type: floating point `3.0`, expected i64"},
      {R"({"query":{"platformId":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"query":{"platformId":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {R"({"query":{"platformId":true}})", "invalid type: boolean `true`, expected i64"},
      {R"({"query":{"startDate":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"query":{"endDate":{}}})", "invalid type: map, expected a string"},
      // endDate sorts before startDate, so its value is the one described.
      {R"({"query":{"startDate":1,"endDate":[2]}})", "invalid type: sequence, expected a string"},
      {R"({"query":"2024"})", R"(invalid type: string "2024", expected struct AnalysisQuery)"},
      {R"({"query":7})", "invalid type: integer `7`, expected struct AnalysisQuery"},
      {R"({"query":[1,null]})", "invalid length 2, expected struct AnalysisQuery with 3 elements"},
      {R"({"query":[1,null,null,null]})", "invalid length 4, expected fewer elements in array"},
      {R"({"query":["1",null,null]})", R"(invalid type: string "1", expected i64)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<AnalysisQuery>(c.payload), c.detail) << c.payload;

  // In the array form position stands for the key: platformId, startDate, endDate. Nulls keep the
  // length right while leaving a field absent.
  auto array = decode<AnalysisQuery>(R"({"query":[null,"2024-01-01",null]})");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(**array, (AnalysisQuery{std::nullopt, "2024-01-01", std::nullopt}));
}

TEST(QueryInputs, EnumerationsAndNarrowIntegers) {
  struct Case {
    const char* payload;
    const char* detail;
  };
  // Two variants are listed with "or", three with "one of". The array here is one element short of
  // the struct's nine.
  const Case statistics[] = {
      {R"({"query":{"timeScope":"close_date"}})",
       "unknown variant `close_date`, expected `TRADE_DATE` or `CLOSE_DATE`"},
      {R"({"query":{"pnlRange":"WIN"}})", "unknown variant `WIN`, expected one of `ALL`, `PROFIT`, `LOSS`"},
      {R"({"query":{"sequenceType":1}})", "invalid type: integer `1`, expected string or map"},
      {R"({"query":[null,null,null,null,null,null,null,null]})",
       "invalid length 8, expected struct TStatisticsQuery with 9 elements"},
      {R"({"query":false})", "invalid type: boolean `false`, expected struct TStatisticsQuery"},
  };
  for (const auto& c : statistics) EXPECT_EQ(error_of<TStatisticsQuery>(c.payload), c.detail) << c.payload;

  // The large integers lie just past a limit or well beyond it: 4294967296 is 2^32, one above u32,
  // and -2147483649 is one below the i32 minimum.
  const Case finance[] = {
      {R"({"query":{"month":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"query":{"month":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"query":{"year":3000000000}})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"query":{"year":-2147483649}})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"query":{"year":2024.5}})", "invalid type: floating point `2024.5`, expected i32"},
      {R"({"query":{"limit":"10"}})", R"(invalid type: string "10", expected i64)"},
      {R"({"query":[1,null,null,null,null,null]})",
       "invalid length 6, expected struct FinanceTransactionQuery with 7 elements"},
  };
  for (const auto& c : finance)
    EXPECT_EQ(error_of<FinanceTransactionQuery>(c.payload), c.detail) << c.payload;

  // The limits themselves are accepted, and the spaces around the keyword are kept.
  auto bounds = decode<FinanceTransactionQuery>(
      R"({"query":{"year":-2147483648,"month":4294967295,"txnType":"EXPENSE","sortOrder":"asc","keyword":" x "}})");
  ASSERT_TRUE(bounds) << bounds.error();
  EXPECT_EQ(**bounds, (FinanceTransactionQuery{std::nullopt, "EXPENSE", " x ", INT32_MIN, UINT32_MAX, "asc",
                                               std::nullopt}));
}

TEST(QueryInputs, BytesPayloadIsTheDispatchersError) {
  // A bytes payload has no keys to look in. Although the argument is optional, this is an error
  // and not an absent query, and the message names both the command and the key.
  auto r = detail::decode_arg<std::optional<AnalysisQuery>>("get_drawdown", "query",
                                                            Payload(BytesPayload{{1, 2}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "command get_drawdown expected a value for key query but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace vorlane
