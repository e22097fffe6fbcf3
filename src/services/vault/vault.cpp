/*
 * Keeps the master-password lock as one small JSON record and decides whether a password opens it.
 * A password is trimmed, turned into a key with the record's salt, and tried on the sealed check
 * text; the password and the key are not stored. Setting or changing a password goes through
 * new_lock, which makes a fresh salt and verifier, and then save_vault_config. Functions that
 * write take the process-wide mutex first, while reading the status takes none. A damaged file
 * stops all of them except reset_damaged_vault.
 */
#include "services/vault/vault.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/argon2id.hpp"
#include "core/base64.hpp"
#include "core/file_io.hpp"
#include "core/json_codec.hpp"
#include "core/local_time.hpp"
#include "core/utf8.hpp"
#include "db/unicode_text.hpp"

namespace vorlane {

namespace {

// Shared by every verifier this program writes and checks; exactly 35 ASCII bytes.
constexpr std::string_view kCheckText = "Vorlane master password check v1.0!";
// The text is part of the stored format: a verifier sealed over other words fails the final
// comparison even under the right key.
static_assert(kCheckText.size() == 35);

// A verifier is nonce, ciphertext, then tag: 12 + 35 + 16 = 63 bytes, or 84 characters of Base64.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kKeyBytes = 32;

// One per process: the vault file is one per installation.
std::mutex& vault_write_mutex() {
  // Not recursive, so code that already holds it must not call a function here that locks it, such
  // as setup_master_password.
  static std::mutex mutex;
  return mutex;
}

AppError vault_error(std::string_view prefix, std::string_view cause) {
  return AppError::invalid_argument(std::string(prefix) + std::string(cause));
}

std::string openssl_error_text() {
  // Takes the oldest entry off this thread's OpenSSL error queue; 0 means the queue was empty.
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// Counts characters rather than bytes: next_utf8_char moves pos on, so six common Chinese
// characters count as 6 although they fill 18 bytes.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_utf8_char(text, pos);
  return count;
}

// The time of a lock change in the machine's own zone, as the file has always held it.
std::string lock_time_text(const Clock& clock) {
  return local_time_text(clock, "%Y-%m-%d %H:%M:%S");
}

Result<std::filesystem::path> vault_file(const KnownFolders& folders) {
  // No user is named, which keeps the file in the default user's folder. A failure to find that
  // folder is passed on as it came.
  auto dir = resolve_user_data_dir(folders, std::nullopt);
  if (!dir) return fail(std::move(dir.error()));
  return *dir / kVaultFileName;
}

// A record file is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t kVaultFileMaxBytes = 64 * 1024;

AppError damaged_vault() { return AppError::invalid_argument(std::string(kVaultDamagedMessage)); }

// Compares the text as well as the kind, because other vault failures are InvalidArgument too.
// reset_damaged_vault relies on this to tell damage from a failed read.
bool is_damaged_vault(const AppError& error) {
  return error.kind() == AppError::Kind::InvalidArgument && error.detail() == kVaultDamagedMessage;
}

// Read as the lock it holds, or named as damaged: reading it as "no lock" would let
// anyone past the window and the next setup write over the person's lock.
Result<VaultConfig> load_vault_file(const std::filesystem::path& file) {
  std::error_code ec;
  // Looks at the link itself and not its target, so a link to nothing is not taken for a missing
  // file here and reaches the next test.
  const auto link = std::filesystem::symlink_status(file, ec);
  if (!std::filesystem::exists(link)) return VaultConfig{};
  // A link whose file is gone is a damaged vault, not a missing one.
  if (!std::filesystem::exists(std::filesystem::status(file, ec))) return fail(damaged_vault());
  auto content = read_regular_file(file, kVaultFileMaxBytes);
  if (!content) {
    // Too large counts as damage, which the reset can clear. Other read errors keep their own
    // text, and the reset then leaves the file where it is.
    if (content.error().error_number == EFBIG) return fail(damaged_vault());
    return fail(vault_error("读取安全配置失败: ", content.error().text));
  }
  // An empty file passes both of these tests and is turned down by the JSON reading below.
  if (!utf8::is_valid(content->bytes) || content->bytes.find('\0') != std::string::npos) return fail(damaged_vault());
  auto config = read_json_text<VaultConfig>(content->bytes);
  if (!config) return fail(damaged_vault());
  return std::move(*config);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Builds the verifier in one buffer: the nonce in bytes 0 to 11, the ciphertext in 12 to 46, the
// tag in 47 to 62. The key must be 32 bytes, since AES-256 reads that many whatever the span's
// length.
Result<std::vector<std::uint8_t>> seal_check_text(std::span<const std::uint8_t> key) {
  std::vector<std::uint8_t> out(kNonceBytes + kCheckText.size() + kTagBytes);
  // A new nonce for each seal; GCM must not see the same nonce twice under one key.
  randombytes_buf(out.data(), kNonceBytes);
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // No call sets the nonce length, because 12 bytes is OpenSSL's default for GCM. Another
  // kNonceBytes would need one.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1) {
    return fail(vault_error("初始化密码机失败: ", openssl_error_text()));
  }
  int written = 0;
  int final_len = 0;
  // The order matters: the tag exists only after the final step. GCM adds no padding, so the
  // ciphertext has to come out at 35 bytes, the same as the text.
  if (EVP_EncryptUpdate(ctx.get(), out.data() + kNonceBytes, &written,
                        reinterpret_cast<const unsigned char*>(kCheckText.data()),
                        static_cast<int>(kCheckText.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceBytes + written, &final_len) != 1 ||
      static_cast<std::size_t>(written + final_len) != kCheckText.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + kNonceBytes + kCheckText.size()) != 1) {
    return fail(vault_error("生成密码验证令牌失败: ", openssl_error_text()));
  }
  return out;
}

// True when the sealed bytes open under the key and hold the check text.
bool opens_to_check_text(std::span<const std::uint8_t> key, std::span<const std::uint8_t> verifier) {
  // Under 28 bytes the subtraction below would wrap round to a huge length.
  if (verifier.size() < kNonceBytes + kTagBytes) return false;
  const auto sealed = verifier.subspan(kNonceBytes, verifier.size() - kNonceBytes - kTagBytes);
  // Copied because EVP_CIPHER_CTX_ctrl takes a pointer to non-const data.
  std::vector<std::uint8_t> tag(verifier.end() - kTagBytes, verifier.end());
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), verifier.data()) != 1) {
    return false;
  }
  std::vector<std::uint8_t> plain(sealed.size() + 16);
  int written = 0;
  int final_len = 0;
  // The tag has to be set before the final step, which compares it. A wrong password normally ends
  // there, so its errors are cleared from the queue and cannot turn up later as the cause of some
  // other failure.
  if (EVP_DecryptUpdate(ctx.get(), plain.data(), &written, sealed.data(), static_cast<int>(sealed.size())) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &final_len) != 1) {
    ERR_clear_error();
    return false;
  }
  plain.resize(static_cast<std::size_t>(written + final_len));
  return std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()) == kCheckText;
}

