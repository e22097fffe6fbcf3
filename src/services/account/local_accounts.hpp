// Accounts kept on this computer only: the default way into the app, so that a new user
// gets in on a machine that cannot reach (or has no) hosted account service.
//
// One file, "local_accounts.json" in the app local folder, mode 0600:
//
//   {"format": 1, "accounts": [{"id": "<uuid v4>", "email": "Ann@Example.com",
//     "displayName": "Ann", "passwordHash": "$argon2id$v=19$m=...", "createdAt": "..."}]}
//
// The e-mail is kept as typed (trimmed) and compared without letter case (ASCII); the
// password is kept only as a libsodium Argon2id string, never as text. A file that
// cannot be read as this form is named in the error and never overwritten: replacing it
// would silently delete every account it holds.
//
// The rejections are the texts a hosted account service gives for the same cases, so the
// sign-in screen classifies both alike: "Invalid login credentials" (unknown e-mail or
// wrong password, not told apart) and "User already registered".
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"

namespace vorlane {

inline constexpr std::string_view kLocalAccountsFileName = "local_accounts.json";
inline constexpr std::string_view kInvalidCredentialsText = "Invalid login credentials";
inline constexpr std::string_view kAlreadyRegisteredText = "User already registered";
inline constexpr std::size_t kMinPasswordLength = 8;

// Argon2id cost of one password string. The default is libsodium's "interactive" pair
// (2 passes, 64 MiB): a fraction of a second per sign-in, and a copied file costs an
// attacker the same per guess. Tests use the minimum to stay fast.
struct PasswordHashLimits {
  unsigned long long ops;
  std::size_t mem;
};
PasswordHashLimits interactive_hash_limits();
PasswordHashLimits minimum_hash_limits();

// A "$argon2id$..." string with a fresh random salt.
std::expected<std::string, std::string> hash_password(std::string_view password, PasswordHashLimits limits);
// False for a wrong password and for anything that is not such a string.
bool verify_password(std::string_view hash, std::string_view password);

struct LocalAccount {
  std::string id;
  std::string email;
  std::string display_name;
  std::string password_hash;
  std::string created_at;  // ISO 8601, UTC
};
template <>
inline constexpr auto kRecord<LocalAccount> =
    record<LocalAccount>("LocalAccount", field("id", &LocalAccount::id), field("email", &LocalAccount::email),
                         field("displayName", &LocalAccount::display_name),
                         field("passwordHash", &LocalAccount::password_hash),
                         field("createdAt", &LocalAccount::created_at));

struct LocalAccountsFile {
  int format = 1;
  std::vector<LocalAccount> accounts;
};
template <>
inline constexpr auto kRecord<LocalAccountsFile> =
    record<LocalAccountsFile>("LocalAccountsFile", field("format", &LocalAccountsFile::format),
                              field("accounts", &LocalAccountsFile::accounts));

// What a sign-up or sign-in hands back: never the hash.
struct LocalUser {
  std::string id;
  std::string email;
  std::string display_name;
  std::string created_at;
};
template <>
inline constexpr auto kRecord<LocalUser> =
    record<LocalUser>("LocalUser", field("id", &LocalUser::id), field("email", &LocalUser::email),
                      field("displayName", &LocalUser::display_name), field("createdAt", &LocalUser::created_at));

// The trimmed local@domain.tld form the sign-in screen also asks for.
bool is_plausible_email(std::string_view trimmed_email);

// A random (version 4) UUID in its 36-character text form.
std::string random_uuid();

// Thread-safe; every call reads the file afresh, so two stores on one file (the window
// and a test, say) see each other's sign-ups.
class LocalAccountStore {
 public:
  explicit LocalAccountStore(std::filesystem::path file, PasswordHashLimits limits = interactive_hash_limits());

  const std::filesystem::path& file() const { return file_; }

  // Creates the account and returns its user; the folder is created when missing.
  std::expected<LocalUser, std::string> sign_up(std::string_view email, std::string_view password,
                                                std::string_view display_name);
  std::expected<LocalUser, std::string> sign_in(std::string_view email, std::string_view password);

  // The accounts as stored (missing file: none).
  std::expected<std::vector<LocalAccount>, std::string> load() const;

 private:
  std::filesystem::path file_;
  PasswordHashLimits limits_;
  mutable std::mutex mutex_;
};

}  // namespace vorlane
