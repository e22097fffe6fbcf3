// The master-password vault: the lock of the window, one per installation, kept as
// "security_vault.json" in the default user's folder whichever user is signed in.
//
// The file holds a random 16-byte salt and a verifier: a fixed 35-byte check text sealed
// with AES-256-GCM (12-byte nonce, no associated data, 16-byte tag) under the 32-byte key
// that Argon2id (version 19, 19456 KiB, 2 passes, 1 lane) derives from the trimmed
// password and the salt. It encrypts no data.
//
// Saves replace the file through a synced temporary and a rename (mode 0600), so a crash
// or a full disk leaves the old or the new lock, never a torn file. Vault writes never
// cross: setup, change and removal hold one mutex over their read, check and write; a
// verification that stores its remember flag takes it, reads the file again and saves
// only when the salt and verifier are still those it checked.
//
// Every failure raised here is InvalidArgument with the texts below; a failure of the
// user folder passes through unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "services/system/data_dir.hpp"

namespace vorlane {

inline constexpr std::string_view kVaultFileName = "security_vault.json";

// A vault file that is there but holds no vault record (not UTF-8 JSON of the record's
// shape, empty, too deep, too large, a link to nothing). It is never read as "no lock":
// every vault command fails with this text until reset_damaged_vault sets it aside.
inline constexpr std::string_view kVaultDamagedMessage = "安全配置文件已损坏";
// Where reset_damaged_vault keeps a damaged file: "security_vault.damaged-<n>.json".
inline constexpr std::string_view kVaultDamagedStem = "security_vault";

struct VaultConfig {
  bool is_encrypted = false;
  std::optional<std::string> salt;      // standard Base64 of 16 bytes
  std::optional<std::string> verifier;  // standard Base64 of nonce, ciphertext and tag
  bool remember_credential = false;
  std::optional<std::string> updated_at;  // machine's local time, "%Y-%m-%d %H:%M:%S"

  bool operator==(const VaultConfig&) const = default;
};

// Missing keys take the all-off values.
template <>
inline constexpr auto kRecord<VaultConfig> = record_with_defaults<VaultConfig>(
    "VaultConfig", field("isEncrypted", &VaultConfig::is_encrypted), field("salt", &VaultConfig::salt),
    field("verifier", &VaultConfig::verifier), field("rememberCredential", &VaultConfig::remember_credential),
    field("updatedAt", &VaultConfig::updated_at));

struct VaultStatus {
  bool is_encrypted = false;
  bool remember_credential = false;
  bool is_unlocked = true;  // no lock, or a remembered one
  std::optional<std::string> updated_at;
};

template <>
inline constexpr auto kRecord<VaultStatus> = record<VaultStatus>(
    "VaultStatus", field("isEncrypted", &VaultStatus::is_encrypted),
    field("rememberCredential", &VaultStatus::remember_credential),
    field("isUnlocked", &VaultStatus::is_unlocked), field("updatedAt", &VaultStatus::updated_at));

// Argon2id of the password bytes as given (callers trim) with the salt bytes; a salt under
// 8 bytes is refused. "密钥派生失败: {}".
Result<std::vector<std::uint8_t>> derive_vault_key(std::string_view password,
                                                   std::span<const std::uint8_t> salt);

// Missing file: all-off. A file that does not parse (broken JSON, a wrong type, a repeated
// key, a NUL): kVaultDamagedMessage. "读取安全配置失败: {}" when it exists but cannot be
// read.
Result<VaultConfig> load_vault_config(const KnownFolders& folders);
// "创建安全配置目录失败: {}", "序列化安全配置失败: {}", "保存安全配置失败: {}".
Status save_vault_config(const KnownFolders& folders, const VaultConfig& config);

Result<VaultStatus> get_vault_status(const KnownFolders& folders);
// Turns the lock on with a new salt and verifier, replacing any lock (not a damaged file).
// "主密码长度至少为 6 个字符" for under 6 characters after trimming.
Status setup_master_password(const KnownFolders& folders, const Clock& clock, std::string_view password,
                             bool remember);
// True for the right password, and for any password while the lock is off. A wrong
// password, a key the derivation refuses or a damaged verifier answers false.
Result<bool> verify_master_password(const KnownFolders& folders, std::string_view password,
                                    std::optional<bool> remember);
// "原主密码输入错误" for a wrong old password; the stored remember flag is kept.
Status change_master_password(const KnownFolders& folders, const Clock& clock, std::string_view old_password,
                              std::string_view new_password);
// "主密码输入错误，无法解除保护" for a wrong password; else the all-off record with the time.
Status disable_master_password(const KnownFolders& folders, const Clock& clock, std::string_view password);

// The one way on from a damaged vault file: sets the file aside (renamed, never deleted)
// and turns the lock on with `password` (the length rule of setup) or, without one,
// writes the all-off record with the time. Refused with "安全配置文件未损坏，无需重置"
// when the file is not damaged, so that it never lifts a lock that can be checked; a
// password too short is refused before anything is moved. "重置主密码失败: {}" when the
// file cannot be moved.
Status reset_damaged_vault(const KnownFolders& folders, const Clock& clock, std::optional<std::string_view> password,
                           bool remember);

}  // namespace vorlane