// Steps of a check on a loaded record; the caller holds whatever lock it needs.
Result<bool> check_password(const VaultConfig& config, std::string_view password) {
  // Three outcomes: true when the lock is off or the password fits, false when it does not, and an
  // error when the record lacks its salt or verifier or they do not decode.
  if (!config.is_encrypted) return true;
  if (!config.salt) return fail(AppError::invalid_argument("缺少安全盐配置"));
  if (!config.verifier) return fail(AppError::invalid_argument("缺少密码校验令牌"));
  auto salt = base64_decode(*config.salt);
  if (!salt) return fail(vault_error("安全盐解析失败: ", salt.error()));
  auto verifier = base64_decode(*config.verifier);
  if (!verifier) return fail(vault_error("校验令牌解析失败: ", verifier.error()));
  // Only a verifier shorter than the nonce is an error. One of 12 to 27 bytes goes on and is
  // answered false by opens_to_check_text.
  if (verifier->size() < kNonceBytes) return fail(AppError::invalid_argument("校验令牌损坏"));
  // Trimmed just as new_lock does it; if the two differed, a password set with a trailing space
  // would no longer match.
  auto key = derive_vault_key(trim_unicode_white_space(password), *salt);
  if (!key) return false;
  const bool right = opens_to_check_text(*key, *verifier);
  sodium_memzero(key->data(), key->size());
  return right;
}

