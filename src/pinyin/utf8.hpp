// Small UTF-8 helpers for the pinyin code: names arrive as UTF-8 text and are walked
// character by character, and the phrase table compares whole characters.
#pragma once

#include <string>
#include <string_view>

namespace vorlane::pinyin_detail {

// Decodes UTF-8; a byte that does not start a well-formed sequence (bad lead byte,
// truncated or overlong sequence, surrogate, value past U+10FFFF) becomes U+FFFD, which
// the spelling rules then drop like any other character without a reading.
std::u32string decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

}  // namespace vorlane::pinyin_detail
