/*
 * Hands raw reply bytes to decode_quote_text and compares the UTF-8 text that comes back, one
 * table row for each way the bytes themselves settle the encoding, with no charset header
 * involved.
 */
#include "services/market_data/quote_text.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(DecodeQuoteText, TheBodyChoosesItsEncoding) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // The last two rows show malformed input becoming U+FFFD instead of an error. The "A" literals
  // stand apart because a hex escape would otherwise take the A as one more digit.
  const Case cases[] = {
      {"GBK, as the list service answers", "var hq_str_sh600000=\"\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0,10.0\";",
       "var hq_str_sh600000=\"浦发银行,10.0\";"},
      {"ASCII only", "var hq_str_sz000001=\"\";", "var hq_str_sz000001=\"\";"},
      {"valid UTF-8 keeps its byte-order mark", "\xEF\xBB\xBF浦发", "\xEF\xBB\xBF浦发"},
      {"UTF-16LE with its mark", std::string("\xFF\xFE\x66\x6D\xD1\x53", 6), "浦发"},
      {"UTF-16BE with its mark", std::string("\xFE\xFF\x6D\x66\x53\xD1", 6), "浦发"},
      {"broken UTF-8 after a mark loses the mark", "\xEF\xBB\xBF\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"a single byte that is no UTF-8 reads as GBK", "\x81", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_quote_text(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace vorlane
