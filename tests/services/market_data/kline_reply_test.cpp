/*
 * Pins down how a price history reply becomes bars and how a security is turned into the symbol
 * that replies are keyed by. parse_kline_reply treats trouble on three levels: an unreadable
 * volume leaves just that field empty, a malformed row is skipped, and bad JSON, a failure code or
 * an unreadable price rejects the whole reply. A reply with nothing to read for the symbol is a
 * success with no bars.
 */
#include "services/quote_history/kline_reply.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

// Unwraps without a check, so pass valid decimal literals.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Wraps rows in an assignment with a closing semicolon and newline, so the parser has to strip
// both ends before it reads JSON. The symbol is fixed to sh600000.
std::string reply_with_rows(const std::string& rows) {
  return "kline_day={\"code\":0,\"msg\":\"\",\"data\":{\"sh600000\":{\"day\":[" + rows + "]}}};\n";
}

TEST(KlineSymbol, ApiCodeThenPrefixThenLeadingDigitsThenMarket) {
  struct Case {
    const char* code;
    std::optional<std::string_view> api_code;
    Market market;
    std::optional<std::string> want;
  };
  // Where digits and market disagree the digits decide: 510300 with SZ still gives sh. The market
  // is consulted for a code like 689009, and US has no prefix to offer, hence no symbol. A written
  // prefix beats the market too, as SZ000001 with SH shows.
  const Case cases[] = {
      {"600519", std::nullopt, Market::Other, "sh600519"},
      {"  000001 ", std::nullopt, Market::Other, "sz000001"},
      {"830799", std::nullopt, Market::Other, "bj830799"},
      {"430047", std::nullopt, Market::Other, "bj430047"},
      {"920001", std::nullopt, Market::Other, "bj920001"},
      {"688001", std::nullopt, Market::Other, "sh688001"},
      {"510300", std::nullopt, Market::SZ, "sh510300"},  // the digits win over the market
      {"SZ000001", std::nullopt, Market::SH, "sz000001"},
      {"hk00700", std::nullopt, Market::US, "hk00700"},
      {"689009", std::nullopt, Market::SH, "sh689009"},   // 68 without 8 matches no digit rule
      {"689009", std::nullopt, Market::US, std::nullopt},
      {"00700", std::nullopt, Market::HK, "sz00700"},    // 00 is a digit rule before the market
      {"AAPL", std::nullopt, Market::US, std::nullopt},
      {"", std::nullopt, Market::BJ, "bj"},
      {"600000", " SH600000 ", Market::SH, "sh600000"},  // api_code trimmed and lower-cased
      {"399001", "anything", Market::SZ, "anything"},    // api_code is used untested
      {"600000", "   ", Market::SH, "sh600000"},         // a blank api_code is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + "/" + std::string(c.api_code.value_or("-")));
    EXPECT_EQ(kline_symbol(c.code, c.api_code, c.market), c.want);
  }
}

TEST(KlineReply, ReadsRowsInServiceOrderRoundedToFourPlaces) {
  const auto bars = parse_kline_reply(
      reply_with_rows(R"(["2024-01-02","10.00","10.50","10.80","9.90","123456"],)"
                      R"([" 2024-01-03 ","10.12345","10.12355","10","9.1",12345,"extra"],)"
                      R"(["2024-01-04","1","1","1","1","12.5"],)"
                      R"(["2024-01-05","1","1","1","1",12.0],)"
                      R"(["2024-01-06","1","1","1","1",""],)"
                      R"(["2024-01-07","1","1","1","1"," -42 "],)"
                      R"(["2024-01-08","1","1","1","1","9223372036854775808"],)"
                      R"(["2024-01-09","1","1","1","1","1e3"])"),
      "sh600000");
  ASSERT_TRUE(bars.has_value()) << bars.error().text();
  // Eight rows in, eight bars out: a volume that cannot be read does not cost the row its prices.
  ASSERT_EQ(bars->size(), 8u);
  const KlineBar& first = (*bars)[0];
  EXPECT_EQ(first.date, "2024-01-02");
  // The third item is the close and the fourth the high.
  EXPECT_EQ(first.open.to_string(), "10.00");
  EXPECT_EQ(first.close.to_string(), "10.50");
  EXPECT_EQ(first.high.to_string(), "10.80");
  EXPECT_EQ(first.low.to_string(), "9.90");
  EXPECT_EQ(first.volume, 123456);

  const KlineBar& second = (*bars)[1];
  EXPECT_EQ(second.date, "2024-01-03");
  EXPECT_EQ(second.open.to_string(), "10.1234");   // half to even, down after an even digit
  EXPECT_EQ(second.close.to_string(), "10.1236");  // up after an odd one
  EXPECT_EQ(second.high.to_string(), "10");        // never padded
  // A whole JSON number is accepted as well as text, and the seventh item in this row is ignored.
  EXPECT_EQ(second.volume, 12345);

  // A volume must be written as a whole number that fits 64 signed bits. 12.5, 12.0, empty text
  // and 1e3 fail the first condition, and 9223372036854775808 is one above the largest value; -42
  // shows that blanks are trimmed and a sign is allowed.
  const std::optional<std::int64_t> volumes[] = {std::nullopt, std::nullopt, std::nullopt, -42,
                                                 std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*bars)[i + 2].volume, volumes[i]) << (*bars)[i + 2].date;
}

