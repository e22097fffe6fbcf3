/*
 * Checks UTF-8 decoding of single sequences and whole texts, and encoding by append. A bad
 * sequence decodes to U+FFFD, and its length is the longest start that could still have become
 * valid, or one byte. Whole-text decoding resumes after that length, so the lengths in the first
 * test explain the number of replacements in the second.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {
namespace {

// One sequence at the front of the bytes: what it decodes to and how many bytes it takes.
TEST(Utf8, DecodesTheShortestFormsAndRejectsEveryOtherAsItsMaximalSubpart) {
  // The valid flag is needed besides the code point, since a real U+FFFD in the input decodes to
  // the same value as an error.
  struct Case {
    const char* what;
    std::string bytes;
    char32_t cp;  // U+FFFD when invalid
    std::size_t length;
    bool valid;
  };
  // Some leads narrow the second byte: E0 needs A0 or more, F0 90 or more, ED at most 9F and F4 at
  // most 8F. Outside that range the lead stands alone, hence length 1, while E4 B8 could still be
  // completed and counts 2.
  const Case cases[] = {
      {"ASCII", "A", U'A', 1, true},
      {"NUL", std::string(1, '\0'), 0, 1, true},
      {"two bytes, lowest", "\xC2\x80", 0x80, 2, true},
      {"three bytes, lowest", "\xE0\xA0\x80", 0x800, 3, true},
      {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
      {"first after surrogates", "\xEE\x80\x80", 0xE000, 3, true},
      {"a real U+FFFD", "\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"four bytes, lowest", "\xF0\x90\x80\x80", 0x10000, 4, true},
      {"highest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"lone continuation", "\x80", 0xFFFD, 1, false},
      {"overlong two-byte lead C0", "\xC0\xAF", 0xFFFD, 1, false},
      {"overlong two-byte lead C1", "\xC1\xBF", 0xFFFD, 1, false},
      {"overlong three bytes", "\xE0\x80\xAF", 0xFFFD, 1, false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
      {"high surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
      {"low surrogate", "\xED\xBF\xBF", 0xFFFD, 1, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"lead F5", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"byte FF", "\xFF", 0xFFFD, 1, false},
      {"cut off by the end", "\xE4\xB8", 0xFFFD, 2, false},
      {"four-byte cut off after three", "\xF0\x9F\x98", 0xFFFD, 3, false},
      {"cut off by ASCII", "\xE2\x82" "A", 0xFFFD, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const utf8::Decoded d = utf8::decode_next(c.bytes, 0);
    EXPECT_EQ(d.code_point, c.cp);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.valid, c.valid);
    EXPECT_EQ(utf8::is_valid(c.bytes), c.valid && c.length == c.bytes.size());
  }
}

TEST(Utf8, LossyDecodingReplacesEachBadSubpartOnceAndKeepsWhatFollows) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  // F4 90 80 80 gives four marks, as the lead fails alone and so does each continuation byte after
  // it. The literals are split because a hex escape takes in every hex digit that follows, such as
  // the A.
  const Case cases[] = {
      {"plain 浦发", "plain 浦发"},
      {"\xE2\x82" "A", r + "A"},
      {"\xF0\x9F\x98", r},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"a\xFF" "b\xE6\xB5\xA6", "a" + r + "b浦"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8::decode_lossy(c.bytes), c.text);
    EXPECT_EQ(utf8::decode_lossy(c.text), c.text);  // its output is valid and stable
  }
  EXPECT_EQ(utf8::decode_code_points("a\xC0" "浦"), std::u32string(U"a\uFFFD浦"));
}

TEST(Utf8, EncodesEveryLengthAndReadsItBack) {
  // 7FF, FFFF and 10FFFF are the highest code points of two, three and four bytes.
  for (const char32_t cp : {char32_t{0x24}, char32_t{0x7FF}, char32_t{0x6D66}, char32_t{0xFFFF}, char32_t{0x1F600},
                            char32_t{0x10FFFF}}) {
    std::string s;
    utf8::append(s, cp);
    const utf8::Decoded d = utf8::decode_next(s, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.code_point, cp);
    EXPECT_EQ(d.length, s.size());
  }
}

}  // namespace
}  // namespace vorlane
