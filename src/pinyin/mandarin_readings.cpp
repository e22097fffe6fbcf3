/*
 * Looks a character up by binary search in the packed entries, then takes its syllable by index.
 */
#include "pinyin/mandarin_readings.hpp"

#include <algorithm>

namespace vorlane {

std::optional<std::string_view> mandarin_reading(char32_t cp) {
  using namespace pinyin_detail;
  if (cp > (0xFFFFFFFFu >> kSyllableIndexBits)) return std::nullopt;
  const auto entries = mandarin_reading_entries();
  // Index bits are zero, so lower_bound lands on the character's entry whatever its index: U+4E00
  // gives 0x2700000.
  const std::uint32_t key = static_cast<std::uint32_t>(cp) << kSyllableIndexBits;
  const auto it = std::lower_bound(entries.begin(), entries.end(), key);
  if (it == entries.end() || (*it >> kSyllableIndexBits) != cp) return std::nullopt;
  const auto syllables = mandarin_syllables();
  const std::uint32_t index = *it & kSyllableIndexMask;
  if (index >= syllables.size()) return std::nullopt;
  return syllables[index];
}

}  // namespace vorlane
