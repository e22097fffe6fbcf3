/*
 * Keeps byte records grouped by client in memory and stores them as one encrypted snapshot file.
 * The key for it can be made by hashing a context and a password, then mixing in a random secret
 * kept in a private file of the installation. SecretStore::open decrypts the snapshot into
 * clients_, get and insert work on that map alone, and changes reach the disk only when save
 * writes the whole map again. A client must exist, from the snapshot or create_client, before its
 * records can be read or inserted.
 */
#include "services/system/secret_store.hpp"

#include <cerrno>
#include <cstring>

#include <sodium.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "services/system/data_dir.hpp"
#include "core/json_text.hpp"
#include "services/system/secret_store_settings.hpp"

namespace vorlane {
namespace fs = std::filesystem;

namespace {

// These bytes start each snapshot and are also authenticated as additional data, so changing one
// makes existing snapshots unreadable.
constexpr unsigned char kMagic[5] = {'V', 'L', 'S', 'S', 1};
// A snapshot holds a few credentials; anything far larger is not one of ours.
constexpr std::size_t kSnapshotMaxBytes = 16 * 1024 * 1024;
// Part of the hashed input of bind_key_to_installation: another text gives other keys, and
// snapshots sealed under the old ones no longer open.
constexpr std::string_view kBindingContext = "vorlane secret store installation binding v1";

static_assert(sizeof(VORLANE_SECRET_STORE_KEY_CONTEXT) - 1 == 38, "the key context text must be 38 characters");

// sodium_init returns 1 when the library is already running and -1 on failure, so repeated calls
// count as success.
bool ensure_sodium() { return sodium_init() >= 0; }

std::string to_base64(const std::vector<std::uint8_t>& bytes) {
  // The encoded length includes a closing null: 5 bytes need 8 characters plus 1, so 9 are
  // reserved and the resize below leaves 8.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::vector<std::uint8_t>> from_base64(const std::string& text) {
  // Four characters decode to at most three bytes, so a buffer as long as the text is large
  // enough. With no end pointer passed, trailing characters that are not base64 make the decoding
  // fail.
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace

std::string_view secret_store_key_context() { return VORLANE_SECRET_STORE_KEY_CONTEXT; }
std::string_view secret_store_page_password() { return VORLANE_SECRET_STORE_PAGE_PASSWORD; }

// SHA-256 runs over the context and then the password as one message, so both texts and their
// order decide the key. The hash state has taken in the password and is wiped before returning.
SecretKeyBytes derive_secret_store_key_with_context(std::string_view context, std::string_view password) {
  ensure_sodium();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(context.data()), context.size());
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  SecretKeyBytes key;
  crypto_hash_sha256_final(&state, key.data());
  sodium_memzero(&state, sizeof state);
  return key;
}

SecretKeyBytes derive_secret_store_key(std::string_view password) {
  return derive_secret_store_key_with_context(secret_store_key_context(), password);
}

// A keyed BLAKE2b hash: the installation secret is the key, the binding context and the derived
// key are the message. The same password therefore gives different keys under different
// installation secrets. The length 32 given to init must match key.size() in the final call.
SecretKeyBytes bind_key_to_installation(const SecretKeyBytes& derived, const SecretKeyBytes& installation) {
  ensure_sodium();
  crypto_generichash_state state;
  crypto_generichash_init(&state, installation.data(), installation.size(), 32);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kBindingContext.data()),
                            kBindingContext.size());
  crypto_generichash_update(&state, derived.data(), derived.size());
  SecretKeyBytes key;
  crypto_generichash_final(&state, key.data(), key.size());
  sodium_memzero(&state, sizeof state);
  return key;
}

