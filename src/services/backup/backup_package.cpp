#include "services/backup/backup_package.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

namespace vorlane {

namespace {

constexpr std::string_view kMagic = "TSLY";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeaderSize = 4 + kSaltSize + kNonceSize;
constexpr std::size_t kKeySize = 32;
constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = 19456u * 1024u;

AppError invalid(std::string text) { return AppError::invalid_argument(std::move(text)); }

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xFF));
  out.push_back(static_cast<char>((v >> 16) & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

std::uint64_t get_u32(std::string_view in, std::size_t at) {
  return (static_cast<std::uint64_t>(static_cast<unsigned char>(in[at])) << 24) |
         (static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + 1])) << 16) |
         (static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + 2])) << 8) |
         static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + 3]));
}

std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof(buffer));
  ERR_clear_error();
  return buffer;
}

// The key lives in locked memory and is wiped when it goes.
struct Key {
  unsigned char bytes[kKeySize];
  Key() { sodium_mlock(bytes, sizeof(bytes)); }
  ~Key() { sodium_munlock(bytes, sizeof(bytes)); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

Status derive_key(std::string_view password, const unsigned char* salt, Key& key) {
  if (sodium_init() < 0) return fail(invalid("密钥派生失败: libsodium 初始化失败"));
  if (crypto_pwhash(key.bytes, sizeof(key.bytes), password.data(), password.size(), salt, kOpsLimit, kMemLimit,
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return fail(invalid("密钥派生失败: out of memory"));
  }
  return {};
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(std::numeric_limits<int>::max()); }

}  // namespace

AppError package_decrypt_error() { return invalid("解密失败：主密码错误或密文已被篡改损坏"); }

Result<std::string> build_backup_bundle(std::string_view securities, std::string_view finance) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
  if (securities.size() >= kLimit || finance.size() >= kLimit) {
    return fail(invalid("备份镜像过大: 单个数据库镜像必须小于 4 GiB"));
  }
  std::string out;
  out.reserve(securities.size() + finance.size() + 8);
  put_u32(out, static_cast<std::uint32_t>(securities.size()));
  out.append(securities);
  put_u32(out, static_cast<std::uint32_t>(finance.size()));
  out.append(finance);
  return out;
}

Result<BundleImages> parse_backup_bundle(std::string_view bundle) {
  const std::uint64_t size = bundle.size();
  if (size < 8) return fail(invalid("备份文件损坏：数据长度不足"));
  const std::uint64_t a = get_u32(bundle, 0);
  if (size < a + 8) return fail(invalid("备份文件结构损坏"));
  const std::uint64_t b = get_u32(bundle, 4 + a);
  if (size < a + b + 8) return fail(invalid("理财数据库数据不完整"));
  return BundleImages{bundle.substr(4, a), bundle.substr(8 + a, b)};
}

Result<std::string> encrypt_backup_package(std::string_view password, std::string_view bundle) {
  if (sodium_init() < 0) return fail(invalid("密钥派生失败: libsodium 初始化失败"));
  std::string out(bundle.size() + kHeaderSize + kTagSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(bytes, kMagic.data(), kMagic.size());
  unsigned char* salt = bytes + 4;
  unsigned char* nonce = salt + kSaltSize;
  randombytes_buf(salt, kSaltSize);
  Key key;
  if (auto s = derive_key(password, salt, key); !s) return fail(s.error());
  randombytes_buf(nonce, kNonceSize);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) != 1) {
    return fail(invalid(fmt::format("初始化 AES-256-GCM 密码机失败: {}", openssl_error_text())));
  }
  unsigned char* cipher = bytes + kHeaderSize;
  std::size_t done = 0;
  // EVP takes int lengths: a large bundle goes through in pieces.
  while (done < bundle.size()) {
    const std::size_t piece = std::min<std::size_t>(bundle.size() - done, 1u << 30);
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), cipher + done, &written,
                          reinterpret_cast<const unsigned char*>(bundle.data()) + done, static_cast<int>(piece)) != 1) {
      return fail(invalid(fmt::format("数据加密失败: {}", openssl_error_text())));
    }
    done += static_cast<std::size_t>(written);
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + done, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), cipher + bundle.size()) != 1) {
    return fail(invalid(fmt::format("数据加密失败: {}", openssl_error_text())));
  }
  return out;
}

Result<std::string> decrypt_backup_package(std::string_view password, std::string_view package) {
  if (package.size() < kHeaderSize) return fail(invalid("密文数据长度不足，非有效加密包"));
  if (package.substr(0, 4) != kMagic) return fail(invalid("数据包头部魔数无效，非本系统加密数据"));
  const auto* bytes = reinterpret_cast<const unsigned char*>(package.data());
  Key key;
  if (auto s = derive_key(password, bytes + 4, key); !s) return fail(s.error());
  if (package.size() < kHeaderSize + kTagSize) return fail(package_decrypt_error());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, bytes + 4 + kSaltSize) != 1) {
    return fail(invalid(fmt::format("初始化 AES-256-GCM 密码机失败: {}", openssl_error_text())));
  }
  const std::size_t length = package.size() - kHeaderSize - kTagSize;
  const unsigned char* cipher = bytes + kHeaderSize;
  std::string plain(length, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::size_t done = 0;
  while (done < length) {
    const std::size_t piece = std::min<std::size_t>(length - done, 1u << 30);
    int written = 0;
    if (!fits_int(piece) ||
        EVP_DecryptUpdate(ctx.get(), out + done, &written, cipher + done, static_cast<int>(piece)) != 1) {
      ERR_clear_error();
      return fail(package_decrypt_error());
    }
    done += static_cast<std::size_t>(written);
  }
  unsigned char tag[kTagSize];
  std::memcpy(tag, cipher + length, kTagSize);
  int tail = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + done, &tail) != 1) {
    ERR_clear_error();
    sodium_memzero(plain.data(), plain.size());
    return fail(package_decrypt_error());
  }
  return plain;
}

}  // namespace vorlane
