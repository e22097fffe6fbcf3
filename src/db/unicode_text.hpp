// The two character classes that stored texts are cleaned with: Unicode white space for
// trimming, and Unicode letters and digits for folder names made from user ids.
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

}  // namespace vorlane