Result<VaultConfig> new_lock(const Clock& clock, std::string_view password, bool remember) {
  const std::string_view trimmed = trim_unicode_white_space(password);
  // Counted after trimming, so " abc12 " has 5 characters and is refused.
  if (scalar_count(trimmed) < 6) return fail(AppError::invalid_argument("主密码长度至少为 6 个字符"));
  std::vector<std::uint8_t> salt(kSaltBytes);
  randombytes_buf(salt.data(), salt.size());
  auto key = derive_vault_key(trimmed, salt);
  if (!key) return fail(std::move(key.error()));
  auto verifier = seal_check_text(*key);
  // Wiped before the verifier's result is looked at, so the failing path clears the key too.
  sodium_memzero(key->data(), key->size());
  if (!verifier) return fail(std::move(verifier.error()));
  // Filled by position: salt and verifier have the same type, so swapping them, here or in
  // VaultConfig, would still compile.
  return VaultConfig{true, base64_encode(salt), base64_encode(*verifier), remember, lock_time_text(clock)};
}

// The all-off record, stamped with the time the lock was lifted.
Result<VaultConfig> lock_off(const Clock& clock) {
  // The defaults carry no salt or verifier, so saving this record drops the old lock's.
  VaultConfig off;
  off.updated_at = lock_time_text(clock);
  return off;
}

Status ensure_sodium() {
  // Runs once per process, and a failure is remembered. Callers do this before they take the mutex
  // or draw random bytes.
  static const int ready = sodium_init();
  if (ready < 0) return fail(AppError::invalid_argument("初始化密码机失败: libsodium"));
  return {};
}

}  // namespace

// The length of the key comes from the buffer handed over. The caller owns the result and wipes it
// after use, as check_password and new_lock do.
Result<std::vector<std::uint8_t>> derive_vault_key(std::string_view password,
                                                   std::span<const std::uint8_t> salt) {
  std::vector<std::uint8_t> key(kKeyBytes);
  if (auto derived = derive_argon2id_key(password, salt, key); !derived) {
    return fail(vault_error("密钥派生失败: ", derived.error()));
  }
  return key;
}

Result<VaultConfig> load_vault_config(const KnownFolders& folders) {
  auto file = vault_file(folders);
  if (!file) return fail(std::move(file.error()));
  return load_vault_file(*file);
}

// Takes no lock of its own: the functions here that call it already hold the write mutex, and
// locking again would hang them.
Status save_vault_config(const KnownFolders& folders, const VaultConfig& config) {
  auto file = vault_file(folders);
  if (!file) return fail(std::move(file.error()));
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec) return fail(vault_error("创建安全配置目录失败: ", ec.message()));
  const std::string text = to_json_text(config, /*pretty=*/true);
  if (auto written = write_text_file_replacing(*file, text); !written) {
    return fail(file_write_failure(written.error(), "保存安全配置失败: " + written.error().text));
  }
  // Only the owner reads the verifier: it is what a password guesser would work against.
  if (::chmod(file->c_str(), 0600) != 0) {
    return fail(vault_error("保存安全配置失败: ", std::error_code(errno, std::generic_category()).message()));
  }
  return {};
}

Result<VaultStatus> get_vault_status(const KnownFolders& folders) {
  auto config = load_vault_config(folders);
  if (!config) return fail(std::move(config.error()));
  // No password is checked here. A lock without the remember flag gives false for the third value;
  // no lock, or a remembered one, gives true.
  return VaultStatus{config->is_encrypted, config->remember_credential,
                     !config->is_encrypted || config->remember_credential, config->updated_at};
}

Status setup_master_password(const KnownFolders& folders, const Clock& clock, std::string_view password,
                             bool remember) {
  if (auto s = ensure_sodium(); !s) return s;
  std::lock_guard lock(vault_write_mutex());
  // A damaged file is set aside by the reset only, which keeps it.
  if (auto current = load_vault_config(folders); !current) return fail(std::move(current.error()));
  auto config = new_lock(clock, password, remember);
  if (!config) return fail(std::move(config.error()));
  return save_vault_config(folders, *config);
}

