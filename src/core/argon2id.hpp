// The one key derivation of the vault and of the sealed backups: Argon2id (version 19)
// with 2 passes over 19456 KiB in 1 lane, no secret and no associated data.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vorlane {

// Fills `key` from the password's bytes as given and the salt. The error is the
// library's text.
std::expected<void, std::string> derive_argon2id_key(std::string_view password, std::span<const std::uint8_t> salt,
                                                    std::span<std::uint8_t> key);

}  // namespace vorlane
