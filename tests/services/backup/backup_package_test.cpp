/*
 * Checks the two layers of a backup file. A bundle joins the securities and finance images, each
 * behind a four-byte big-endian length; a package encrypts a bundle under a password as a 32-byte
 * header, a ciphertext as long as the bundle and a 16-byte tag. Both layers are exercised on whole
 * strings and piece by piece, and the two ways must agree in bytes and in errors. A package sealed
 * elsewhere pins the format itself, which a round trip alone cannot do.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/backup/backup_package.hpp"

namespace vorlane {
namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  // The bound i + 1 < size also holds for an empty string, where size - 1 would wrap around. An
  // odd last digit is dropped, and a pair that does not start with a hex digit makes stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string be32(std::uint32_t v) {
  // The most significant byte comes first and each cast keeps the low eight bits, so be32(3) is 00
  // 00 00 03.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string error_of(const Result<std::string>& r) { return r ? "ok" : r.error().detail(); }

constexpr const char* kAuthFailure = "解密失败：主密码错误或密文已被篡改损坏";

TEST(BackupBundle, LengthsAreCheckedInSixtyFourBits) {
  auto empty = build_backup_bundle("", "");
  ASSERT_TRUE(empty);
  // Two empty images still need their two zero lengths, which makes 8 bytes the shortest valid
  // bundle.
  EXPECT_EQ(*empty, std::string(8, '\0'));
  auto both = build_backup_bundle("sec", "fi");
  ASSERT_TRUE(both);
  // Bytes after the finance image are ignored: the bundle proper ends at 4 + 3 + 4 + 2 = 13 bytes.
  const std::string trailing = *both + "extra";
  auto parsed = parse_backup_bundle(trailing);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->securities, "sec");
  EXPECT_EQ(parsed->finance, "fi");

  struct Case {
    std::string bundle;
    const char* error;
  };
  // In the second row one image byte leaves 3 bytes for the second length, which needs 4. In the
  // third, 4 + 0xFFFFFFFF + 4 would wrap to 7 in 32 bits and seem to fit into 8 bytes. In the
  // last, finance claims 3 bytes and has 2.
  const Case cases[] = {
      {std::string(7, '\0'), "备份文件损坏：数据长度不足"},
      {be32(1) + std::string(4, '\0'), "备份文件结构损坏"},
      {be32(0xFFFFFFFF) + be32(0xFFFFFFFF), "备份文件结构损坏"},  // no wrap-around
      {be32(1) + "a" + be32(3) + "bc", "理财数据库数据不完整"},
  };
  for (const auto& c : cases) {
    auto r = parse_backup_bundle(c.bundle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string("参数错误: ") + c.error);
  }
  // An image the 32-bit length cannot hold is refused before anything is built.
  static const char byte = 0;
  // The view claims 4 GiB over a single byte, so the test holds only while the length is refused
  // before any content is read.
  auto huge = build_backup_bundle(std::string_view(&byte, std::size_t{1} << 32), "");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().detail(), "备份镜像过大: 单个数据库镜像必须小于 4 GiB");
}

TEST(BackupPackage, SealsAndOpensAndRefusesEveryDamagedByte) {
  const std::string bundle = *build_backup_bundle("securities", "finance");
  auto first = encrypt_backup_package("pw", bundle);
  auto second = encrypt_backup_package("pw", bundle);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->size(), bundle.size() + 48);
  EXPECT_EQ(first->substr(0, 4), "TSLY");
  // The 28 bytes after the magic are new for each package, so the same password and bundle never
  // need to give the same ciphertext.
  EXPECT_NE(first->substr(4, 28), second->substr(4, 28));
  EXPECT_NE(first->substr(32), second->substr(32));
  EXPECT_EQ(*decrypt_backup_package("pw", *first), bundle);
  EXPECT_EQ(*decrypt_backup_package("pw", *second), bundle);
  EXPECT_EQ(error_of(decrypt_backup_package(" pw", *first)), kAuthFailure);  // never trimmed
  EXPECT_EQ(error_of(decrypt_backup_package("other", *first)), kAuthFailure);

  struct Flip {
    std::size_t at;
    const char* error;
  };
  // The offsets sit on the edges of the layout: 0 and 3 in the magic, 4 to 31 in the rest of the
  // header, 32 and size - 17 at the first and last ciphertext byte, size - 1 at the end of the
  // tag.
  const Flip flips[] = {{0, "数据包头部魔数无效，非本系统加密数据"}, {3, "数据包头部魔数无效，非本系统加密数据"},
                        {4, kAuthFailure},  {19, kAuthFailure}, {20, kAuthFailure}, {31, kAuthFailure},
                        {32, kAuthFailure}, {first->size() - 17, kAuthFailure}, {first->size() - 1, kAuthFailure}};
  for (const auto& f : flips) {
    std::string damaged = *first;
    damaged[f.at] ^= 0x01;
    EXPECT_EQ(error_of(decrypt_backup_package("pw", damaged)), f.error) << f.at;
  }

  auto sealed_empty = encrypt_backup_package("pw", "");
  ASSERT_TRUE(sealed_empty);
  EXPECT_EQ(sealed_empty->size(), 48u);
  EXPECT_EQ(*decrypt_backup_package("pw", *sealed_empty), "");
  // With 31 bytes the header is incomplete and the length is blamed. With 32 the header is whole,
  // and the missing tag shows up as an authentication failure.
  EXPECT_EQ(error_of(decrypt_backup_package("pw", "TSLY" + std::string(27, 'x'))), "密文数据长度不足，非有效加密包");
  EXPECT_EQ(error_of(decrypt_backup_package("pw", "TSLY" + std::string(28, 'x'))), kAuthFailure);
}

// Bundles and packages made and read piece by piece are byte for byte those made and
// read whole, with the same verdicts, whatever the size of the pieces.
TEST(BackupStreams, PiecesGiveTheBytesAndVerdictsOfTheWholeForms) {
  const std::string bundles[] = {
      *build_backup_bundle("sec", "fi") + "extra", *build_backup_bundle("", "finance only"),
      std::string(7, '\0'), be32(1) + std::string(4, '\0'), be32(0xFFFFFFFF) + be32(0xFFFFFFFF),
      be32(1) + "a" + be32(3) + "bc",
  };
  for (const std::string& bundle : bundles) {
    auto whole = parse_backup_bundle(bundle);
    // Pieces of one byte split every length field across several feeds.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, bundle.size()}) {
      SCOPED_TRACE(testing::Message() << bundle.size() << " bytes in pieces of " << piece);
      std::string images[2];
      BundleSplitter splitter(bundle.size(), [&](int image, std::string_view bytes) -> Status {
        images[image] += bytes;
        return {};
      });
      // feed must succeed even for a damaged bundle, because damage is reported by verdict. The
      // loop ends early once nothing more is wanted.
      for (std::size_t at = 0; at < bundle.size() && splitter.wants_more(); at += piece) {
        ASSERT_TRUE(splitter.feed(std::string_view(bundle).substr(at, piece)));
      }
      auto verdict = splitter.verdict();
      ASSERT_EQ(static_cast<bool>(verdict), static_cast<bool>(whole));
      if (!whole) {
        EXPECT_EQ(verdict.error().text(), whole.error().text());
        continue;
      }
      EXPECT_EQ(images[0], whole->securities);
      EXPECT_EQ(images[1], whole->finance);
      EXPECT_EQ(splitter.image_size(0), whole->securities.size());
      EXPECT_EQ(splitter.image_size(1), whole->finance.size());
    }
  }

  const std::string bundle = *build_backup_bundle(std::string(70'000, 's'), "finance");
  auto sealer = PackageSealer::start("pw");
  ASSERT_TRUE(sealer);
  // All calls share one sealer, so a second run needs restart first. The tag is taken after the
  // last piece because it covers the whole ciphertext.
  auto sealed = [&](std::size_t piece) {
    std::string out(sealer->header().begin(), sealer->header().end());
    for (std::size_t at = 0; at < bundle.size(); at += piece) {
      std::string part = bundle.substr(at, piece);
      EXPECT_TRUE(sealer->seal(part, part.data()));  // in place
      out += part;
    }
    auto tag = sealer->tag();
    EXPECT_TRUE(tag);
    return out + std::string(tag->begin(), tag->end());
  };
  // 997 is no multiple of the 16-byte cipher block (62 * 16 + 5), so pieces end inside a block.
  const std::string in_pieces = sealed(997);
  ASSERT_TRUE(sealer->restart());
  EXPECT_TRUE(sealed(bundle.size()) == in_pieces) << "a restart seals the same package again";
  auto opened = decrypt_backup_package("pw", in_pieces);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened == bundle);

  auto opener = PackageOpener::start("pw", std::string_view(in_pieces).substr(0, 32));
  ASSERT_TRUE(opener);
  const std::string_view cipher = std::string_view(in_pieces).substr(32, bundle.size());
  std::string plain;
  for (std::size_t at = 0; at < cipher.size(); at += 4096) {
    std::string part(cipher.substr(at, 4096));
    ASSERT_TRUE(opener->open(part, part.data()));
    plain += part;
  }
  std::string tag = in_pieces.substr(in_pieces.size() - 16);
  tag[15] ^= 1;
  // The plaintext is already complete and correct here although the tag fails. A caller must
  // therefore hold back what open returns until authentic has agreed.
  EXPECT_FALSE(opener->authentic(tag));
  EXPECT_TRUE(plain == bundle);
  EXPECT_EQ(PackageOpener::start("pw", "TSLY").error().detail(), "密文数据长度不足，非有效加密包");
}

TEST(BackupPackage, OpensAPackageSealedByAnotherImplementation) {
  // Sealed with Python's cryptography package (Argon2id and AESGCM) under the password
  // below, blanks included.
  const std::string package = from_hex(
      "54534c59fbee7b074ab2341a97a24afd3a8d85f97bb8e0fce0e477edf1492a02b9dfcc2d17a351f33af07f37fdccebe574573d9feb81"
      "f73d8ddf360abeed8fd23c72ef30866b3f60037b5c51e42e2743625dab7278e09939cc");
  auto bundle = decrypt_backup_package(" 口令 pass ", package);
  ASSERT_TRUE(bundle) << bundle.error().detail();
  auto images = parse_backup_bundle(*bundle);
  ASSERT_TRUE(images);
  // The explicit length 20 (17 characters and 3 raw bytes) keeps the zero byte from ending the
  // string.
  EXPECT_EQ(images->securities, std::string("securities image \x00\x01\x02", 20));
  EXPECT_EQ(images->finance, "finance image");
  EXPECT_EQ(error_of(decrypt_backup_package("口令 pass", package)), kAuthFailure);
}

}  // namespace
}  // namespace vorlane
