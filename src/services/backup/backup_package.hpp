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
// Every failure is an AppError::invalid_argument with a fixed text.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlane {

struct BundleImages {
  std::string_view securities;  // views into the bundle given to parse_backup_bundle
  std::string_view finance;
};

// Error: "备份镜像过大: 单个数据库镜像必须小于 4 GiB" for an image of 2^32 bytes or more,
// which the length fields cannot hold.
Result<std::string> build_backup_bundle(std::string_view securities, std::string_view finance);
Result<BundleImages> parse_backup_bundle(std::string_view bundle);

Result<std::string> encrypt_backup_package(std::string_view password, std::string_view bundle);
Result<std::string> decrypt_backup_package(std::string_view password, std::string_view package);

// The error of a package that does not authenticate (a wrong password, a damaged byte).
AppError package_decrypt_error();

}  // namespace vorlane
