// The content of a remote backup file.
//
// Bundle: both database images with their lengths (unsigned 32-bit, big-endian),
// securities first; whatever follows the finance image is ignored:
//   [A][securities image, A bytes][B][finance image, B bytes]
//
// Package: a bundle sealed under a password:
//   "TSLY" | salt (16) | nonce (12) | AES-256-GCM ciphertext of the bundle | tag (16)
// The key is Argon2id v1.3 (2 passes, 19456 KiB, 1 lane) over the password's bytes as
// given, with the salt; salt and nonce are fresh random bytes for every package.
//
// Both can be made and read piece by piece (PackageSealer, PackageOpener,
// BundleSplitter), so a large backup never has to be held in memory: GCM seals and opens
// in any number of pieces with the same bytes as in one, and its tag covers the whole
// ciphertext. What an opener hands out before the tag is checked is not yet known good:
// it may only go to private scratch files that are thrown away when the tag fails.
//
// Every failure is an AppError::invalid_argument with a fixed text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlane {

inline constexpr std::size_t kPackageHeaderSize = 32;  // magic, salt, nonce
inline constexpr std::size_t kPackageTagSize = 16;
inline constexpr std::size_t kBundleLengthSize = 4;

struct BundleImages {
  std::string_view securities;  // views into the bundle given to parse_backup_bundle
  std::string_view finance;
};

// Error: "备份镜像过大: 单个数据库镜像必须小于 4 GiB" for an image of 2^32 bytes or more,
// which the length fields cannot hold.
Status check_bundle_image_size(std::uint64_t size);
// The length field written before an image of that size (checked above).
std::array<char, kBundleLengthSize> bundle_length_field(std::uint64_t size);

Result<std::string> build_backup_bundle(std::string_view securities, std::string_view finance);
Result<BundleImages> parse_backup_bundle(std::string_view bundle);

Result<std::string> encrypt_backup_package(std::string_view password, std::string_view bundle);
Result<std::string> decrypt_backup_package(std::string_view password, std::string_view package);

// The error of a package that does not authenticate (a wrong password, a damaged byte).
AppError package_decrypt_error();

// Seals a bundle piece by piece: header(), then seal() over the bundle's bytes in order,
// then tag(). restart() seals the same bytes again to the same package (same key and
// nonce), for a transfer that has to be sent a second time.
class PackageSealer {
 public:
  // Fresh salt and nonce, and the key derived from the password.
  static Result<PackageSealer> start(std::string_view password);
  PackageSealer(PackageSealer&&) noexcept;
  PackageSealer& operator=(PackageSealer&&) noexcept;
  ~PackageSealer();

  const std::array<unsigned char, kPackageHeaderSize>& header() const;
  // `out` holds `in.size()` bytes; it may be `in` itself.
  Status seal(std::string_view in, char* out);
  Result<std::array<unsigned char, kPackageTagSize>> tag();
  Status restart();

 private:
  struct State;
  explicit PackageSealer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Opens a package piece by piece: start() with its first kPackageHeaderSize bytes (the
// magic is checked, the key derived), open() over the ciphertext in order, then
// authentic() with the last kPackageTagSize bytes. Errors of start: "密文数据长度不足，
// 非有效加密包" (fewer header bytes), "数据包头部魔数无效，非本系统加密数据".
class PackageOpener {
 public:
  static Result<PackageOpener> start(std::string_view password, std::string_view header);
  PackageOpener(PackageOpener&&) noexcept;
  PackageOpener& operator=(PackageOpener&&) noexcept;
  ~PackageOpener();

  Status open(std::string_view in, char* out);
  // Whether the ciphertext given to open() is the one the tag seals.
  bool authentic(std::string_view tag);

 private:
  struct State;
  explicit PackageOpener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Reads a bundle of `total` bytes piece by piece and hands each image's bytes to the
// sink as they pass (0 the securities image, 1 the finance image); the layout is judged
// as parse_backup_bundle judges it, and since the total is known up front, an image
// reaches the sink only when the layout holds it whole.
class BundleSplitter {
 public:
  using Sink = std::function<Status(int image, std::string_view bytes)>;
  BundleSplitter(std::uint64_t total, Sink sink);

  // The next bytes of the bundle; a failure of the sink is returned.
  Status feed(std::string_view bytes);
  // False once the rest of the bundle cannot change what is handed out or the verdict.
  bool wants_more() const;
  // After the whole bundle: success, or the error parse_backup_bundle gives.
  Status verdict() const;
  std::uint64_t image_size(int image) const { return image == 0 ? a_.value_or(0) : b_.value_or(0); }

 private:
  std::uint64_t total_;
  Sink sink_;
  std::uint64_t seen_ = 0;
  std::string field_;  // the length field being read
  std::optional<std::uint64_t> a_;
  std::optional<std::uint64_t> b_;
};

}  // namespace vorlane
