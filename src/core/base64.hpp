// Standard Base64 (RFC 4648: "+", "/", "=" padding), read strictly: no white space, no
// missing padding, nothing after it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// The error names the offset where the text stops being Base64.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace vorlane
