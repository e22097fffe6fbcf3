/*
 * Trims and changes the case of UTF-8 text by code point, and searches and replaces by bytes, all
 * without the locale. Both case functions run through map_text, which decodes the text and hands
 * each code point to a lambda; the lambda first deals with the characters that become several
 * letters and leaves the others to the one-to-one rules of simple_upper and simple_lower. Bytes
 * that do not decode are copied unchanged. trim returns a view into its argument, so the caller's
 * text must outlive the result.
 */
#include "services/import/statement_text.hpp"

#include "core/utf8.hpp"

namespace vorlane::import_text {

namespace {

// The simple upper-case partner of a lower-case letter, or the letter itself.
char32_t simple_upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c < 0x80) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  // Most pairs here are an even capital and the odd small letter after it, so U+0101 gives U+0100.
  // From U+0139 to U+0148 and from U+0179 to U+017E the capital is the odd one, so U+013A gives
  // U+0139. The exceptions must be tested before the parity rule.
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return U'I';
    if (c == 0x17F) return U'S';
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
    if (c == 0x138 || c == 0x149 || c == 0x178) return c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  // Final sigma U+03C2 shares the capital U+03A3 with U+03C3; subtracting 0x20 would give the
  // unassigned U+03A2.
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? 0x3A3 : c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  return c;
}

char32_t simple_lower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    // U+0130 stays as it is here because to_lower has already written it as two code points.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  if (c == 0x212A) return U'k';
  if (c == 0x212B) return 0xE5;
  return c;
}

template <class Map>
std::string map_text(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto ch = static_cast<unsigned char>(text[pos]);
    if (ch < 0x80) {
      map(out, static_cast<char32_t>(ch));
      ++pos;
      continue;
    }
    const auto d = utf8::decode_next(text, pos);
    if (!d.valid) {
      out.append(text.substr(pos, d.length));
    } else {
      map(out, d.code_point);
    }
    pos += d.length;
  }
  return out;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = utf8::decode_next(text, begin);
    if (!d.valid || !utf8::is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    // The sequence must end exactly at `end`, otherwise the bytes after it are stray and trimming
    // stops. For U+3000 (E3 80 80) the loop above steps back two bytes to E3, and the decoded
    // length 3 reaches `end` again.
    const auto d = utf8::decode_next(text, start);
    if (!d.valid || start + d.length != end || !utf8::is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_upper(std::string_view text) {
  return map_text(text, [](std::string& out, char32_t c) {
    switch (c) {
      case 0xDF: out += "SS"; return;
      case 0xFB00: out += "FF"; return;
      case 0xFB01: out += "FI"; return;
      case 0xFB02: out += "FL"; return;
      case 0xFB03: out += "FFI"; return;
      case 0xFB04: out += "FFL"; return;
      case 0xFB05:
      case 0xFB06: out += "ST"; return;
      default: break;
    }
    const char32_t u = simple_upper(c);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else {
      utf8::append(out, u);
    }
  });
}

std::string to_lower(std::string_view text) {
  return map_text(text, [](std::string& out, char32_t c) {
    if (c == 0x130) {  // capital I with dot: i followed by the combining dot
      out += "i";
      utf8::append(out, 0x307);
      return;
    }
    const char32_t l = simple_lower(c);
    if (l < 0x80) {
      out.push_back(static_cast<char>(l));
    } else {
      utf8::append(out, l);
    }
  });
}

std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  // An empty pattern would be found at `pos` each time without moving it on, and the loop would
  // not end.
  if (what.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(what, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(with);
    // Scanning goes on behind the match and never looks at inserted text: "aaa" with "aa" replaced
    // by "a" gives "aa".
    pos = hit + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace vorlane::import_text
