// Update packages for tests: a gzip tar written here, and minisign-format signatures made
// with a throwaway Ed25519 key.
#pragma once

#include <sodium.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vorlane::testing {

// Builds a tar archive in memory, writes it gzip-compressed to disk, and signs bytes with an
// Ed25519 pair drawn anew for each key object. The archive and signing halves share no state:
// slurp can read the packed file back, so that sign() covers its compressed bytes. Only entries of
// type '0' have their content written.
struct TarEntry {
  std::string name;
  char type = '0';  // '0' file, '5' folder, '2' symbolic link, '1' hard link
  std::string content{};
  unsigned mode = 0644;
  std::string link{};
  // The size the header claims, when it is not the content's (a file too large to write).
  std::optional<unsigned long long> claimed_size{};
};

inline std::string tar_bytes(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    char h[512] = {};
    std::snprintf(h, 100, "%s", e.name.c_str());
    std::snprintf(h + 100, 8, "%07o", e.mode);
    std::snprintf(h + 108, 8, "%07o", 0u);
    std::snprintf(h + 116, 8, "%07o", 0u);
    // A claimed size changes only this field; the bytes appended below still follow content, so
    // header and data can disagree.
    std::snprintf(h + 124, 12, "%011llo", e.claimed_size ? *e.claimed_size : static_cast<unsigned long long>(e.type == '0' ? e.content.size() : 0));
    std::snprintf(h + 136, 12, "%011o", 0u);
    h[156] = e.type;
    std::snprintf(h + 157, 100, "%s", e.link.c_str());
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The checksum is summed with its own field read as eight blanks; the later write of six
    // digits and a NUL leaves the eighth blank in place.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    if (e.type == '0') {
      out += e.content;
      // Pads to a full block: 700 bytes get 324 zeros, and the outer modulo gives 0 rather than
      // 512 when the size is exactly 512.
      out.append((512 - e.content.size() % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

inline void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
  const std::string raw = tar_bytes(entries);
  gzFile f = gzopen(path.c_str(), "wb1");
  gzwrite(f, raw.data(), static_cast<unsigned>(raw.size()));
  gzclose(f);
}

inline std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL: 42 bytes need 57, cut here to 56 characters.
  out.resize(std::strlen(out.c_str()));
  return out;
}

class ThrowawayKey {
 public:
  ThrowawayKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_, sk_);
    randombytes_buf(id_, sizeof id_);
  }
  std::string public_key_text() const {
    unsigned char raw[42] = {'E', 'd'};
    std::memcpy(raw + 2, id_, 8);
    std::memcpy(raw + 10, pk_, 32);
    return "untrusted comment: minisign public key\n" + base64(raw, sizeof raw) + "\n";
  }
  std::string sign(const std::string& data, const std::string& trusted = "timestamp:1 file:vorlane-update.tar.gz") const {
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    // 'ED' marks a signature over the BLAKE2b-512 digest rather than the data itself; the key id
    // after it equals the one in public_key_text().
    unsigned char sig[74] = {'E', 'D'};
    std::memcpy(sig + 2, id_, 8);
    crypto_sign_detached(sig + 10, nullptr, digest, sizeof digest, sk_);
    // The second signature covers the first one's 64 bytes followed by the trusted comment, which
    // ties the two together.
    std::string global_in(reinterpret_cast<const char*>(sig + 10), 64);
    global_in += trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_in.data()), global_in.size(), sk_);
    return "untrusted comment: signature from minisign secret key\n" + base64(sig, sizeof sig) + "\ntrusted comment: " +
           trusted + "\n" + base64(global, sizeof global) + "\n";
  }

 private:
  unsigned char pk_[32];
  unsigned char sk_[64];
  unsigned char id_[8];
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vorlane::testing
