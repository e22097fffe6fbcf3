// Build-time generator of the Mandarin reading table (src/pinyin/mandarin_readings.hpp).
//
//   vorlane-pinyin-table-gen <Unihan_Readings.txt | Unihan_Readings.txt.bz2> <output.cpp>
//
// Reads the kMandarin field of every character, keeps its first (most customary)
// reading, spells it without tone marks in lower case (ü and ê keep their letter, as the
// plain syllables lü, nü and ê are written; ḿ -> m, ń/ň/ǹ -> n) and writes a C++ source with the sorted syllable list and the packed,
// sorted code point -> syllable index entries. Any letter it does not know how to spell
// stops the build, so a new edition of the data cannot slip in readings with stray
// non-ASCII bytes.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"
#include "pinyin/mandarin_readings.hpp"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "vorlane-pinyin-table-gen: " << message << "\n";
  std::exit(1);
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
  return buf;
}

std::string read_plain(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string read_bzip2(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) fail("cannot open " + path);
  int err = BZ_OK;
  BZFILE* bz = BZ2_bzReadOpen(&err, f, 0, 0, nullptr, 0);
  if (err != BZ_OK) fail("cannot read bzip2 stream " + path);
  std::string out;
  char buf[1 << 16];
  while (err == BZ_OK) {
    const int n = BZ2_bzRead(&err, bz, buf, sizeof buf);
    if (err == BZ_OK || err == BZ_STREAM_END) out.append(buf, static_cast<std::size_t>(n));
  }
  const bool ok = err == BZ_STREAM_END;
  BZ2_bzReadClose(&err, bz);
  std::fclose(f);
  if (!ok) fail("damaged bzip2 stream " + path);
  return out;
}

std::u32string decode_utf8(std::string_view s) {
  if (!vorlane::utf8::is_valid(s)) fail("invalid UTF-8 in reading '" + std::string(s) + "'");
  return vorlane::utf8::decode_code_points(s);
}

// The plain spelling of one letter of a toned reading, or nothing for a combining mark
// (tone marks written as separate characters).
std::optional<std::string> plain_letter(char32_t c, bool& umlaut_on_previous) {
  if (c >= U'a' && c <= U'z') return std::string(1, static_cast<char>(c));
  if (c >= U'A' && c <= U'Z') return std::string(1, static_cast<char>(c - U'A' + 'a'));
  if (c == 0x0308) {  // combining diaeresis: u + U+0308 is ü
    umlaut_on_previous = true;
    return std::nullopt;
  }
  if (c >= 0x0300 && c <= 0x036F) return std::nullopt;
  switch (c) {
    case U'à':
    case U'á':
    case U'ǎ':
    case U'ā':
    case U'â':
      return "a";
    case U'è':
    case U'é':
    case U'ě':
    case U'ē':
      return "e";
    case U'ê':
    case U'ế':
    case U'ề':
      return "ê";
    case U'ì':
    case U'í':
    case U'ǐ':
    case U'ī':
      return "i";
    case U'ò':
    case U'ó':
    case U'ǒ':
    case U'ō':
      return "o";
    case U'ù':
    case U'ú':
    case U'ǔ':
    case U'ū':
      return "u";
    case U'ü':
    case U'ǘ':
    case U'ǚ':
    case U'ǜ':
    case U'ǖ':
      return "ü";
    case U'ń':
    case U'ň':
    case U'ǹ':
      return "n";
    case U'ḿ':
      return "m";
    default:
      return std::nullopt;
  }
}

std::string plain_syllable(std::string_view reading) {
  std::string out;
  for (char32_t c : decode_utf8(reading)) {
    bool umlaut = false;
    if (const auto letter = plain_letter(c, umlaut)) {
      out += *letter;
    } else if (umlaut) {
      if (!out.empty() && out.back() == 'u') {
        out.pop_back();
        out += "ü";
      }
    } else if (!(c >= 0x0300 && c <= 0x036F)) {
      fail("no plain spelling for U+" + hex(c) + " in reading '" + std::string(reading) + "'");
    }
  }
  return out;
}

