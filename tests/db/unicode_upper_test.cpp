#include <gtest/gtest.h>

#include "db/unicode_text.hpp"

namespace vorlane {
namespace {

TEST(UnicodeUpper, FullMappingsWithoutLocale) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"income", "INCOME"},
      {"\xC4\xB1ncome", "INCOME"},  // dotless ı: simple mapping to I
      {"tran\xC5\xBF"
       "fer",
       "TRANSFER"},  // long ſ: simple mapping to S
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},  // ß grows to two letters
      {"\xEF\xAC\x81"
       "x",
       "FIX"},                                                   // the fi ligature
      {"\xC7\x86", "\xC7\x84"},                                  // ǆ gives Ǆ, not the title case ǅ
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},                  // ΐ gives three code points
      {"i", "I"},                                                // never the Turkish İ
      {"\xE9\xA4\x90\xE9\xA5\xAE", "\xE9\xA4\x90\xE9\xA5\xAE"},  // Han text is unchanged
      {"\xE2\x80\x83"
       "a\xE3\x80\x80",
       "\xE2\x80\x83"
       "A\xE3\x80\x80"},  // spaces stay
      {"a\xFF"
       "b\xC3",
       "A\xFF"
       "B\xC3"},                                 // ill-formed bytes stay as they were
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},          // a real U+FFFD stays
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // Deseret, outside the basic plane
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_unicode_upper(c.in), c.out);
  }
}

}  // namespace
}  // namespace vorlane