// Returns the 32-byte secret held in the file, creating it on first use. An existing file with the
// wrong owner, mode or size is an error and is not replaced, because a new secret would change the
// bound keys and leave snapshots sealed under them unopenable.
std::expected<SecretKeyBytes, std::string> load_or_create_installation_secret(const fs::path& file) {
  if (!ensure_sodium()) return std::unexpected("the cryptography library cannot start");
  std::error_code ec;
  create_private_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", file.parent_path().string(), ec.message()));

  // Created whole under a name of its own and linked into place, so two first starts at
  // once agree on one secret and nobody ever reads a half-written file.
  if (::access(file.c_str(), F_OK) != 0) {
    SecretKeyBytes fresh;
    randombytes_buf(fresh.data(), fresh.size());
    auto created = create_file_once(
        file, std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()), kPrivateFileMode);
    // The fresh bytes are not returned; the secret is read back below, so the caller gets what the
    // file really holds.
    sodium_memzero(fresh.data(), fresh.size());
    if (!created) return std::unexpected(fmt::format("cannot create {}: {}", file.string(), created.error()));
  }

  auto data = read_regular_file(file, 4096);
  if (!data) {
    if (data.error().error_number == EINVAL || data.error().error_number == EISDIR) {
      return std::unexpected(fmt::format("{} must be a file of this user with mode 0600", file.string()));
    }
    return std::unexpected(fmt::format("cannot read {}: {}", file.string(), data.error().text));
  }
  std::string& bytes = data->bytes;
  // The mask covers the group and other bits: 0600 gives 0 and passes, 0640 gives 040 and is
  // refused. The bytes are wiped on the error paths too, since they may be the real secret.
  if (data->owner != ::getuid() || (data->mode & 077) != 0) {
    sodium_memzero(bytes.data(), bytes.size());
    return std::unexpected(fmt::format("{} must be a file of this user with mode 0600", file.string()));
  }
  // The exact size is checked before memcpy, which would read past the end of a shorter buffer.
  if (bytes.size() != 32) {
    sodium_memzero(bytes.data(), bytes.size());
    return std::unexpected(fmt::format("{} is damaged", file.string()));
  }
  SecretKeyBytes secret;
  std::memcpy(secret.data(), bytes.data(), secret.size());
  sodium_memzero(bytes.data(), bytes.size());
  return secret;
}

// sodium_memzero is used because the compiler may drop a plain memset on an object about to
// disappear.
SecretStore::~SecretStore() { sodium_memzero(key_.data(), key_.size()); }

std::expected<SecretStore, std::string> SecretStore::open(fs::path file, const SecretKeyBytes& key) {
  if (!ensure_sodium()) return std::unexpected("the cryptography library cannot start");
  SecretStore store;
  store.file_ = std::move(file);
  store.key_ = key;

  auto content = read_regular_file(store.file_, kSnapshotMaxBytes);
  if (!content) {
    // A missing file is a first run: the empty store already has its path and key, so save can
    // create the snapshot. Other read failures are errors, so an unreadable snapshot is not taken
    // for an empty one and then overwritten.
    if (content.error().not_found()) return store;
    return std::unexpected(fmt::format("cannot read the snapshot {}: {}", store.file_.string(), content.error().text));
  }
  std::string* data = &content->bytes;

  const std::size_t header = sizeof kMagic + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data->data());
  // The header is 5 + 24 = 29 bytes and the tag 16, so anything under 45 bytes is refused; without
  // this the size subtraction below would wrap around.
  if (data->size() < header + crypto_aead_xchacha20poly1305_ietf_ABYTES ||
      std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    return std::unexpected("the snapshot is not a secret store snapshot of this program");
  }
  std::string plain(data->size() - header - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long plain_len = 0;
  // The nonce follows the magic and the ciphertext starts after the header. A wrong key and a
  // changed byte both fail the same tag check, which is why the message names both.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr,
                                                 bytes + header, data->size() - header, kMagic, sizeof kMagic,
                                                 bytes + sizeof kMagic, store.key_.data()) != 0) {
    return std::unexpected("the snapshot cannot be opened: wrong password or damaged file");
  }
  plain.resize(plain_len);
  auto parsed = parse_json(plain);
  // Wiped straight after parsing, ahead of the checks, so the error returns below leave no plain
  // text in this buffer.
  sodium_memzero(plain.data(), plain.size());
  if (!parsed || !parsed->is_object() || !parsed->contains("clients") || !(*parsed)["clients"].is_object()) {
    return std::unexpected("the snapshot's content is damaged");
  }
  for (const auto& [client, records] : (*parsed)["clients"].items()) {
    if (!records.is_object()) return std::unexpected("the snapshot's content is damaged");
    // Indexing creates the entry even when the client has no records, so an empty client survives
    // a save and reopen. One malformed record fails the whole open, so a caller never gets a
    // partly filled store.
    auto& target = store.clients_[client];
    for (const auto& [key_name, value] : records.items()) {
      if (!value.is_string()) return std::unexpected("the snapshot's content is damaged");
      auto decoded = from_base64(value.get<std::string>());
      if (!decoded) return std::unexpected("the snapshot's content is damaged");
      target[key_name] = std::move(*decoded);
    }
  }
  return store;
}

