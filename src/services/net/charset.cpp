#include "services/net/charset.hpp"

#include <iconv.h>

#include <cstdint>
#include <optional>

#include "core/utf8.hpp"

namespace vorlane {

namespace {

constexpr char32_t kReplacement = utf8::kReplacement;

void append_utf8(std::string& out, char32_t cp) { utf8::append(out, cp); }

std::string utf16_decode(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::optional<char32_t> lead_surrogate;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const unsigned b0 = static_cast<unsigned char>(bytes[i]);
    const unsigned b1 = static_cast<unsigned char>(bytes[i + 1]);
    const char32_t unit = little_endian ? (b0 | (b1 << 8)) : ((b0 << 8) | b1);
    if (lead_surrogate) {
      const char32_t lead = *lead_surrogate;
      lead_surrogate.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      append_utf8(out, kReplacement);  // then this unit is read on its own, below
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A dangling byte or lead surrogate at the end is one error, not two.
  if (i < bytes.size() || lead_surrogate) append_utf8(out, kReplacement);
  return out;
}

// glibc's GB18030 table, one converter per thread (a converter keeps shift state and
// may not be shared).
class Gb18030Table {
 public:
  Gb18030Table() : cd_(iconv_open("UTF-8", "GB18030")) {}
  ~Gb18030Table() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Gb18030Table(const Gb18030Table&) = delete;
  Gb18030Table& operator=(const Gb18030Table&) = delete;

  // Appends the character of one complete two- or four-byte sequence; false when the
  // table has none (or the table could not be opened).
  bool append(std::string& out, const char* seq, std::size_t len) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buf[16];
    char* in = const_cast<char*>(seq);
    std::size_t in_left = len;
    char* o = buf;
    std::size_t out_left = sizeof buf;
    if (iconv(cd_, &in, &in_left, &o, &out_left) == static_cast<std::size_t>(-1) || in_left != 0) return false;
    out.append(buf, static_cast<std::size_t>(o - buf));
    return true;
  }

 private:
  iconv_t cd_;
};

Gb18030Table& gb18030_table() {
  thread_local Gb18030Table table;
  return table;
}

bool in_range(unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

}  // namespace

bool is_valid_utf8_text(std::string_view bytes) { return utf8::is_valid(bytes); }

std::string decode_utf8_lossy(std::string_view bytes) { return utf8::decode_lossy(bytes); }

std::string decode_utf16le(std::string_view bytes) { return utf16_decode(bytes, true); }
std::string decode_utf16be(std::string_view bytes) { return utf16_decode(bytes, false); }

std::string decode_gb18030(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  Gb18030Table& table = gb18030_table();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned b1 = static_cast<unsigned char>(bytes[i]);
    if (b1 < 0x80) {
      out.push_back(static_cast<char>(b1));
      ++i;
      continue;
    }
    if (b1 == 0x80) {
      append_utf8(out, 0x20AC);
      ++i;
      continue;
    }
    if (b1 == 0xFF || i + 1 >= n) {
      append_utf8(out, kReplacement);
      ++i;
      continue;
    }
    const unsigned b2 = static_cast<unsigned char>(bytes[i + 1]);
    if (in_range(b2, 0x30, 0x39)) {
      // Four bytes: lead, digit, lead-range byte, digit. A sequence cut off by the end
      // of the body is one error; when the third or fourth byte is wrong only the lead
      // is in error and the bytes after it are read again.
      const bool third_ok = i + 2 < n && in_range(static_cast<unsigned char>(bytes[i + 2]), 0x81, 0xFE);
      if (i + 2 >= n || (third_ok && i + 3 >= n)) {
        append_utf8(out, kReplacement);
        break;
      }
      if (!third_ok || !in_range(static_cast<unsigned char>(bytes[i + 3]), 0x30, 0x39)) {
        append_utf8(out, kReplacement);
        ++i;
        continue;
      }
      const unsigned b3 = static_cast<unsigned char>(bytes[i + 2]);
      const unsigned b4 = static_cast<unsigned char>(bytes[i + 3]);
      const std::uint32_t pointer = (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
      bool ok = false;
      if (pointer >= 189000 && pointer <= 1237575) {
        append_utf8(out, 0x10000 + (pointer - 189000));
        ok = true;
      } else if (pointer == 7457) {
        append_utf8(out, 0xE7C7);
        ok = true;
      } else if (pointer <= 39419) {
        ok = table.append(out, bytes.data() + i, 4);
      }
      if (!ok) append_utf8(out, kReplacement);
      i += 4;
      continue;
    }
    const bool trail = in_range(b2, 0x40, 0x7E) || in_range(b2, 0x80, 0xFE);
    if (trail && table.append(out, bytes.data() + i, 2)) {
      i += 2;
      continue;
    }
    append_utf8(out, kReplacement);
    // An ASCII second byte is not swallowed by the bad pair.
    i += b2 < 0x80 ? 1 : 2;
  }
  return out;
}

}  // namespace vorlane
