/*
 * Turns Base64 text into bytes through a reverse lookup table built at compile time. The decoder
 * runs the leading groups of four in a plain loop where padding counts as an error, then handles
 * the last group apart, since only it may be short or padded. On an error the bytes decoded so far
 * are dropped. The size function looks only at the length and trailing pads, and the decoder
 * reserves its output with it.
 */
#include "services/journal/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace vorlane {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr std::array<std::uint8_t, 256> kTable = make_table();

// The unsigned cast keeps bytes above 127 from becoming negative table indexes where char is
// signed.
std::uint8_t at(std::string_view text, std::size_t i) { return static_cast<std::uint8_t>(text[i]); }

std::string invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::size_t base64_decoded_size(std::string_view text) {
  std::size_t pads = 0;
  while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == kPad) ++pads;
  // Four symbols count as three bytes and the remainder is rounded down: "QUI=" leaves three
  // symbols, and 3 * 3 / 4 gives 2 bytes.
  return (text.size() - pads) / 4 * 3 + ((text.size() - pads) % 4 * 3) / 4;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  // A lone stray byte at the very end (a line break, say) is named before anything else.
  if (rem == 1 && at(text, n - 1) != kPad && kTable[at(text, n - 1)] == kInvalid) {
    return std::unexpected(invalid_symbol(n - 1, at(text, n - 1)));
  }
  // Every quad but the last holds four symbols; the last one (complete or not) may pad.
  std::size_t body = n - rem;
  // A complete last group is held back for the code below: 8 characters give a body of 4, while 6
  // already leave 2 outside it.
  if (rem == 0 && body >= 4) body -= 4;

  std::vector<std::uint8_t> out;
  out.reserve(base64_decoded_size(text));
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = kTable[at(text, i + k)];
      if (v == kInvalid) return std::unexpected(invalid_symbol(i + k, at(text, i + k)));
      quad = (quad << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(quad >> 16));
    out.push_back(static_cast<std::uint8_t>(quad >> 8));
    out.push_back(static_cast<std::uint8_t>(quad));
  }

  // The last quad.
  std::array<std::uint8_t, 4> morsels{};
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    const std::uint8_t b = at(text, body + k);
    if (b == kPad) {
      // Padding may only follow two or three symbols.
      if (k < 2) return std::unexpected(invalid_symbol(body + k, b));
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    // A symbol after padding is blamed on the first pad: "QQ=A" reports byte 61 at offset 2.
    if (pads > 0) return std::unexpected(invalid_symbol(body + first_pad, static_cast<std::uint8_t>(kPad)));
    const std::uint8_t v = kTable[b];
    if (v == kInvalid) return std::unexpected(invalid_symbol(body + k, b));
    last_symbol = b;
    morsels[symbols++] = v;
  }
  if (n != 0 && symbols < 2) return std::unexpected(fmt::format("Invalid input length: {}", body + symbols));
  if ((pads + symbols) % 4 != 0) return std::unexpected(std::string("Invalid padding"));
  if (symbols == 0) return out;

  std::uint32_t bits = 0;
  for (std::size_t k = 0; k < 4; ++k) bits = (bits << 6) | morsels[k];
  const std::size_t bytes = symbols * 6 / 8;
  // Bits the last symbol carries beyond the whole bytes must be zero in a canonical
  // encoding.
  const std::uint32_t spare = (bytes == 3 ? 0u : (0xFFFFFFu >> (bytes * 8)));
  // Two symbols hold 12 bits for one byte, so 4 are spare: "QQ==" passes and gives 0x41, while
  // "QR==" leaves 0x1000 set and fails with symbol 82 at offset 1.
  if ((bits & spare) != 0) {
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + symbols - 1));
  }
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (16 - 8 * k)));
  return out;
}

}  // namespace vorlane
