/*
 * Checks the two spellings an enumeration value can have, one for JSON and one for the database,
 * and the errors given for text outside each set. JSON input is parsed first and then read as the
 * enumeration, while database text is looked up directly. The two sets are kept apart: a spelling
 * valid on one side can be refused on the other.
 */
#include <gtest/gtest.h>

#include "domain/models/enums.hpp"

namespace vorlane {
namespace {

// Success and failure both come back as one string, so a table row can expect either a value's
// JSON text or the reader's error.
template <class E>
std::string read_enum(const char* json) {
  auto v = parse_json(json);
  EXPECT_TRUE(v) << json;
  auto r = read_json<E>(JsonIn(*v));
  return r ? std::string(enum_json_text(*r)) : r.error().text();
}

TEST(EnumText, JsonAndDatabaseTextsDifferOnlyWhereDeclared) {
  EXPECT_EQ(enum_db_text(FundFlowType::OtherIncome), "OTHERINCOME");
  EXPECT_EQ(enum_json_text(FundFlowType::OtherIncome), "OTHER_INCOME");
  EXPECT_EQ(enum_db_text(TransactionType::DividendStock), "DIVIDENDSTOCK");
  EXPECT_EQ(enum_json_text(TransactionType::DividendStock), "DIVIDEND_STOCK");
  EXPECT_EQ(enum_db_text(Market::Other), "OTHER");
  EXPECT_EQ(*enum_from_db_text<FundFlowType>("OTHERINCOME"), FundFlowType::OtherIncome);
}

TEST(EnumText, JsonReaderAcceptsOnlyTheJsonTexts) {
  struct Case {
    const char* json;
    std::string result;
  };
  // A value may be a string or a map with that single key. Matching is exact, so lower case and
  // the database spelling OTHERINCOME are refused, with the accepted texts listed.
  const Case cases[] = {
      {"\"OTHER_INCOME\"", "OTHER_INCOME"},
      {"{\"OTHER_EXPENSE\":null}", "OTHER_EXPENSE"},
      {"\"OTHERINCOME\"",
       "unknown variant `OTHERINCOME`, expected one of `DEPOSIT`, `WITHDRAW`, `INTEREST`, `TAX`, `DIVIDEND`, "
       "`OTHER_INCOME`, `OTHER_EXPENSE`"},
      {"\"deposit\"",
       "unknown variant `deposit`, expected one of `DEPOSIT`, `WITHDRAW`, `INTEREST`, `TAX`, `DIVIDEND`, "
       "`OTHER_INCOME`, `OTHER_EXPENSE`"},
      {"{\"DEPOSIT\":null,\"TAX\":null}", "invalid value: map, expected map with a single key"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_enum<FundFlowType>(c.json), c.result) << c.json;
  EXPECT_EQ(read_enum<TransactionType>("\"DIVIDENDSTOCK\""),
            "unknown variant `DIVIDENDSTOCK`, expected one of `BUY`, `SELL`, `DIVIDEND`, `DIVIDEND_STOCK`");
  EXPECT_EQ(read_enum<Market>("\"sh\""),
            "unknown variant `sh`, expected one of `SH`, `SZ`, `BJ`, `HK`, `US`, `OTHER`");
}

// The reverse of the JSON case: DIVIDEND_STOCK is refused here because the database form has no
// underscore. The rejected text is quoted, with inner quotes escaped.
TEST(EnumText, StoredTextOutsideTheTableNamesTheEnumeration) {
  EXPECT_EQ(enum_from_db_text<TransactionType>("DIVIDEND_STOCK").error(),
            "invalid value \"DIVIDEND_STOCK\" for enum TransactionType");
  EXPECT_EQ(enum_from_db_text<TradeCycleStatus>("").error(), "invalid value \"\" for enum TradeCycleStatus");
  EXPECT_EQ(enum_from_db_text<Market>("sh").error(), "invalid value \"sh\" for enum Market");
  EXPECT_EQ(enum_from_db_text<SecurityType>("a\"b").error(), "invalid value \"a\\\"b\" for enum SecurityType");
}

// The same null is an error for a plain enumeration; the optional type turns it into a successful
// read without a value.
TEST(EnumText, OptionalEnumReadsNullAsAbsent) {
  auto v = parse_json("null");
  auto r = read_json<std::optional<TimeScope>>(JsonIn(*v));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

}  // namespace
}  // namespace vorlane
