/*
 * Stores accounts as one JSON document that is read whole for each sign-up and sign-in and
 * rewritten whole by a sign-up. Both paths go through load, which refuses the entire file when any
 * part fails its checks, so a sign-up cannot write back a partial list. Passwords pass through
 * hash_password on the way in and verify_password on the way back. The store's mutex covers
 * reading and writing the file, while password checking at sign-in runs outside it.
 */
#include "services/account/local_accounts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sodium.h>

#include "core/file_io.hpp"
#include "core/json_codec.hpp"
#include "db/unicode_text.hpp"

namespace vorlane {
namespace fs = std::filesystem;

namespace {

constexpr int kFileFormat = 1;

// Works on bytes: only A to Z change, so the bytes of multi-byte UTF-8 characters pass through
// untouched and the locale plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

std::string utc_now_text() {
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now);
}

LocalUser user_of(const LocalAccount& a) { return LocalUser{a.id, a.email, a.display_name, a.created_at}; }

std::string damaged_text(const fs::path& file, std::string_view why) {
  return fmt::format("本地账号文件已损坏，未作改动: {} ({})", file.string(), why);
}

// Verifying against this when the e-mail is unknown makes both rejections cost the same
// time, so the answer's speed does not tell which e-mails have an account.
const std::string& decoy_hash(PasswordHashLimits limits) {
  // Built once, on the first call and with that call's limits; later calls reuse it.
  static const std::string hash = hash_password("decoy password for unknown e-mails", limits).value_or("");
  return hash;
}

}  // namespace

PasswordHashLimits interactive_hash_limits() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}
PasswordHashLimits minimum_hash_limits() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

std::expected<std::string, std::string> hash_password(std::string_view password, PasswordHashLimits limits) {
  // sodium_init may be called repeatedly: it returns 1 when already started, so only a negative
  // result is a failure.
  if (sodium_init() < 0) return std::unexpected("the cryptography library cannot start");
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), limits.ops, limits.mem,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::unexpected("计算密码摘要失败（内存不足）");
  }
  return std::string(out);
}

bool verify_password(std::string_view hash, std::string_view password) {
  if (sodium_init() < 0) return false;
  // crypto_pwhash_STRBYTES counts the terminating zero, so a hash string of that length or longer
  // cannot be valid.
  if (!hash.starts_with("$argon2id$") || hash.size() >= crypto_pwhash_STRBYTES) return false;
  // The libsodium call needs a zero-terminated string, which a string_view does not promise; hence
  // the copy.
  const std::string terminated(hash);
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

bool is_plausible_email(std::string_view email) {
  const auto blank_or_at = [](char c) { return c == '@' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view local = email.substr(0, at), domain = email.substr(at + 1);
  if (std::any_of(local.begin(), local.end(), blank_or_at)) return false;
  if (std::any_of(domain.begin(), domain.end(), blank_or_at)) return false;
  // Needs a dot with text on both sides: "b.c" has it at 1 and passes, ".com" has it at 0 and "b."
  // has nothing after it, so both fail. A second "@" was already refused as part of the domain.
  const auto dot = domain.rfind('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size();
}

std::string random_uuid() {
  std::uint8_t b[16];
  randombytes_buf(b, sizeof b);
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become the
  // variant, binary 10: 0xFF turns into 0x4F and 0xBF. The other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

LocalAccountStore::LocalAccountStore(fs::path file, PasswordHashLimits limits)
    : file_(std::move(file)), limits_(limits) {}

// Takes no lock itself: sign_up and sign_in call it while holding mutex_, which is not recursive,
// so locking here would deadlock them.
std::expected<std::vector<LocalAccount>, std::string> LocalAccountStore::load() const {
  std::error_code ec;
  if (!fs::exists(file_, ec)) {
    if (ec) return std::unexpected(fmt::format("读取本地账号文件失败: {} ({})", file_.string(), ec.message()));
    return std::vector<LocalAccount>{};
  }
  auto text = read_text_file(file_);
  if (!text) return std::unexpected(fmt::format("读取本地账号文件失败: {} ({})", file_.string(), text.error()));
  auto parsed = read_json_text<LocalAccountsFile>(*text);
  if (!parsed) return std::unexpected(damaged_text(file_, parsed.error().text()));
  if (parsed->format != kFileFormat) return std::unexpected(damaged_text(file_, "unknown format"));
  // One bad entry fails the whole load. Skipping it instead would let the next sign-up write the
  // list back without that account.
  for (const auto& a : parsed->accounts) {
    if (a.id.empty() || !is_plausible_email(a.email) || !a.password_hash.starts_with("$argon2id$")) {
      return std::unexpected(damaged_text(file_, fmt::format("account \"{}\"", a.email)));
    }
  }
  return std::move(parsed->accounts);
}

std::expected<LocalUser, std::string> LocalAccountStore::sign_up(std::string_view email, std::string_view password,
                                                                 std::string_view display_name) {
  const std::string_view trimmed = trim_unicode_white_space(email);
  if (!is_plausible_email(trimmed)) return std::unexpected("Unable to validate email address: invalid format");
  if (password.size() < kMinPasswordLength) {
    return std::unexpected(fmt::format("Password should be at least {} characters", kMinPasswordLength));
  }

  // Held from the read to the replacing write; otherwise two sign-ups on this store could start
  // from the same list and the later write would drop the other's account, or both could register
  // one e-mail.
  std::lock_guard lock(mutex_);
  auto accounts = load();
  if (!accounts) return std::unexpected(accounts.error());
  const std::string key = ascii_lower(trimmed);
  for (const auto& a : *accounts) {
    if (ascii_lower(a.email) == key) return std::unexpected(std::string(kAlreadyRegisteredText));
  }
  auto hash = hash_password(password, limits_);
  if (!hash) return std::unexpected(hash.error());

  LocalAccount account{random_uuid(), std::string(trimmed), std::string(trim_unicode_white_space(display_name)),
                       std::move(*hash), utc_now_text()};
  // Copied, not moved, because the returned user is still built from account after the list has
  // gone into content.
  accounts->push_back(account);

  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("创建本地账号目录失败: {} ({})", file_.parent_path().string(), ec.message()));
  LocalAccountsFile content{kFileFormat, std::move(*accounts)};
  if (auto written = write_text_file_replacing(file_, to_json_text(content, true) + "\n", 0600); !written) {
    return std::unexpected(fmt::format("写入本地账号文件失败: {} ({})", file_.string(), written.error()));
  }
  return user_of(account);
}

std::expected<LocalUser, std::string> LocalAccountStore::sign_in(std::string_view email, std::string_view password) {
  const std::string key = ascii_lower(trim_unicode_white_space(email));
  std::optional<LocalAccount> found;
  {
    // The lock ends with this block, so the deliberately slow hash check below does not hold up
    // other calls on the store.
    std::lock_guard lock(mutex_);
    auto accounts = load();
    if (!accounts) return std::unexpected(accounts.error());
    for (auto& a : *accounts) {
      if (ascii_lower(a.email) == key) {
        // Moving out is fine here: the list is this call's own copy of the file and is dropped
        // right after.
        found = std::move(a);
        break;
      }
    }
  }
  if (!found) {
    (void)verify_password(decoy_hash(limits_), password);
    return std::unexpected(std::string(kInvalidCredentialsText));
  }
  if (!verify_password(found->password_hash, password)) return std::unexpected(std::string(kInvalidCredentialsText));
  return user_of(*found);
}

}  // namespace vorlane
