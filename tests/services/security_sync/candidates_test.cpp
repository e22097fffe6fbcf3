/*
 * Checks the text-level helpers that turn raw list entries into security candidates; no server or
 * database is involved. The first tests cover cleaning of names and cells, then how a code yields
 * a market, a fund flag or a type. The later ones cover combining lists, where one helper keys on
 * code and market and the other on code alone, and the counting of missing fields. Each case gives
 * literal input and output, so the tables also record the edge cases the helpers must keep.
 */
#include "services/security_sync/candidates.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(SecurityCandidates, NamesIndustriesAndSpellingsAreCleaned) {
  struct Case {
    std::optional<std::string> in, out;
  };
  // A leading capital is dropped only when it stands alone, a space follows and text remains. "C
  // 制造业" loses it, while "N  ", "AB 名" and "N中芯" keep their letters. A lone dash or blank text
  // counts as no name.
  const Case names[] = {
      {"  平安\u00A0银行\t ", "平安 银行"}, {"-", std::nullopt},        {"   ", std::nullopt},
      {"C 制造业", "制造业"},              {"N  ", "N"},                 {"AB 名", "AB 名"},
      {"N中芯", "N中芯"},                  {"J", "J"},                   {std::nullopt, std::nullopt},
  };
  for (const auto& c : names) EXPECT_EQ(normalize_security_name(c.in), c.out) << c.in.value_or("(none)");
  EXPECT_EQ(normalize_pinyin_text("P F-Y_H "), "pfyh");
  EXPECT_EQ(normalize_pinyin_text("--"), std::nullopt);
  EXPECT_EQ(unescape_report_cell("<a href='x'>平安银行</a>"), "平安银行");
  // The stray ">" vanishes, and the result is not trimmed: one literal space plus two entities
  // leave three at the end.
  EXPECT_EQ(unescape_report_cell("A&amp;B x>y &nbsp;&nbsp;"), "A&B xy   ");
  // The ampersand entity is decoded before "&lt;", so doubly escaped text comes out fully decoded
  // in one call.
  EXPECT_EQ(unescape_report_cell("&amp;lt;"), "<");
  // A tag that never closes swallows the rest of the cell.
  EXPECT_EQ(unescape_report_cell("ok<unclosed"), "ok");
}

TEST(SecurityCandidates, MarketsAndFundCodes) {
  EXPECT_EQ(market_from_code_prefix("SH600000"), Market::SH);
  EXPECT_EQ(market_from_code_prefix("bj830799"), Market::BJ);
  EXPECT_EQ(market_from_code_prefix("s"), Market::Other);
  EXPECT_EQ(market_from_code_prefix("hk00700"), Market::Other);
  EXPECT_TRUE(is_etf_code("159919", Market::SZ));
  EXPECT_TRUE(is_etf_code("510300", Market::SH));
  EXPECT_FALSE(is_etf_code("000001", Market::SZ));
  EXPECT_FALSE(is_etf_code("51030", Market::SH));
  EXPECT_TRUE(is_etf_code("830799", Market::BJ));
}

TEST(SecurityCandidates, CodesTheListHasNotDeliveredAreClassedByTheirRanges) {
  struct Case {
    const char* code;
    Market market;
    SecurityType type;
  };
  const Case cases[] = {
      {"159915", Market::SZ, SecurityType::Fund},   // SZ exchange funds
      {"161725", Market::SZ, SecurityType::Fund},   // SZ listed open-end funds
      {"519671", Market::SH, SecurityType::Fund},   // SH funds
      {"588000", Market::SH, SecurityType::Fund},
      {"200596", Market::SZ, SecurityType::Stock},  // SZ B shares
      {"900901", Market::SH, SecurityType::Stock},  // SH B shares by their first digit
      {"000001", Market::SZ, SecurityType::Stock},
      {"300750", Market::SZ, SecurityType::Stock},
      {"600519", Market::SH, SecurityType::Stock},
      {"830799", Market::BJ, SecurityType::Stock},
      {"15991", Market::Other, SecurityType::Stock},  // not six digits: no fund range
      {"113050", Market::Other, SecurityType::Stock},  // a bond code no range claims
      {"AAPL", Market::Other, SecurityType::Stock},
      {"", Market::Other, SecurityType::Stock},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_code_by_range(c.code), (CodeClass{c.market, c.type})) << c.code;
  }
}

TEST(SecurityCandidates, ListsAreCombinedByCodeAndMarket) {
  using C = SecurityCandidate;
  std::vector<C> target = {{"600000", "a", {}, SecurityType::Stock, Market::SH}};
  // The first entry for a code and market wins: "b" loses to "a" and "e" to "d". "c" stays because
  // Market::Other makes a different key, giving 1 + 2 = 3.
  append_unique_candidates(target, {{"600000", "b", {}, SecurityType::Stock, Market::SH},
                                    {"600000", "c", {}, SecurityType::Stock, Market::Other},
                                    {"000001", "d", {}, SecurityType::Stock, Market::SZ},
                                    {"000001", "e", {}, SecurityType::Stock, Market::SZ}});
  ASSERT_EQ(target.size(), 3u);
  EXPECT_EQ(target[1].name, "c");
  EXPECT_EQ(target[2].name, "d");

  // Here the code alone is the key. The fund replaces the stock of the same code although their
  // markets differ, and it replaces it whole, so industry "x" is not carried over. Output is
  // sorted by code as text, which puts "0003001" after "000300".
  std::vector<C> merged = {{"000300", "股", "x", SecurityType::Stock, Market::SH},
                           {"000300", "基", std::nullopt, SecurityType::Fund, Market::SZ},
                           {"0003001", "长", {}, SecurityType::Stock, Market::SH},
                           {"000001", "平", {}, SecurityType::Stock, Market::SZ}};
  merge_security_sources(merged);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].code, "000001");
  EXPECT_EQ(merged[1], (C{"000300", "基", std::nullopt, SecurityType::Fund, Market::SZ}));
  EXPECT_EQ(merged[2].code, "0003001");
}

TEST(SecurityCandidates, MissingFieldsAreCountedAndReported) {
  constexpr std::string_view keys[] = {"code", "name"};
  MissingFieldTally tally;
  // A blank name counts as missing, as does the absent code. The array below is no object, so both
  // keys are missing again, which makes two each. A numeric code counts as present.
  EXPECT_TRUE(count_missing_fields(Json::parse(R"({"name":"  "})"), keys, tally));
  EXPECT_TRUE(count_missing_fields(Json::parse(R"([1,2])"), keys, tally));
  EXPECT_FALSE(count_missing_fields(Json::parse(R"({"code":600000,"name":"x"})"), keys, tally));
  EXPECT_EQ(format_missing_fields(tally), "codex2, namex2");
  constexpr std::string_view industry_keys[] = {"A", "B", "C"};
  // "A" holds only a dash and "B" is not text, so the search moves on to "C", whose value is
  // cleaned like a name.
  EXPECT_EQ(first_text_field(Json::parse(R"({"A":" - ","B":5,"C":"C 制造业"})"), industry_keys), "制造业");
  EXPECT_EQ(first_text_field(Json::parse("[]"), industry_keys), std::nullopt);
}

}  // namespace
}  // namespace vorlane
