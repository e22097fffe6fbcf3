// The two character classes that stored texts are cleaned with: Unicode white space for
// trimming, and Unicode letters and digits for folder names made from user ids.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// The White_Space property.
bool is_unicode_white_space(char32_t cp);
// Alphabetic, or of a numeric general category (Nd, Nl, No); Unicode 15.0.
bool is_unicode_alphanumeric(char32_t cp);

// The text without white space (White_Space) at either end. Bytes that are not
// well-formed UTF-8 count as non-space and stay.
std::string_view trim_unicode_white_space(std::string_view text);

// Decodes one character at `pos` and advances it; an ill-formed sequence yields
// U+FFFD and advances by one byte.
char32_t next_utf8_char(std::string_view text, std::size_t& pos);
void append_utf8_char(std::string& out, char32_t cp);

}  // namespace vorlane
