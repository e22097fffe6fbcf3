// The character classes that stored texts are cleaned with: Unicode white space for
// trimming, Unicode letters and digits for folder names made from user ids, and the
// upper-casing that type texts are compared under.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// The White_Space property (utf8::is_white_space).
bool is_unicode_white_space(char32_t cp);
// Alphabetic, or of a numeric general category (Nd, Nl, No); Unicode 15.0.
bool is_unicode_alphanumeric(char32_t cp);

// The text without white space (White_Space) at either end. Bytes that are not
// well-formed UTF-8 count as non-space and stay.
std::string_view trim_unicode_white_space(std::string_view text);

// Full Unicode upper-casing, the same everywhere: the simple mappings of UnicodeData.txt
// and the unconditional ones of SpecialCasing.txt ("ß" gives "SS", "ı" gives "I", "ſ"
// gives "S"); the Turkish and Lithuanian rules are never applied, whatever the locale.
// Bytes that are not well-formed UTF-8 stay as they were.
std::string to_unicode_upper(std::string_view text);

// Decodes one character at `pos` and advances it; an ill-formed sequence yields
// U+FFFD and advances by one byte. Built on core/utf8.
char32_t next_utf8_char(std::string_view text, std::size_t& pos);
void append_utf8_char(std::string& out, char32_t cp);

}  // namespace vorlane