std::string base_name(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  using vorlane::pinyin_detail::kSyllableIndexBits;
  if (argc != 3) fail("usage: vorlane-pinyin-table-gen <Unihan_Readings.txt[.bz2]> <output.cpp>");
  const std::string input = argv[1];
  const std::string text = input.ends_with(".bz2") ? read_bzip2(input) : read_plain(input);

  std::map<std::uint32_t, std::string> readings;  // code point -> plain syllable
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto tab1 = line.find('\t');
    const auto tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || line.compare(tab1 + 1, tab2 - tab1 - 1, "kMandarin") != 0) continue;
    if (!line.starts_with("U+")) fail("bad line: " + line);
    const std::uint32_t cp = static_cast<std::uint32_t>(std::stoul(line.substr(2, tab1 - 2), nullptr, 16));
    // The first of several space-separated readings is the most customary one.
    std::string_view value = std::string_view(line).substr(tab2 + 1);
    value = value.substr(0, value.find(' '));
    std::string syllable = plain_syllable(value);
    if (syllable.empty()) fail("empty reading: " + line);
    if (cp >= (1u << (32 - kSyllableIndexBits)))
      fail("code point U+" + hex(cp) + " does not fit the packed table");
    readings[cp] = std::move(syllable);
  }
  if (readings.size() < 20000)
    fail("only " + std::to_string(readings.size()) + " kMandarin readings in " + input);

  std::vector<std::string> syllables;
  for (const auto& [cp, s] : readings) syllables.push_back(s);
  std::sort(syllables.begin(), syllables.end());
  syllables.erase(std::unique(syllables.begin(), syllables.end()), syllables.end());
  if (syllables.size() > (1u << kSyllableIndexBits)) fail("too many distinct syllables for the packed table");

  std::ostringstream out;
  out << "// Generated by vorlane-pinyin-table-gen from the kMandarin field of " << base_name(input) << ".\n"
      << "// Derived from the Unicode Han database (Unihan), copyright Unicode, Inc.; see\n"
      << "// THIRD_PARTY_NOTICES.md. Modified: first reading only, tone marks removed. Do not edit.\n"
      << "#include \"pinyin/mandarin_readings.hpp\"\n\n"
      << "namespace vorlane::pinyin_detail {\nnamespace {\n\n"
      << "constexpr std::string_view kSyllables[] = {";
  for (std::size_t i = 0; i < syllables.size(); ++i) {
    out << (i % 12 == 0 ? "\n    " : " ") << '"' << syllables[i] << "\",";
  }
  out << "\n};\n\n// (code point << " << kSyllableIndexBits << ") | index into kSyllables, ascending.\n"
      << "constexpr std::uint32_t kEntries[] = {";
  std::size_t n = 0;
  for (const auto& [cp, s] : readings) {
    const auto index = static_cast<std::uint32_t>(std::lower_bound(syllables.begin(), syllables.end(), s) -
                                                  syllables.begin());
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X,", static_cast<unsigned>((cp << kSyllableIndexBits) | index));
    out << (n++ % 8 == 0 ? "\n    " : " ") << buf;
  }
  out << "\n};\n\n}  // namespace\n\n"
      << "std::span<const std::uint32_t> mandarin_reading_entries() { return kEntries; }\n"
      << "std::span<const std::string_view> mandarin_syllables() { return kSyllables; }\n\n"
      << "}  // namespace vorlane::pinyin_detail\n";

  // Write through a temporary so an interrupted run leaves no half-written source.
  const std::string output = argv[2];
  const std::string tmp = output + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out.str();
    if (!f) fail("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), output.c_str()) != 0) fail("cannot write " + output);
  std::cout << "mandarin readings: " << readings.size() << " characters, " << syllables.size()
            << " syllables\n";
  return 0;
}
