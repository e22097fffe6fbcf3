/*
 * Reads minisign public keys and checks a file's detached signature against one with libsodium.
 * Both texts are split into lines and their base64 lines decoded to fixed sizes. The file is
 * hashed in pieces, and the key must then verify two signatures: one over the file's digest, the
 * other over that signature and the trusted comment.
 */
#include "services/updater/update_signature.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vorlane {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The closing space is part of the prefix, so what follows it is exactly the signed comment.
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into the given text, which must outlive them. A final newline adds no empty
// line, and a "\r" before a newline is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool decode_base64(std::string_view text, unsigned char* out, std::size_t want) {
  std::size_t got = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, want, text.data(), text.size(), nullptr, &got, &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // With an end pointer given, libsodium stops at the first foreign character without failing, so
  // the end is compared as well as the length.
  return got == want && end == text.data() + text.size();
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  if (sodium_init() < 0) return std::unexpected("libsodium could not be initialised");
  std::string_view encoded;
  for (auto line : lines_of(text)) {
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    // With two candidates it would be unclear which key counts.
    if (!encoded.empty()) return std::unexpected("the public key has more than one key line");
    encoded = line;
  }
  // 2 bytes of algorithm, 8 of key id and 32 of key.
  unsigned char raw[42];
  if (encoded.empty() || !decode_base64(encoded, raw, sizeof raw)) return std::unexpected("the public key is malformed");
  if (raw[0] != 'E' || raw[1] != 'd') return std::unexpected("the public key is not an Ed25519 key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw + 2, 8);
  std::memcpy(key.key.data(), raw + 10, 32);
  return key;
}

std::expected<void, std::string> verify_minisign_fd(int fd, std::string_view signature_text,
                                                   const MinisignPublicKey& key) {
  if (sodium_init() < 0) return std::unexpected("libsodium could not be initialised");
  const auto lines = lines_of(signature_text);
  // Lines past the fourth are ignored, and no signature covers the untrusted comment.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected("the signature is malformed");
  }
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  unsigned char sig[74];
  unsigned char global[64];
  if (!decode_base64(lines[1], sig, sizeof sig) || !decode_base64(lines[3], global, sizeof global)) {
    return std::unexpected("the signature is malformed");
  }
  // "ED" signs the BLAKE2b digest of the file, not the file itself, so it need not be held in
  // memory.
  if (sig[0] != 'E' || sig[1] != 'D') return std::unexpected("the signature is not of the prehashed kind");
  // The id only picks out the wrong key early with a clear message; the proof is the signature
  // check below.
  if (std::memcmp(sig + 2, key.key_id.data(), 8) != 0) return std::unexpected("the signature was made with another key");

  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  // The descriptor may have been read before; the digest must cover the file from its first byte.
  // Afterwards the position is at the end.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(std::strerror(errno));
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::strerror(errno));
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  if (crypto_sign_verify_detached(sig + 10, digest, sizeof digest, key.key.data()) != 0) {
    return std::unexpected("the file does not match its signature");
  }
  const std::string_view trusted = lines[2].substr(kTrusted.size());
  // The second signature covers the 64 signature bytes followed by the comment, so a comment
  // cannot be moved to another signature.
  std::vector<unsigned char> signed_comment(sig + 10, sig + 74);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global, signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected("the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace vorlane