bool SecretStore::has_client(std::string_view client) const { return clients_.find(client) != clients_.end(); }

// Only checks that the client exists; open has already read the records of every client.
std::expected<void, std::string> SecretStore::load_client(std::string_view client) const {
  if (!has_client(client)) return std::unexpected(fmt::format("the secret store has no client {}", client));
  return {};
}

// An existing client keeps its records, so calling this again is harmless.
void SecretStore::create_client(std::string_view client) {
  if (!has_client(client)) clients_.emplace(std::string(client), std::map<std::string, std::vector<std::uint8_t>, std::less<>>{});
}

// An unknown client is an error, while a missing key in a known client is a success holding an
// empty optional. A found value is returned as a copy.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> SecretStore::get(std::string_view client,
                                                                                      std::string_view key) const {
  const auto c = clients_.find(client);
  if (c == clients_.end()) return std::unexpected(fmt::format("the secret store has no client {}", client));
  const auto r = c->second.find(key);
  if (r == c->second.end()) return std::optional<std::vector<std::uint8_t>>{};
  return std::optional<std::vector<std::uint8_t>>{r->second};
}

// Replaces the value when the key already exists. The change stays in memory until save.
std::expected<void, std::string> SecretStore::insert(std::string_view client, std::string_view key,
                                                     std::vector<std::uint8_t> value) {
  const auto c = clients_.find(client);
  if (c == clients_.end()) return std::unexpected(fmt::format("the secret store has no client {}", client));
  c->second.insert_or_assign(std::string(key), std::move(value));
  return {};
}

// Writes all clients as JSON with base64 values, then seals the text into one buffer laid out the
// way open expects it.
std::expected<void, std::string> SecretStore::save() const {
  JsonOut out;
  out.begin_object();
  out.key("clients");
  out.begin_object();
  for (const auto& [client, records] : clients_) {
    out.key(client);
    out.begin_object();
    for (const auto& [k, v] : records) {
      out.key(k);
      out.string(to_base64(v));
    }
    out.end_object();
  }
  out.end_object();
  out.end_object();
  std::string plain = out.take();

  std::string blob(sizeof kMagic + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() +
                       crypto_aead_xchacha20poly1305_ietf_ABYTES,
                   '\0');
  auto* b = reinterpret_cast<unsigned char*>(blob.data());
  std::memcpy(b, kMagic, sizeof kMagic);
  // A new random nonce for each save, because the key stays the same and a nonce must not repeat
  // under one key; 24 bytes are long enough to pick at random.
  randombytes_buf(b + sizeof kMagic, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long cipher_len = 0;
  // Encrypts directly into the buffer behind the header. For 100 bytes of JSON the buffer is 5 +
  // 24 + 100 + 16 = 145 bytes, and the ciphertext with its tag fills the last 116.
  crypto_aead_xchacha20poly1305_ietf_encrypt(b + sizeof kMagic + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
                                             &cipher_len, reinterpret_cast<const unsigned char*>(plain.data()),
                                             plain.size(), kMagic, sizeof kMagic, nullptr, b + sizeof kMagic,
                                             key_.data());
  sodium_memzero(plain.data(), plain.size());

  if (auto written = write_file_replacing(file_, blob, kPrivateFileMode); !written) {
    return std::unexpected(fmt::format("cannot write the snapshot {}: {}", file_.string(), written.error()));
  }
  return {};
}

// Accepts a file directly in the data folder, or one beside it whose name extends the folder's
// name. With /home/u/app as the folder, /home/u/app/x.bin and /home/u/app.bin pass, while
// /home/u/app itself and /home/u/app/sub/x.bin do not.
bool is_allowed_snapshot_path(const fs::path& path, const fs::path& app_data_dir) {
  if (!path.is_absolute() || !path.has_filename()) return false;
  // Dotted parts are refused before normalising, which would fold them away and hide them from
  // this check.
  for (const auto& part : path) {
    if (part == "." || part == "..") return false;
  }
  const fs::path dir = app_data_dir.lexically_normal();
  const fs::path p = path.lexically_normal();
  if (p.parent_path() == dir) return true;
  const std::string folder_name = dir.filename().string();
  const std::string name = p.filename().string();
  return p.parent_path() == dir.parent_path() && name.size() > folder_name.size() && name.starts_with(folder_name);
}

}  // namespace vorlane
