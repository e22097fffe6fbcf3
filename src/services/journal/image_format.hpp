// The image formats the journal keeps, told by the first bytes of a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorlane {

// The bytes needed to tell every format apart.
inline constexpr std::size_t kImageSignatureBytes = 18;

// "image/png", "image/jpeg", "image/gif", "image/webp" or "image/bmp" by the signature at
// the start of the bytes; none for anything else, including too few bytes.
std::optional<std::string_view> image_content_type(std::span<const std::uint8_t> head);

}  // namespace vorlane
