#include "services/net/charset.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

struct Case {
  std::string bytes;
  std::string text;
};

std::string r(int n = 1) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

TEST(Gb18030Decoder, DecodesTheTableAndRecoversFromBrokenSequencesAsBrowsersDo) {
  const Case cases[] = {
      {"var a=\"\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0\";", "var a=\"浦发银行\";"},
      {"\xA2\xE3", "€"},
      {"\x80", "€"},                            // the single-byte euro of the GBK label
      {"\x95\x32\x82\x36", "\xF0\xA0\x80\x80"},  // four bytes: U+20000, computed, not tabled
      {"\x81\x35\xF4\x37", "\xEE\x9F\x87"},      // the one four-byte exception, U+E7C7
      {"\x81\x30\x81\x30", "\xC2\x80"},          // first four-byte code point, U+0080
      {"\xFF", r()},
      {"\xC6", r()},                          // a lead byte cut off by the end
      {"\x81\x30", r()},                      // a four-byte sequence cut off: one error
      {"\x81\x30\x81", r()},
      {"\x81 A", r() + " A"},                 // an ASCII byte after a lead is not swallowed
      {"\x81\x7F", r() + "\x7F"},
      {"\x81\xFF" "A", r() + "A"},            // a non-ASCII bad trail goes with the lead
      {"\x81\x30\x81\x40", r() + "0丂"},      // a bad fourth byte: only the lead is lost
      {"\x81\x30" "AB", r() + "0AB"},         // a bad third byte likewise
      {"\x84\x31\xA5\x30", r()},              // past U+FFFF and below the supplementary planes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_gb18030(c.bytes), c.text);
  }
}

TEST(Utf16Decoder, PairsSurrogatesAndReplacesWhatDoesNotPair) {
  struct Utf16Case {
    std::string le;
    std::string text;
  };
  const Utf16Case cases[] = {
      {std::string("\xAC\x20", 2), "€"},
      {std::string("\x66\x6D\xD1\x53", 4), "浦发"},
      {std::string("\x40\xD8\x00\xDC", 4), "\xF0\xA0\x80\x80"},
      {std::string("\x40\xD8\x41\x00", 4), r() + "A"},  // the unit after a lone lead is kept
      {std::string("\x00\xDC\x41\x00", 4), r() + "A"},
      {std::string("\x41\x00\x42", 3), "A" + r()},      // an odd byte at the end
      {std::string("\x40\xD8\x42", 3), r()},            // lead surrogate and odd byte: one error
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_utf16le(c.le), c.text);
    std::string be = c.le;
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(decode_utf16be(be), c.text);
  }
}

}  // namespace
}  // namespace vorlane
