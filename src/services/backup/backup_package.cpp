/*
 * Seals a bundle of two database images with AES-256-GCM under a key derived from a password, and
 * opens it again, either whole or piece by piece. A package is the header (magic, salt, nonce),
 * the ciphertext, then the tag. A sealer goes through start, seal and tag; an opener through
 * start, open and authentic, and what open wrote is unverified until authentic returns true.
 * BundleSplitter finds the two images in decrypted bytes as they arrive and judges the layout by
 * the same function as parse_backup_bundle.
 */
#include "services/backup/backup_package.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "core/argon2id.hpp"

namespace vorlane {

namespace {

constexpr std::string_view kMagic = "TSLY";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = kPackageTagSize;
constexpr std::size_t kHeaderSize = kPackageHeaderSize;
// The code below finds the salt at offset 4 and the nonce at 4 + kSaltSize, so the header must be
// exactly 4 + 16 + 12 = 32 bytes.
static_assert(kHeaderSize == 4 + kSaltSize + kNonceSize);
constexpr std::size_t kKeySize = 32;

AppError invalid(std::string text) { return AppError::invalid_argument(std::move(text)); }

// Most significant byte first: 258 is written as 0, 0, 1, 2. get_u32 must read the same order.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xFF));
  out.push_back(static_cast<char>((v >> 16) & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

// The caller makes sure that four bytes follow `at`. The result is 64 bits wide so that sums such
// as a + b + 8 cannot wrap, and each byte passes through unsigned char so that 0x80 and above is
// not sign-extended.
std::uint64_t get_u32(std::string_view in, std::size_t at) {
  return (static_cast<std::uint64_t>(static_cast<unsigned char>(in[at])) << 24) |
         (static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + 1])) << 16) |
         (static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + 2])) << 8) |
         static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + 3]));
}

// Takes the earliest queued error and drops the rest, so that a later failure is not reported with
// an old text.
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
  // A copy would put key bytes at an address that this object neither locks nor wipes.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

// `salt` must point at kSaltSize bytes. The same password and salt give the same key, which is how
// an opener gets back the sealer's key from the header.
Status derive_key(std::string_view password, const unsigned char* salt, Key& key) {
  if (auto derived = derive_argon2id_key(password, std::span<const std::uint8_t>(salt, kSaltSize), key.bytes);
      !derived) {
    return fail(invalid(fmt::format("密钥派生失败: {}", derived.error())));
  }
  return {};
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// EVP takes int lengths: a larger piece goes through in parts.
constexpr std::size_t kEvpPiece = std::size_t{1} << 30;

// The cipher is chosen first, then the nonce length, and only then are key and nonce loaded,
// because the length must be set before the nonce is read. Null on failure, with OpenSSL's error
// left queued for cipher_init_error.
CipherCtx cipher_for(const Key& key, const unsigned char* nonce, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (!ctx || init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      init(ctx.get(), nullptr, nullptr, key.bytes, nonce) != 1) {
    return nullptr;
  }
  return ctx;
}

AppError cipher_init_error() {
  return invalid(fmt::format("初始化 AES-256-GCM 密码机失败: {}", openssl_error_text()));
}

// The layout verdict of a bundle of `total` bytes whose length fields read `a` and `b`
// (each absent when the bytes end before it).
Status layout_verdict(std::uint64_t total, std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (total < 8 || !a) return fail(invalid("备份文件损坏：数据长度不足"));
  if (total < *a + 8 || !b) return fail(invalid("备份文件结构损坏"));
  if (total < *a + *b + 8) return fail(invalid("理财数据库数据不完整"));
  return {};
}

}  // namespace

// One error for both causes: GCM's tag check cannot tell a wrong password from altered data.
AppError package_decrypt_error() { return invalid("解密失败：主密码错误或密文已被篡改损坏"); }

Status check_bundle_image_size(std::uint64_t size) {
  // The length field has 32 bits, so 4294967295 is the largest size it can hold; one more would be
  // stored as 0.
  if (size >= (std::uint64_t{1} << 32)) return fail(invalid("备份镜像过大: 单个数据库镜像必须小于 4 GiB"));
  return {};
}

// The cast cuts off higher bits, so the size has to pass check_bundle_image_size first.
std::array<char, kBundleLengthSize> bundle_length_field(std::uint64_t size) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(size));
  return {out[0], out[1], out[2], out[3]};
}

