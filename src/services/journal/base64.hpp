// Strict standard Base64 (RFC 4648 alphabet with '+' and '/'): padding to a multiple of
// four is required, nothing but the alphabet may appear before it (no white space, no
// line breaks), and the unused low bits of the last symbol must be zero. The error texts
// are the ones the journal-image command reports after "Base64解码失败: ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// "Invalid symbol {byte}, offset {index}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {index}." or "Invalid padding". The empty text
// decodes to no bytes.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text);

// The number of bytes a well-formed encoding of this text decodes to, known before
// decoding: a size limit can be applied without holding the bytes.
std::size_t base64_decoded_size(std::string_view text);

}  // namespace vorlane
