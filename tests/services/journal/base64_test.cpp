/*
 * Checks the two gates a pasted screenshot meets: strict Base64 decoding and recognition of the
 * image type from the leading bytes. The decoding table fixes both the bytes and the exact error
 * text, and for accepted input also that the size computed from the text equals the decoded size.
 * In both tables a null pointer marks a refusal.
 */
#include <gtest/gtest.h>

#include "services/journal/base64.hpp"
#include "services/journal/image_format.hpp"

namespace vorlane {
namespace {

// A bad symbol is reported before a bad length: "QUJD\n" has five characters, yet the fault named
// is symbol 10. Symbols are given as byte values, offsets from 0. The last symbol's unused bits
// must be zero: Q is 16, 010000, and passes before "==", while R is 17, 010001, and is refused.
TEST(StrictBase64, DecodesCanonicalTextAndNamesTheFirstFault) {
  struct Case {
    const char* text;
    // Compared as a C string, so the expected bytes cannot contain a NUL.
    const char* bytes;  // nullptr when refused
    const char* error;
  };
  const Case cases[] = {
      {"", "", nullptr},
      {"QQ==", "A", nullptr},
      {"QUI=", "AB", nullptr},
      {"QUJD", "ABC", nullptr},
      {"QUJDRA==", "ABCD", nullptr},
      {"+/+/", "\xfb\xff\xbf", nullptr},
      {"QQ", nullptr, "Invalid padding"},
      {"QUI", nullptr, "Invalid padding"},
      {"QQ=", nullptr, "Invalid padding"},
      {"Q", nullptr, "Invalid input length: 1"},
      {"QUJDR", nullptr, "Invalid input length: 5"},
      {"QR==", nullptr, "Invalid last symbol 82, offset 1."},
      {"QUJ=", nullptr, "Invalid last symbol 74, offset 2."},
      {"QUJD\n", nullptr, "Invalid symbol 10, offset 4."},
      {"QUJD\nQUJD", nullptr, "Invalid symbol 10, offset 4."},
      {"QU JD", nullptr, "Invalid symbol 32, offset 2."},
      {"QQ==QQ==", nullptr, "Invalid symbol 61, offset 2."},
      {"=QQQ", nullptr, "Invalid symbol 61, offset 0."},
      {"Q===", nullptr, "Invalid symbol 61, offset 1."},
      {"QQ=A", nullptr, "Invalid symbol 61, offset 2."},
      {"QUJD-_==", nullptr, "Invalid symbol 45, offset 4."},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64_strict(c.text);
    if (c.bytes != nullptr) {
      ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes) << c.text;
      EXPECT_EQ(base64_decoded_size(c.text), decoded->size()) << c.text;
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
  }
}

TEST(ImageSignature, TellsTheFiveFormatsAndNothingElse) {
  struct Case {
    std::string head;
    const char* type;
  };
  // The information header's size, 40 (0x28), stored little-endian at offset 14. The letters BM
  // alone do not make a bitmap, as the BMW text shows.
  const std::string bmp_info = std::string("BM") + std::string(12, '\0') + std::string("\x28\0\0\0", 4);
  // Heads with embedded NULs need an explicit length, or the literal would end at the first one.
  // RIFF is a shared container, so WAVE in place of WEBP is refused.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"GIF89a..", "image/gif"},
      {"GIF87a..", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {bmp_info, "image/bmp"},
      {"BMW is not a bitmap", nullptr},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), nullptr},
      {"\x89PNG", nullptr},
      {"", nullptr},
      {"<svg xmlns=", nullptr},
  };
  for (const auto& c : cases) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size());
    const auto type = image_content_type(bytes);
    if (c.type == nullptr) {
      EXPECT_FALSE(type) << c.head;
    } else {
      EXPECT_EQ(type.value_or("none"), c.type) << c.head;
    }
  }
}

}  // namespace
}  // namespace vorlane
