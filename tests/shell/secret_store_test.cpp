/*
 * Checks that a snapshot of secrets opens only with a key made from both a password and a secret
 * kept per installation. The first tests pin the key derivation to fixed digests. The fixture then
 * joins the steps: derive a key from the password, bind it to the installation secret and hand the
 * result to SecretStore::open. Stores are saved and opened again at the same path, so the file
 * alone carries state from one store to the next. The last test covers which paths a snapshot may
 * have.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <sodium.h>

#include "services/system/secret_store.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

std::string hex(const SecretKeyBytes& key) {
  // Two hex digits for each of the 32 bytes plus the closing zero, which sodium_bin2hex writes
  // itself, make 65.
  char out[65];
  sodium_bin2hex(out, sizeof out, key.data(), key.size());
  return out;
}

std::string read_file(const fs::path& p) {
  // A file that cannot be opened gives an empty string here, so a check that some text is absent
  // also needs proof that the file exists.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SecretStoreKey, IsSha256OfTheContextFollowedByThePassword) {
  // Ten digits, 26 small letters and two capitals: 38 bytes, the same length as the build's own
  // context.
  const std::string_view context = "0123456789abcdefghijklmnopqrstuvwxyzAB";
  struct Case {
    std::string_view password;
    const char* digest;
  };
  for (const Case& c : {
           // UTF-8 bytes directly after the context: no separator, no salt
           Case{"pässword", "a58e7df80e640d8b33854c790f374f6a2e40766fd3b63ac6cc8f99f0a293d600"},
           // the empty password is the digest of the context alone
           Case{"", "9df007f6cebcf6e3a840a3774d22c159bc3eb6221ddfc74e52f4fffab69c9d42"},
       }) {
    EXPECT_EQ(hex(derive_secret_store_key_with_context(context, c.password)), c.digest) << c.password;
  }
}

TEST(SecretStoreKey, UsesTheBuildsContextAndKeepsSurroundingSpaces) {
  EXPECT_EQ(secret_store_key_context().size(), 38u);
  EXPECT_EQ(secret_store_page_password().size(), 32u);
  // The short form is the long form with the build's context filled in.
  EXPECT_EQ(derive_secret_store_key("pw"), derive_secret_store_key_with_context(secret_store_key_context(), "pw"));
  EXPECT_EQ(derive_secret_store_key("pw"), derive_secret_store_key("pw"));
  // Spaces count as part of the password; trimming on either side would make these keys equal.
  EXPECT_NE(derive_secret_store_key("pw"), derive_secret_store_key(" pw "));
  EXPECT_NE(derive_secret_store_key("pw"), derive_secret_store_key("pw "));
}

class SecretStoreTest : public ::testing::Test {
 protected:
  // The first call for a path creates the secret and later calls read it back, so the same
  // password and path give the same key again, while another path gives a different one.
  SecretKeyBytes key_for(std::string_view password, const fs::path& installation_file) {
    auto installation = load_or_create_installation_secret(installation_file);
    EXPECT_TRUE(installation) << installation.error();
    return bind_key_to_installation(derive_secret_store_key(password), *installation);
  }

  testing::TempDir dir;
  const fs::path snapshot = dir / "com.vorlane.deskauth-credentials.hold";
  const fs::path installation = dir / "config" / "secret-store.key";
};

TEST_F(SecretStoreTest, RecordsSurviveSaveAndReopen) {
  const SecretKeyBytes key = key_for("build password", installation);
  {
    // The block ends this store before the snapshot is opened again, so the values checked later
    // come from the file.
    auto store = SecretStore::open(snapshot, key);
    ASSERT_TRUE(store) << store.error();
    EXPECT_FALSE(store->load_client("auth"));  // a new snapshot has no clients
    store->create_client("auth");
    // The last two bytes show that values are binary: 0 would end a C string, and 255 never occurs
    // in UTF-8.
    ASSERT_TRUE(store->insert("auth", "login-preferences", {'{', '"', 'u', '"', '}', 0, 255}));
    ASSERT_TRUE(store->save());
  }
  const std::string on_disk = read_file(snapshot);
  EXPECT_EQ(on_disk.find("login-preferences"), std::string::npos);  // nothing readable in the file
  EXPECT_EQ(on_disk.find("auth"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(snapshot.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The key is worked out afresh instead of reusing the one above, so the installation secret is
  // read back from its file too.
  auto reopened = SecretStore::open(snapshot, key_for("build password", installation));
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE(reopened->load_client("auth"));
  auto value = reopened->get("auth", "login-preferences");
  // The result has two layers: the outer one fails for an unknown client, the inner one is empty
  // when the client exists but has no such record.
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, (std::vector<std::uint8_t>{'{', '"', 'u', '"', '}', 0, 255}));
  auto missing = reopened->get("auth", "webdav-credentials");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(reopened->get("other", "x"));  // a client that does not exist
  EXPECT_FALSE(reopened->insert("other", "x", {1}));
}

TEST_F(SecretStoreTest, WrongPasswordOtherInstallationAndDamageAreRefused) {
  {
    auto store = SecretStore::open(snapshot, key_for("right", installation));
    ASSERT_TRUE(store);
    store->create_client("auth");
    // Without a saved file, open would start an empty store, as in the test above, and there would
    // be nothing to refuse.
    ASSERT_TRUE(store->save());
  }
  // All the causes share one text, so the caller cannot tell from it which one applies.
  const std::string refusal = "the snapshot cannot be opened: wrong password or damaged file";
  auto wrong = SecretStore::open(snapshot, key_for("wrong", installation));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), refusal);

  // The program's own password without this installation's secret does not open it.
  auto elsewhere = SecretStore::open(snapshot, key_for("right", dir / "other-machine" / "secret-store.key"));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), refusal);
  EXPECT_FALSE(SecretStore::open(snapshot, derive_secret_store_key("right")));

  std::string bytes = read_file(snapshot);
  // Flips one bit near the end and keeps the length, so only a check of the content can notice it.
  bytes[bytes.size() - 3] ^= 0x01;
  std::ofstream(snapshot, std::ios::binary | std::ios::trunc) << bytes;
  // Password and installation are those the snapshot was written with, which leaves the flipped
  // bit as the only reason to refuse.
  auto damaged = SecretStore::open(snapshot, key_for("right", installation));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), refusal);
}

TEST_F(SecretStoreTest, InstallationSecretIsPrivateStableAndNeverReplaced) {
  auto first = load_or_create_installation_secret(installation);
  ASSERT_TRUE(first) << first.error();
  struct stat st{};
  ASSERT_EQ(::stat(installation.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto second = load_or_create_installation_secret(installation);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);

  ::chmod(installation.c_str(), 0644);
  EXPECT_FALSE(load_or_create_installation_secret(installation));  // readable by others
  ::chmod(installation.c_str(), 0600);
  // Truncating keeps the file's mode, so the 0600 just restored still holds and only the five-byte
  // content can cause the refusal.
  std::ofstream(installation, std::ios::binary | std::ios::trunc) << "short";
  EXPECT_FALSE(load_or_create_installation_secret(installation));  // damaged, kept for the user to see
  EXPECT_EQ(read_file(installation), "short");
}

TEST(SecretStoreSnapshotPath, OnlyInOrBesideTheAppDataFolder) {
  const fs::path app = "/home/u/.local/share/com.vorlane.desk";
  struct Case {
    const char* path;
    bool allowed;
  };
  // Paths are judged as written: the "./vault.hold" entry names the same file as an allowed one
  // and is still refused, as are relative paths, deeper folders and the app folder itself.
  for (const Case& c : {
           // This is the app folder's path with more text added and no slash between, so the file
           // lies beside the folder, not in it.
           Case{"/home/u/.local/share/com.vorlane.deskauth-credentials.hold", true},  // the page's own name
           Case{"/home/u/.local/share/com.vorlane.desk/vault.hold", true},
           Case{"/home/u/.local/share/other.hold", false},
           Case{"/home/u/.local/share/com.vorlane.desk/sub/vault.hold", false},
           Case{"/home/u/.local/share/com.vorlane.desk/../../.bashrc", false},
           Case{"/home/u/.local/share/com.vorlane.desk/./vault.hold", false},
           Case{"/etc/passwd", false},
           Case{"com.vorlane.desk/vault.hold", false},
           Case{"/home/u/.local/share/com.vorlane.desk", false},
       }) {
    EXPECT_EQ(is_allowed_snapshot_path(c.path, app), c.allowed) << c.path;
  }
}

}  // namespace
}  // namespace vorlane
