// The encrypted secret store behind the page's remembered credentials: one snapshot file
// holds named clients, each a map of record keys to bytes.
//
// Snapshot file: "VLSS" | format 1 | 24-byte nonce | XChaCha20-Poly1305 of the JSON
// {"clients": {"<client>": {"<key>": "<base64>"}}} with the first five bytes as
// associated data. A wrong key and a damaged file are the same failure: the
// authentication tag does not verify.
//
// The key. The store is opened with a password, turned into 32 bytes by
// derive_secret_store_key. The page's password is a setting of the build, the same in
// every copy of the program, so on its own it would let anyone holding the program
// read every user's snapshot. The key is therefore bound to this installation: a
// random 32-byte secret, created once in the local application-data folder with mode
// 0600, is mixed into it (bind_key_to_installation). A snapshot copied to another
// machine, or read with only what the program contains, does not open.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

using SecretKeyBytes = std::array<std::uint8_t, 32>;

// SHA-256 over the build's 38-character context text followed by the password's bytes
// (no separator, no salt, no stretching).
SecretKeyBytes derive_secret_store_key(std::string_view password);
// The same with an explicit context text, for checking the construction itself.
SecretKeyBytes derive_secret_store_key_with_context(std::string_view context, std::string_view password);
// The build's context text (38 ASCII characters).
std::string_view secret_store_key_context();
// The password the app's pages open their snapshot with (a setting of the build).
std::string_view secret_store_page_password();

inline constexpr std::string_view kInstallationSecretFileName = "secret-store.key";

// Reads the installation secret, creating it (mode 0600) when it does not exist yet.
// A file of the wrong size, or one that others can read, is refused rather than
// replaced: replacing it would lock the user out of their snapshot for good.
std::expected<SecretKeyBytes, std::string> load_or_create_installation_secret(const std::filesystem::path& file);

// Keyed BLAKE2b of the derived key under the installation secret.
SecretKeyBytes bind_key_to_installation(const SecretKeyBytes& derived, const SecretKeyBytes& installation);

class SecretStore {
 public:
  // Opens the snapshot at `file` with `key`, or an empty store when the file does not
  // exist (it is written by the first save()).
  static std::expected<SecretStore, std::string> open(std::filesystem::path file, const SecretKeyBytes& key);

  SecretStore(SecretStore&&) noexcept = default;
  SecretStore& operator=(SecretStore&&) noexcept = default;
  ~SecretStore();

  const std::filesystem::path& file() const { return file_; }

  bool has_client(std::string_view client) const;
  // Fails when the client does not exist.
  std::expected<void, std::string> load_client(std::string_view client) const;
  // Creating an existing client keeps its records.
  void create_client(std::string_view client);
  std::expected<std::optional<std::vector<std::uint8_t>>, std::string> get(std::string_view client,
                                                                           std::string_view key) const;
  // In memory only, until save().
  std::expected<void, std::string> insert(std::string_view client, std::string_view key,
                                          std::vector<std::uint8_t> value);
  // Writes the snapshot (mode 0600) through a temporary file and a rename.
  std::expected<void, std::string> save() const;

 private:
  SecretStore() = default;
  std::filesystem::path file_;
  SecretKeyBytes key_{};
  std::map<std::string, std::map<std::string, std::vector<std::uint8_t>, std::less<>>, std::less<>> clients_;
};

// Whether the page may keep a snapshot at `path`: an absolute path without "." or ".."
// parts that lies in the application-data folder, or directly beside it with a name
// that begins with the folder's own name (the page names its snapshot by appending to
// the folder's path text).
bool is_allowed_snapshot_path(const std::filesystem::path& path, const std::filesystem::path& app_data_dir);

}  // namespace vorlane
