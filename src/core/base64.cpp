/*
 * Wraps libsodium's Base64 routines in owning strings and vectors, using the same variant in both
 * directions so that encoded bytes decode again.
 */
#include "core/base64.hpp"

#include <sodium.h>

#include <cstring>

namespace vorlane {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The length macro counts the closing NUL, so 3 bytes reserve 5 characters and the resize leaves
  // 4.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can stop early and still report success, so the end must also
  // match.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    const std::size_t at = end == nullptr ? 0 : static_cast<std::size_t>(end - text.data());
    return std::unexpected("invalid Base64 at offset " + std::to_string(at));
  }
  out.resize(length);
  return out;
}

}  // namespace vorlane
