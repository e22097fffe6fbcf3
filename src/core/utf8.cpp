/*
 * Decodes, checks, measures and encodes UTF-8 without keeping state between calls. The text-wide
 * functions share one loop that advances by the length decode_next reports, so they agree on where
 * each sequence or invalid subpart ends. A callback that returns false ends that walk early.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace vorlane::utf8 {

Decoded decode_next(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return Decoded{lead, 1, true};

  // The range each lead byte allows for the byte after it is what excludes overlong
  // forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4) without decoding them.
  std::size_t needed = 0;
  char32_t cp = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  // C0 and C1 could only begin overlong forms, so they fall to the last branch, as do stray
  // continuation bytes and F5 upward.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2, cp = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3, cp = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return Decoded{kReplacement, 1, false};
  }

  std::size_t length = 1;
  for (std::size_t k = 0; k < needed; ++k) {
    const std::size_t i = pos + length;
    if (i >= text.size()) return Decoded{kReplacement, length, false};
    const std::uint8_t b = byte(i);
    // The offending byte is left out of the length, so the next call starts on it: E2 82 41 gives
    // one U+FFFD of length 2, then "A".
    if (b < lower || b > upper) return Decoded{kReplacement, length, false};
    // Only the second byte can have a narrowed range.
    lower = 0x80;
    upper = 0xBF;
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++length;
  }
  return Decoded{cp, length, true};
}

namespace {

// Calls `f(decoded, pos)` for each sequence in turn; stops early when f returns false.
template <class F>
void for_each_sequence(std::string_view text, F f) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_next(text, pos);
    if (!f(d, pos)) return;
    pos += d.length;
  }
}

}  // namespace

bool is_valid(std::string_view text) {
  bool valid = true;
  // The assignment is also the callback's result, so the walk stops at the first invalid sequence
  // and no later one can overwrite the false.
  for_each_sequence(text, [&](const Decoded& d, std::size_t) { return valid = d.valid; });
  return valid;
}

bool longer_than(std::string_view text, std::size_t limit) {
  // A sequence takes at least one byte, so a text of no more than `limit` bytes needs no decoding.
  if (text.size() <= limit) return false;
  std::size_t count = 0;
  for_each_sequence(text, [&](const Decoded&, std::size_t) { return ++count <= limit; });
  return count > limit;
}

std::string decode_lossy(std::string_view text) {
  std::string out;
  // A one-byte invalid subpart grows to three bytes, so the output can still outgrow this.
  out.reserve(text.size());
  for_each_sequence(text, [&](const Decoded& d, std::size_t pos) {
    if (d.valid) {
      out.append(text, pos, d.length);
    } else {
      append(out, kReplacement);
    }
    return true;
  });
  return out;
}

std::u32string decode_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for_each_sequence(text, [&](const Decoded& d, std::size_t) {
    // An invalid subpart already carries kReplacement as its code point.
    out.push_back(d.code_point);
    return true;
  });
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+200B, the zero width space, lies just outside this range.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace vorlane::utf8
