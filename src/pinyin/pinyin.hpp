// Latin spellings of a security's Chinese short name, so the securities list can be
// searched by typing: the first letter of each syllable (平安银行 -> payh) and the
// syllables run together (pinganyinhang).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pinyin/polyphone_overrides.hpp"

namespace vorlane {

using PinyinSpellings = std::pair<std::optional<std::string>, std::optional<std::string>>;

// (initials, full spelling) of `name`; each is absent when nothing was produced. White
// space, '-' and '_' are skipped; a phrase of the override table is read as a whole
// (the table's order, longest phrase first); any other Han character gets its most
// common reading; ASCII letters are lower-cased, ASCII digits kept; everything else
// (punctuation, symbols, full-width forms, other scripts) is dropped.
// Thread-safe; never fails.
PinyinSpellings pinyin_spellings(std::string_view name);

// The same with an explicit override table instead of the embedded one.
PinyinSpellings pinyin_spellings(std::string_view name, std::span<const PolyphoneOverride> overrides);

}  // namespace vorlane
