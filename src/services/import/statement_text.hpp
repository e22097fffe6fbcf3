// Text helpers of the statement import that must not depend on the machine's locale:
// trimming by the Unicode White_Space property and case mapping of the scripts that
// statements are written in.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vorlane::import_text {

// Without leading and trailing Unicode white space (U+3000 included).
std::string_view trim(std::string_view text);
// True when nothing but white space is left.
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

// Upper and lower case of Latin, Greek, Cyrillic and full-width letters, with the full
// mappings that yield ASCII letters (long s to S, dotless i to I, the Latin ligatures,
// sharp s to SS; the Kelvin sign to k). Other characters, Chinese among them, stay.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// Every occurrence of `what` replaced by `with`, scanning left to right.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with);

bool contains(std::string_view text, std::string_view word);

// The parts appended in order (built by appending, never by adding to a literal).
std::string concat(std::initializer_list<std::string_view> parts);

}  // namespace vorlane::import_text
