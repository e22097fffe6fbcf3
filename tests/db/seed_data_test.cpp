/*
 * Checks the built-in security rows as builtin_security_rows() returns them, with no database
 * involved. One test walks the rows in order and holds each to a fixed form, another looks up four
 * known stocks by code, and the last decodes every name and asks for a reading of its Han
 * characters. The tests share no state, and each fetches the rows itself.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/utf8.hpp"
#include "db/seed_data/builtin_securities.hpp"
#include "db/unicode_text.hpp"
#include "pinyin/mandarin_readings.hpp"
#include "pinyin/pinyin.hpp"

namespace vorlane {
namespace {

std::string text(std::optional<std::string_view> v) { return v ? std::string(*v) : "NULL"; }

TEST(BuiltinSecurities, RowsAreUniqueSortedAndReadyToStore) {
  const auto rows = builtin_security_rows();
  ASSERT_GE(rows.size(), 4000u);
  // Starts empty, which sorts before any six-character code, so the first row passes the strict
  // comparison; an equal code fails it, which rules out duplicates.
  std::string_view previous;
  for (const auto& r : rows) {
    const std::string where(r.code);
    ASSERT_EQ(r.code.size(), 6u) << where;
    ASSERT_GT(r.code, previous) << "not sorted or duplicate: " << where;
    previous = r.code;
    ASSERT_TRUE(r.market == "SH" || r.market == "SZ" || r.market == "BJ") << where;
    ASSERT_TRUE(r.sec_type == "STOCK" || r.sec_type == "FUND") << where;
    std::string api(r.market);
    // Plain ASCII arithmetic is enough because the market was checked above: "SH" with 600000
    // gives "sh600000".
    for (auto& c : api) c = static_cast<char>(c - 'A' + 'a');
    ASSERT_EQ(r.api_code, api + where);
    ASSERT_FALSE(r.name.empty()) << where;
    ASSERT_EQ(trim_unicode_white_space(r.name), r.name) << where;
    ASSERT_FALSE(r.industry) << where;
    // Spelled at build time by the same speller the program runs.
    const auto [abbr, full] = pinyin_spellings(r.name);
    // Both sides turn an absent spelling into "NULL", so absent matches absent.
    ASSERT_EQ(text(r.pinyin_abbr), abbr.value_or("NULL")) << where;
    ASSERT_EQ(text(r.pinyin_full), full.value_or("NULL")) << where;
  }
}

TEST(BuiltinSecurities, KnownSecuritiesAreListedOnTheirExchange) {
  // 000001 is both the SSE composite index and 平安银行 on Shenzhen: the index must not
  // have displaced the stock.
  std::map<std::string_view, const SeedSecurityRow*> by_code;
  for (const auto& r : builtin_security_rows()) by_code[r.code] = &r;
  struct Known {
    const char* code;
    const char* name;
    const char* market;
  };
  for (const Known& k : {Known{"000001", "平安银行", "SZ"}, Known{"600000", "浦发银行", "SH"},
                         Known{"300750", "宁德时代", "SZ"}, Known{"688981", "中芯国际", "SH"}}) {
    ASSERT_TRUE(by_code.contains(k.code)) << k.code;
    // Looked up only after contains() has passed, since operator[] would insert a null pointer for
    // an absent code.
    const auto& r = *by_code[k.code];
    EXPECT_EQ(r.name, k.name);
    EXPECT_EQ(r.market, k.market);
    EXPECT_EQ(r.sec_type, "STOCK");
  }
}

TEST(BuiltinSecurities, EveryHanCharacterOfANameHasAReading) {
  // A Han character without a reading would silently drop a syllable from the search keys.
  std::set<std::u32string> missing;
  for (const auto& r : builtin_security_rows()) {
    for (const char32_t c : utf8::decode_code_points(r.name)) {
      // 平 (0x5E73) falls in the first range; Latin letters and digits fall in none and need no
      // reading.
      const bool han = (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || c >= 0x20000;
      if (han && !mandarin_reading(c)) missing.insert(std::u32string(1, c));
    }
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " characters without a reading";
}

}  // namespace
}  // namespace vorlane