// Each image follows its own 4-byte length: images of 3 and 5 bytes make a bundle of 16. Both
// sizes are checked before anything is allocated.
Result<std::string> build_backup_bundle(std::string_view securities, std::string_view finance) {
  for (std::string_view image : {securities, finance}) {
    if (auto s = check_bundle_image_size(image.size()); !s) return fail(s.error());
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
  const std::optional<std::uint64_t> a = size >= 4 ? std::optional(get_u32(bundle, 0)) : std::nullopt;
  // The second length is read only if the first image and the field after it fit. For a = 5 the
  // field starts at offset 9 and needs 13 bytes, which is a + 8.
  const std::optional<std::uint64_t> b = a && size >= *a + 8 ? std::optional(get_u32(bundle, 4 + *a)) : std::nullopt;
  if (auto s = layout_verdict(size, a, b); !s) return fail(s.error());
  return BundleImages{bundle.substr(4, *a), bundle.substr(8 + *a, *b)};
}

// Key and header outlive the first cipher context because restart builds a new one from them. Held
// through a pointer, the key bytes stay at their locked address when the sealer is moved.
struct PackageSealer::State {
  Key key;
  std::array<unsigned char, kHeaderSize> header{};
  CipherCtx ctx;
};

PackageSealer::PackageSealer(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackageSealer::PackageSealer(PackageSealer&&) noexcept = default;
PackageSealer& PackageSealer::operator=(PackageSealer&&) noexcept = default;
// Defaulted here, where State is complete, as unique_ptr needs for deleting it. A moved-from
// sealer has no state, so its other methods must not be called.
PackageSealer::~PackageSealer() = default;

Result<PackageSealer> PackageSealer::start(std::string_view password) {
  // Comes before State is made, whose Key already calls libsodium. A repeated sodium_init returns
  // 1, so only a negative result is a failure.
  if (sodium_init() < 0) return fail(invalid("密钥派生失败: libsodium 初始化失败"));
  auto state = std::make_unique<State>();
  unsigned char* bytes = state->header.data();
  std::memcpy(bytes, kMagic.data(), kMagic.size());
  unsigned char* salt = bytes + 4;
  unsigned char* nonce = salt + kSaltSize;
  randombytes_buf(salt, kSaltSize);
  if (auto s = derive_key(password, salt, state->key); !s) return fail(s.error());
  randombytes_buf(nonce, kNonceSize);
  state->ctx = cipher_for(state->key, nonce, true);
  if (!state->ctx) return fail(cipher_init_error());
  return PackageSealer(std::move(state));
}

const std::array<unsigned char, kPackageHeaderSize>& PackageSealer::header() const { return state_->header; }

// `out` needs room for in.size() bytes. Successive calls continue one stream, so pieces must come
// in bundle order; GCM does not pad, and each call writes as many bytes as it takes.
Status PackageSealer::seal(std::string_view in, char* out) {
  std::size_t done = 0;
  while (done < in.size()) {
    const std::size_t piece = std::min(in.size() - done, kEvpPiece);
    int written = 0;
    if (EVP_EncryptUpdate(state_->ctx.get(), reinterpret_cast<unsigned char*>(out) + done, &written,
                          reinterpret_cast<const unsigned char*>(in.data()) + done, static_cast<int>(piece)) != 1) {
      return fail(invalid(fmt::format("数据加密失败: {}", openssl_error_text())));
    }
    done += static_cast<std::size_t>(written);
  }
  return {};
}

// Ends the stream: nothing more can be sealed until restart. GCM has no bytes left to write at the
// end, so `tail` only satisfies the call.
Result<std::array<unsigned char, kPackageTagSize>> PackageSealer::tag() {
  std::array<unsigned char, kPackageTagSize> tag{};
  unsigned char tail[16];
  int tail_size = 0;
  if (EVP_EncryptFinal_ex(state_->ctx.get(), tail, &tail_size) != 1 ||
      EVP_CIPHER_CTX_ctrl(state_->ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return fail(invalid(fmt::format("数据加密失败: {}", openssl_error_text())));
  }
  return tag;
}

// Begins the stream again with the same key and nonce, so the header stays valid and equal input
// gives equal ciphertext and tag. Only the same plaintext may follow: GCM needs a fresh nonce for
// different data.
Status PackageSealer::restart() {
  state_->ctx = cipher_for(state_->key, state_->header.data() + 4 + kSaltSize, true);
  if (!state_->ctx) return fail(cipher_init_error());
  return {};
}

struct PackageOpener::State {
  Key key;
  CipherCtx ctx;
};

PackageOpener::PackageOpener(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackageOpener::PackageOpener(PackageOpener&&) noexcept = default;
PackageOpener& PackageOpener::operator=(PackageOpener&&) noexcept = default;
PackageOpener::~PackageOpener() = default;

// Length and magic are checked before the costly key derivation. A wrong password is not noticed
// here, since it too yields a key; it shows in authentic.
Result<PackageOpener> PackageOpener::start(std::string_view password, std::string_view header) {
  if (header.size() < kHeaderSize) return fail(invalid("密文数据长度不足，非有效加密包"));
  if (header.substr(0, 4) != kMagic) return fail(invalid("数据包头部魔数无效，非本系统加密数据"));
  const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
  auto state = std::make_unique<State>();
  if (auto s = derive_key(password, bytes + 4, state->key); !s) return fail(s.error());
  state->ctx = cipher_for(state->key, bytes + 4 + kSaltSize, false);
  if (!state->ctx) return fail(cipher_init_error());
  return PackageOpener(std::move(state));
}

Status PackageOpener::open(std::string_view in, char* out) {
  std::size_t done = 0;
  while (done < in.size()) {
    const std::size_t piece = std::min(in.size() - done, kEvpPiece);
    int written = 0;
    if (EVP_DecryptUpdate(state_->ctx.get(), reinterpret_cast<unsigned char*>(out) + done, &written,
                          reinterpret_cast<const unsigned char*>(in.data()) + done, static_cast<int>(piece)) != 1) {
      ERR_clear_error();
      return fail(package_decrypt_error());
    }
    done += static_cast<std::size_t>(written);
  }
  return {};
}

// Call once, after the whole ciphertext went through open, because the final step compares the tag
// with one computed over all of it.
bool PackageOpener::authentic(std::string_view tag) {
  if (tag.size() != kTagSize) return false;
  unsigned char copy[kTagSize];
  std::memcpy(copy, tag.data(), kTagSize);
  unsigned char tail[16];
  int tail_size = 0;
  if (EVP_CIPHER_CTX_ctrl(state_->ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), copy) != 1 ||
      EVP_DecryptFinal_ex(state_->ctx.get(), tail, &tail_size) != 1) {
    ERR_clear_error();
    return false;
  }
  return true;
}

Result<std::string> encrypt_backup_package(std::string_view password, std::string_view bundle) {
  auto sealer = PackageSealer::start(password);
  if (!sealer) return fail(sealer.error());
  std::string out(bundle.size() + kHeaderSize + kTagSize, '\0');
  std::memcpy(out.data(), sealer->header().data(), kHeaderSize);
  if (auto s = sealer->seal(bundle, out.data() + kHeaderSize); !s) return fail(s.error());
  auto tag = sealer->tag();
  if (!tag) return fail(tag.error());
  std::memcpy(out.data() + kHeaderSize + bundle.size(), tag->data(), kTagSize);
  return out;
}

Result<std::string> decrypt_backup_package(std::string_view password, std::string_view package) {
  // A package shorter than the header is passed on as it is, so that start reports it.
  auto opener = PackageOpener::start(password, package.substr(0, std::min(package.size(), kHeaderSize)));
  if (!opener) return fail(opener.error());
  // Also keeps the subtraction below from wrapping around.
  if (package.size() < kHeaderSize + kTagSize) return fail(package_decrypt_error());
  const std::size_t length = package.size() - kHeaderSize - kTagSize;
  std::string plain(length, '\0');
  if (auto s = opener->open(package.substr(kHeaderSize, length), plain.data()); !s) return fail(s.error());
  if (!opener->authentic(package.substr(kHeaderSize + length))) {
    // The text failed its check, so it is wiped before its memory is released.
    sodium_memzero(plain.data(), plain.size());
    return fail(package_decrypt_error());
  }
  return plain;
}

BundleSplitter::BundleSplitter(std::uint64_t total, Sink sink) : total_(total), sink_(std::move(sink)) {}

// Pieces may be cut anywhere; seen_ and field_ carry the position between calls. With a = 5 and b
// = 7, bytes 0-3 are the first length, 4-8 image 0, 9-12 the second length and 13-19 image 1.
Status BundleSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    // Where the next byte lies: a length field, an image, or past the finance image.
    const std::uint64_t image_end = a_ ? 4 + *a_ : 0;
    // An empty first image needs no special case: image_end is then 4, already reached, so the
    // second length is read next.
    if (!a_ || (seen_ >= image_end && !b_)) {
      // A length may be split over calls: three bytes wait in field_ until the fourth arrives.
      const std::size_t take = std::min(bytes.size(), kBundleLengthSize - field_.size());
      field_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      seen_ += take;
      if (field_.size() == kBundleLengthSize) {
        (a_ ? b_ : a_) = get_u32(field_, 0);
        field_.clear();
      }
      continue;
    }
    const int image = seen_ < image_end ? 0 : 1;
    const std::uint64_t end = image == 0 ? image_end : image_end + 4 + *b_;
    if (seen_ >= end) {  // the bytes after the finance image count for nothing
      seen_ += bytes.size();
      return {};
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), end - seen_));
    // An image the total has no room for is counted but not handed to the sink. The first one also
    // needs room for the second length, as in layout_verdict.
    const bool whole = total_ >= (image == 0 ? *a_ + 8 : *a_ + *b_ + 8);
    if (whole) {
      if (auto s = sink_(image, bytes.substr(0, take)); !s) return s;
    }
    bytes.remove_prefix(take);
    seen_ += take;
  }
  return {};
}

// False once further bytes cannot change the verdict or reach the sink: the total is too short, or
// both images have been passed.
bool BundleSplitter::wants_more() const {
  if (total_ < 8) return false;
  if (a_ && total_ < *a_ + 8) return false;
  if (b_ && (total_ < *a_ + *b_ + 8 || seen_ >= *a_ + *b_ + 8)) return false;
  return true;
}

// Judges the total and the lengths read so far, so ask only after feeding ends; a length not yet
// reached counts as missing.
Status BundleSplitter::verdict() const { return layout_verdict(total_, a_, b_); }

}  // namespace vorlane