Result<bool> verify_master_password(const KnownFolders& folders, std::string_view password,
                                    std::optional<bool> remember) {
  if (auto s = ensure_sodium(); !s) return fail(std::move(s.error()));
  auto config = load_vault_config(folders);
  if (!config) return fail(std::move(config.error()));
  // The slow key derivation runs here without the mutex, so a check does not hold up writers; the
  // mutex is taken only when the flag changes.
  auto right = check_password(*config, password);
  // Leaves early on an error, a wrong password or no lock, so the remember flag is stored only
  // after a real match.
  if (!right || !*right || !config->is_encrypted) return right;
  if (remember && *remember != config->remember_credential) {
    std::lock_guard lock(vault_write_mutex());
    // Saved only onto the lock that was checked: a change or removal since then stands.
    auto current = load_vault_config(folders);
    // Each new lock draws a random salt and nonce, so even the same password set again in the
    // meantime shows up as a different lock.
    if (current && current->is_encrypted && current->salt == config->salt &&
        current->verifier == config->verifier) {
      current->remember_credential = *remember;
      (void)save_vault_config(folders, *current);  // the answer stays true if this fails
    }
  }
  return true;
}

namespace {

// Under the write mutex: loads the record, checks the password against it (refusing a
// wrong one with `wrong_password`) and saves what `next` makes of the checked record.
template <class Next>
Status replace_checked_lock(const KnownFolders& folders, std::string_view password,
                            std::string_view wrong_password, Next&& next) {
  if (auto s = ensure_sodium(); !s) return s;
  std::lock_guard lock(vault_write_mutex());
  // Loaded under the same hold of the mutex as the save, so the record checked is the one
  // replaced.
  auto config = load_vault_config(folders);
  if (!config) return fail(std::move(config.error()));
  auto right = check_password(*config, password);
  if (!right) return fail(std::move(right.error()));
  if (!*right) return fail(AppError::permission_denied(std::string(wrong_password)));
  // A failure here, such as a new password that is too short, returns before any write and the old
  // lock stands.
  Result<VaultConfig> replacement = next(*config);
  if (!replacement) return fail(std::move(replacement.error()));
  return save_vault_config(folders, *replacement);
}

}  // namespace

Status change_master_password(const KnownFolders& folders, const Clock& clock, std::string_view old_password,
                              std::string_view new_password) {
  // The lambda may capture by reference because it is called before replace_checked_lock returns.
  return replace_checked_lock(folders, old_password, "原主密码输入错误", [&](const VaultConfig& checked) {
    return new_lock(clock, new_password, checked.remember_credential);
  });
}

Status disable_master_password(const KnownFolders& folders, const Clock& clock, std::string_view password) {
  // If the lock is already off, any password passes and the all-off record is written again with a
  // new time.
  return replace_checked_lock(folders, password, "主密码输入错误，无法解除保护",
                              [&](const VaultConfig&) { return lock_off(clock); });
}

Status reset_damaged_vault(const KnownFolders& folders, const Clock& clock, std::optional<std::string_view> password,
                           bool remember) {
  if (auto s = ensure_sodium(); !s) return s;
  std::lock_guard lock(vault_write_mutex());
  auto file = vault_file(folders);
  if (!file) return fail(std::move(file.error()));
  auto current = load_vault_file(*file);
  // A missing file loads as the all-off record, so it is refused here as well.
  if (current) return fail(AppError::invalid_argument("安全配置文件未损坏，无需重置"));
  if (!is_damaged_vault(current.error())) return fail(std::move(current.error()));
  Result<VaultConfig> replacement = password ? new_lock(clock, *password, remember) : lock_off(clock);
  if (!replacement) return fail(std::move(replacement.error()));
  if (auto aside = set_damaged_file_aside(*file, kVaultDamagedStem, ".json"); !aside) {
    return fail(file_write_failure(aside.error(), "重置主密码失败: " + aside.error().text));
  }
  return save_vault_config(folders, *replacement);
}

}  // namespace vorlane
