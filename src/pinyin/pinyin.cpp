/*
 * Builds both spellings of a name in one left-to-right pass over its code points. At each position
 * a phrase from the override table is tried first, then the single-character reading, then ASCII
 * letters and digits. Both strings grow together, so they are either both present or both absent
 * when the table's entries fill both fields. With the embedded table, 重庆A-1 gives cqa1 and
 * chongqinga1.
 */
#include "pinyin/pinyin.hpp"

#include "core/utf8.hpp"
#include "pinyin/mandarin_readings.hpp"

namespace vorlane {
namespace {

// The first match wins, so a longer phrase must stand before any phrase it begins with. The result
// points into the caller's table.
const PolyphoneOverride* match_override(std::u32string_view rest,
                                        std::span<const PolyphoneOverride> overrides) {
  for (const auto& entry : overrides) {
    if (entry.chars.size() <= rest.size() && rest.starts_with(entry.chars)) return &entry;
  }
  return nullptr;
}

std::optional<std::string> present(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

PinyinSpellings pinyin_spellings(std::string_view name) {
  return pinyin_spellings(name, polyphone_overrides());
}

PinyinSpellings pinyin_spellings(std::string_view name, std::span<const PolyphoneOverride> overrides) {
  const std::u32string chars = utf8::decode_code_points(name);
  const std::u32string_view all(chars);
  std::string abbr;
  std::string full;
  std::size_t i = 0;
  while (i < all.size()) {
    const char32_t c = all[i];
    if (utf8::is_white_space(c) || c == U'-' || c == U'_') {
      ++i;
      continue;
    }
    if (const auto* entry = match_override(all.substr(i), overrides)) {
      abbr += entry->abbr;
      full += entry->full;
      // Phrases must not be empty, since the loop advances by their length;
      // parse_polyphone_overrides drops empty ones.
      i += entry->chars.size();
      continue;
    }
    if (const auto reading = mandarin_reading(c); reading && !reading->empty()) {
      // The generated syllables are lower case already; ê begins with a two-byte letter.
      abbr += reading->substr(0, (static_cast<unsigned char>(reading->front()) & 0x80) ? 2 : 1);
      full += *reading;
    } else if (c >= U'A' && c <= U'Z') {
      const char lower = static_cast<char>(c - U'A' + 'a');
      abbr.push_back(lower);
      full.push_back(lower);
    } else if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      abbr.push_back(static_cast<char>(c));
      full.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return {present(std::move(abbr)), present(std::move(full))};
}

}  // namespace vorlane
