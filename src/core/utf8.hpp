// The program's one UTF-8 decoder and encoder.
//
// A sequence is valid when it is the shortest form of a code point in U+0000..U+10FFFF
// other than a surrogate (U+D800..U+DFFF). Anything else is invalid, and the decoder
// reports the maximal ill-formed subpart of it: the longest prefix that could still
// have begun a valid sequence, or the single byte when none could. Replacing each such
// subpart by one U+FFFD is the lossy decoding that web bodies are read with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlane::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point = kReplacement;  // U+FFFD when invalid
  std::size_t length = 0;              // bytes taken; at least 1 when `pos` is inside the text
  bool valid = false;
};

// The sequence starting at byte `pos` (< text.size()).
Decoded decode_next(std::string_view text, std::size_t pos);

// Every sequence is valid.
bool is_valid(std::string_view text);

// More than `limit` sequences (an invalid subpart counts as one): stops reading at the
// first past the limit, so a text of any size costs at most `limit` steps.
bool longer_than(std::string_view text, std::size_t limit);

// The text with each invalid subpart replaced by one U+FFFD.
std::string decode_lossy(std::string_view text);
// The code points of the text, each invalid subpart one U+FFFD.
std::u32string decode_code_points(std::string_view text);

// Appends the encoding of `cp` (a code point the caller knows to be valid).
void append(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

}  // namespace vorlane::utf8
