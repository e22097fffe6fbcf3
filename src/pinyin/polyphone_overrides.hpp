// Words whose characters take a reading other than their most common one when they stand
// together (行 in 银行 is hang, 重 in 重庆 is chong). pinyin_spellings consults this table
// before reading a name character by character.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

struct PolyphoneOverride {
  std::u32string chars;  // the trimmed phrase, one element per character
  std::string abbr;      // first character of each syllable
  std::string full;      // the syllables run together
};

// The table as embedded in the program: a JSON object from phrase to its syllables.
std::string_view embedded_polyphone_overrides_json();

// Builds a table from such a JSON text. Never fails: a text that is not an object of
// arrays of strings gives an empty table. Entries are ordered longest phrase first; among
// phrases of the same length the text's order is kept.
std::vector<PolyphoneOverride> parse_polyphone_overrides(std::string_view json_text);

// The table built from the embedded text, on first use, once per process; every caller
// on every thread sees the same entries.
std::span<const PolyphoneOverride> polyphone_overrides();

}  // namespace vorlane
