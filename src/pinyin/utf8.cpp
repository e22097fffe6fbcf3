/*
 * Converts between UTF-8 bytes and code points and classifies white space. Decoding never fails:
 * malformed input turns into U+FFFD and reading goes on. Encoding does not check its argument.
 */
#include "pinyin/utf8.hpp"

namespace vorlane::pinyin_detail {

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // Enough for any input, as each code point uses up at least one byte.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    // Smallest value that needs this length; a lower one is an overlong form, such as C0 AF for
    // '/'.
    char32_t min = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      len = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      len = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      len = 4, cp = lead & 0x07, min = 0x10000;
    }
    // Counts the bytes used, lead included, so even a stray continuation byte moves the position
    // on by one.
    std::size_t n = 1;
    if (len != 0) {
      while (n < len && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + n]) & 0x3F);
        ++n;
      }
    }
    // Also rejects surrogates and values past U+10FFFF. For E4 B8 41, n stops at 2: one U+FFFD is
    // written and 41 is then read as 'A'.
    if (len == 0 || n < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(U'\uFFFD');
      i += n;  // resynchronise on the first byte that could not continue the sequence
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The output is valid UTF-8 only if cp is at most U+10FFFF and no surrogate. U+94F6 becomes E9 93
// B6.
void append_utf8(std::string& out, char32_t cp) {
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
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends before the zero-width space U+200B, which does not count as white space.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace vorlane::pinyin_detail
