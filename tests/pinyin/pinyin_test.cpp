#include "pinyin/pinyin.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pinyin/mandarin_readings.hpp"
#include "pinyin/polyphone_overrides.hpp"

namespace vorlane {
namespace {

using Spellings = PinyinSpellings;

Spellings both(std::string abbr, std::string full) {
  return {std::move(abbr), std::move(full)};
}
const Spellings kAbsent{std::nullopt, std::nullopt};

struct SpellingCase {
  const char* name;
  Spellings expected;
};

TEST(PinyinSpellings, ReadsNames) {
  const SpellingCase cases[] = {
      // Whole phrases of the override table win over the single-character readings.
      {"平安银行", both("payh", "pinganyinhang")},
      {"招商银行", both("zsyh", "zhaoshangyinhang")},
      {"重庆", both("cq", "chongqing")},
      {"长城", both("cc", "changcheng")},
      // Two phrases in a row, and a phrase in the middle of a name.
      {"重庆银行", both("cqyh", "chongqingyinhang")},
      {"民生银行股份", both("msyhgf", "minshengyinhanggufen")},
      // A phrase longer than what is left of the name is not tried; the rest is read
      // character by character.
      {"平安银", both("pay", "pinganyin")},
      // Alone, the characters take their most common reading.
      {"重", both("z", "zhong")},
      {"行", both("x", "xing")},
      // A separator between the characters of a phrase breaks the phrase.
      {"银 行", both("yx", "yinxing")},
      // Separators are skipped, ASCII letters lower-cased, digits kept.
      {"平安银行-A", both("payha", "pinganyinhanga")},
      {"平安银行 A", both("payha", "pinganyinhanga")},
      {"ETF50", both("etf50", "etf50")},
      {"ST 华夏-A1", both("sthxa1", "sthuaxiaa1")},
      {"*ST石化A", both("stsha", "stshihuaa")},
      {"a_b\tc\u3000d\u00a0e\u2028f", both("abcdef", "abcdef")},
      // ü keeps its letter.
      {"中国铝业", both("zgly", "zhongguolüye")},
      // A character outside the Basic Multilingual Plane (U+20000).
      {"\U00020000", both("h", "he")},
      // Everything else is dropped: punctuation, full-width forms, other scripts, bytes
      // that are not UTF-8.
      {"***", kAbsent},
      {"", kAbsent},
      {"  - _ ", kAbsent},
      {"ＡＢＣ１２３", kAbsent},
      {"Ωмé", kAbsent},
      {"（万科Ａ）", both("wk", "wanke")},
      {"\xff\xc3"
       "A\xe4\xb8",
       both("a", "a")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pinyin_spellings(c.name), c.expected) << c.name;
  }
}

TEST(PinyinOverrides, EmbeddedTableIsBuiltLongestPhraseFirst) {
  const std::string_view text = embedded_polyphone_overrides_json();
  EXPECT_EQ(text.size(), 667u);
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
  }

  const auto table = polyphone_overrides();
  ASSERT_EQ(table.size(), 16u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].chars.size(), i < 8 ? 4u : 2u) << i;
  }
  const auto find = [&](std::u32string_view phrase) -> const PolyphoneOverride* {
    for (const auto& e : table) {
      if (e.chars == phrase) return &e;
    }
    return nullptr;
  };
  const auto* bank = find(U"平安银行");
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(bank->abbr, "payh");
  EXPECT_EQ(bank->full, "pinganyinhang");
  // Every later call sees the very same table.
  EXPECT_EQ(polyphone_overrides().data(), table.data());
}

TEST(PinyinOverrides, ParsingTrimsLowerCasesAndDropsEmptyParts) {
  const auto table = parse_polyphone_overrides(
      R"({" 银行 ": [" YIN ", "", "Hang"], "  ": ["x"], "朝阳": ["", " "], "乐视": []})");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].chars, U"银行");
  EXPECT_EQ(table[0].abbr, "yh");
  EXPECT_EQ(table[0].full, "yinhang");
}

TEST(PinyinOverrides, LongerPhrasesAreTriedFirst) {
  // In text order the two-character phrase comes first; read in that order, 中信银行
  // would become zhong + (信银) + xing.
  const auto table =
      parse_polyphone_overrides(R"({"信银": ["a", "b"], "中信银行": ["zhong", "xin", "yin", "hang"]})");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].chars, U"中信银行");
  EXPECT_EQ(pinyin_spellings("中信银行", table), both("zxyh", "zhongxinyinhang"));
  EXPECT_EQ(pinyin_spellings("中信银", table), both("zab", "zhongab"));
}

TEST(PinyinOverrides, MalformedTextGivesAnEmptyTable) {
  for (const char* text : {"", "{", "[]", R"({"银行": "yin hang"})", R"({"银行": ["yin", 1]})", "\"银行\""}) {
    EXPECT_TRUE(parse_polyphone_overrides(text).empty()) << text;
  }
  // Without a table every name is read character by character.
  EXPECT_EQ(pinyin_spellings("平安银行", {}), both("payx", "pinganyinxing"));
}

TEST(PinyinReadings, GeneratedTableIsSortedLowerCaseWithoutTones) {
  using namespace pinyin_detail;
  const auto entries = mandarin_reading_entries();
  const auto syllables = mandarin_syllables();
  ASSERT_GT(entries.size(), 20000u);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    ASSERT_LT(entries[i - 1] >> kSyllableIndexBits, entries[i] >> kSyllableIndexBits) << "entry " << i;
  }
  for (const auto e : entries) ASSERT_LT(e & kSyllableIndexMask, syllables.size());
  for (const auto s : syllables) {
    ASSERT_FALSE(s.empty());
    // Lower-case letters only; ü and ê are the two letters outside ASCII.
    std::string rest(s);
    for (const char* keep : {"ü", "ê"}) {
      for (auto at = rest.find(keep); at != std::string::npos; at = rest.find(keep)) rest.erase(at, 2);
    }
    for (const char c : rest) ASSERT_TRUE(c >= 'a' && c <= 'z') << s;
  }
  // The first and last entries of the table can be found, and nothing outside it.
  EXPECT_TRUE(mandarin_reading(entries.front() >> kSyllableIndexBits).has_value());
  EXPECT_TRUE(mandarin_reading(entries.back() >> kSyllableIndexBits).has_value());
  EXPECT_FALSE(mandarin_reading(U'A').has_value());
  EXPECT_FALSE(mandarin_reading(U'\uFFFD').has_value());
  EXPECT_FALSE(mandarin_reading(0x10FFFF).has_value());
  EXPECT_FALSE(mandarin_reading(0xFFFFFFFF).has_value());
  EXPECT_EQ(mandarin_reading(U'绿'), "lü");
  EXPECT_EQ(mandarin_reading(U'嗯'), "n");
}

}  // namespace
}  // namespace vorlane
