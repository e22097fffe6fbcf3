#include "services/journal/image_format.hpp"

#include <cstring>

namespace vorlane {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view signature) {
  return bytes.size() >= offset + signature.size() &&
         std::memcmp(bytes.data() + offset, signature.data(), signature.size()) == 0;
}

}  // namespace

std::optional<std::string_view> image_content_type(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;
  if (starts_with(head, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(head, 0, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with(head, 0, "GIF87a"sv) || starts_with(head, 0, "GIF89a"sv)) return "image/gif";
  if (starts_with(head, 0, "RIFF"sv) && starts_with(head, 8, "WEBP"sv)) return "image/webp";
  // "BM" alone begins too many texts: the file header must be followed by one of the
  // known sizes of the bitmap information header.
  if (starts_with(head, 0, "BM"sv) && head.size() >= 18) {
    const std::uint32_t info_size = head[14] | (head[15] << 8) | (head[16] << 16) | (std::uint32_t{head[17]} << 24);
    for (const std::uint32_t known : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
      if (info_size == known) return "image/bmp";
    }
  }
  return std::nullopt;
}

}  // namespace vorlane
