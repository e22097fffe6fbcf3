// Detached signatures of update packages in the minisign format, prehashed form only
// ("ED": Ed25519 over the BLAKE2b-512 of the file), checked with libsodium.
//
// Public key text: an optional "untrusted comment:" line, then the Base64 of "Ed", the
// 8-byte key id and the 32-byte Ed25519 key. Signature text: "untrusted comment:" line,
// Base64 of "ED", the key id and the 64-byte signature, "trusted comment: " line, and the
// Base64 of the global signature over the signature followed by the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorlane {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Reads the open file from its start to its end and checks `signature_text` over it;
// the error says what did not match. The descriptor's offset is left at the end.
std::expected<void, std::string> verify_minisign_fd(int fd, std::string_view signature_text,
                                                   const MinisignPublicKey& key);

}  // namespace vorlane
