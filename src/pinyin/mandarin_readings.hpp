// The most common Mandarin reading of single Han characters.
//
// The table is generated at build time (tools/pinyin_table_gen.cpp) from the kMandarin
// field of the Unicode Han database: for each character its first, most customary
// reading, lower case, with the tone marks removed. ü and ê keep their letter (lü, nüe,
// ê), since they are letters of their own rather than tone marks; the syllabic nasals
// ḿ, ń, ň, ǹ become m and n.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorlane {

// The reading of one character, or nothing for characters the table does not know
// (everything outside the Han blocks, and the rare Han characters without a reading).
std::optional<std::string_view> mandarin_reading(char32_t cp);

namespace pinyin_detail {

// Layout shared by the generator and the lookup. Each entry packs a code point and the
// index of its syllable into one word, (code point << kSyllableIndexBits) | index, and the
// entries are sorted, so the table is a single array searched by binary search. 41,000
// characters take about 165 KB this way.
inline constexpr unsigned kSyllableIndexBits = 11;
inline constexpr std::uint32_t kSyllableIndexMask = (1u << kSyllableIndexBits) - 1;

// Defined in the generated source.
std::span<const std::uint32_t> mandarin_reading_entries();
std::span<const std::string_view> mandarin_syllables();

}  // namespace pinyin_detail
}  // namespace vorlane