TEST(KlineReply, SkipsMalformedRowsAndReadsTheFirstRowKeyPresent) {
  const auto skipped = parse_kline_reply(
      reply_with_rows(R"(["2024-01-02","1","1","1","1"],)"       // five items
                      R"(["","1","1","1","1","1"],)"             // empty date
                      R"([" ","1","1","1","1","1"],)"
                      R"([20240102,"1","1","1","1","1"],)"       // a date that is no text
                      R"("not a row",)"
                      R"(["2024-01-03","1","2","3","0.5","7"])"),
      "sh600000");
  ASSERT_TRUE(skipped.has_value()) << skipped.error().text();
  ASSERT_EQ(skipped->size(), 1u);
  // The bar lists open, high, low, close, while the row has open, close, high, low: the 2 is
  // second in the row and fourth among the prices here.
  EXPECT_EQ(skipped->front(), (KlineBar{"2024-01-03", dec("1"), dec("3"), dec("0.5"), dec("2"), 7}));

  struct Case {
    const char* what;
    std::string body;
    std::size_t rows;
  };
  const std::string row = R"(["2024-01-02","1","1","1","1","1"])";
  // In the case where day wins, the arrays differ in length, so the count tells which was read:
  // one bar means day, two would mean qfqday. Being present is enough to be chosen, so an empty
  // object under day yields no bars although qfqday holds a row. The odd code values show that
  // only a whole number within the signed range can signal failure.
  const Case cases[] = {
      {"bare JSON without an assignment", R"({"data":{"sh600000":{"day":[)" + row + "]}}}", 1},
      {"day wins over qfqday", R"({"data":{"sh600000":{"qfqday":[)" + row + "," + row + R"(],"day":[)" + row + "]}}}", 1},
      {"qfqday when there is no day", R"({"data":{"sh600000":{"qfqday":[)" + row + "," + row + "]}}}", 2},
      {"zhday", R"({"data":{"sh600000":{"zhday":[)" + row + "]}}}", 1},
      {"data as the last choice", R"({"data":{"sh600000":{"data":[)" + row + "]}}}", 1},
      {"a present key decides even when it is no array", R"({"data":{"sh600000":{"day":{},"qfqday":[)" + row + "]}}}", 0},
      {"another symbol", R"({"data":{"sz000001":{"day":[)" + row + "]}}}", 0},
      {"no data", R"({"code":0})", 0},
      {"empty object", "{}", 0},
      {"an array root", "[1,2]", 0},
      {"an entry that is no object", R"({"data":{"sh600000":[1]}})", 0},
      {"code as a string is no failure", R"({"code":"-1","data":{"sh600000":{"day":[)" + row + "]}}}", 1},
      {"a fractional code is no failure", R"({"code":1.5})", 0},
      {"a code beyond the signed range is no failure", R"({"code":18446744073709551615})", 0},
      {"code 0 with a message", R"({"code":0,"msg":"ok","data":{"sh600000":{"day":[)" + row + "]}}}", 1},
      {"trailing blanks and semicolons", "x = " R"({"data":{"sh600000":{"day":[)" + row + "]}}} ;;\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bars = parse_kline_reply(c.body, "sh600000");
    ASSERT_TRUE(bars.has_value()) << bars.error().text();
    EXPECT_EQ(bars->size(), c.rows);
  }
}

TEST(KlineReply, RejectsTheWholeReplyForBadJsonFailureCodesAndPrices) {
  struct Case {
    const char* what;
    std::string body;
    std::string prefix;  // the message starts with this
  };
  // In the second case the text up to the = is dropped, and the remainder starting at b is not
  // JSON. A price sent as a number is treated as empty text, which is why nothing stands between
  // the two colons. The last case loses its good first row too.
  const Case cases[] = {
      {"not JSON", "kline_day=<html>busy</html>", "解析历史行情 JSON 失败: "},
      {"cut at an = inside a string", R"({"msg":"a=b","data":{}})", "解析历史行情 JSON 失败: "},
      {"a failure code without msg", R"({"code":-1})", "历史行情接口返回失败: 未知错误"},
      {"a failure code with msg", R"({"code":2,"msg":"param error"})", "历史行情接口返回失败: param error"},
      {"a msg that is no string", R"({"code":2,"msg":5})", "历史行情接口返回失败: 未知错误"},
      {"a price given as a number", reply_with_rows(R"(["2024-01-02","1",10.5,"1","1","1"])"),
       "解析历史价格失败: : "},
      {"a price that is no decimal", reply_with_rows(R"(["2024-01-02","1","1","1"," 1.2.3 ","1"])"),
       "解析历史价格失败: 1.2.3: "},
      {"a bad price after good rows", reply_with_rows(R"(["2024-01-02","1","1","1","1","1"],["2024-01-03","x","1","1","1","1"])"),
       "解析历史价格失败: x: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bars = parse_kline_reply(c.body, "sh600000");
    ASSERT_FALSE(bars.has_value());
    EXPECT_EQ(bars.error().kind(), AppError::Kind::InvalidArgument);
    EXPECT_TRUE(bars.error().detail().starts_with(c.prefix)) << bars.error().detail();
  }
  // The prefix test above would accept extra text after the fallback message; this one does not.
  EXPECT_EQ(parse_kline_reply(R"({"code":-1})", "sh600000").error().detail(), "历史行情接口返回失败: 未知错误");
}

}  // namespace
}  // namespace vorlane
