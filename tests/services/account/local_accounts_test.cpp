/*
 * Exercises a file-backed account store, its password hashing, and the choice between a hosted and
 * a local sign-in service. Each store test makes its own temporary directory and a store over a
 * file inside it, and signs somebody up first because later steps rely on that file. Calls return
 * either a value or an error text, so a test asserts which one it got before reading it. The
 * service-choice test touches no file: it feeds built-in and environment settings to one function
 * and compares the outcome.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/file_io.hpp"
#include "services/account/local_accounts.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

// Calling this twice with one directory gives two stores over the same file, which is how a
// restart is imitated. The nested folders are not created here.
LocalAccountStore store_in(const testing::TempDir& dir) {
  return LocalAccountStore(dir / "config" / "com.vorlane.desk" / std::string(kLocalAccountsFileName),
                           minimum_hash_limits());
}

TEST(LocalAccounts, SignUpThenSignInWithTheEmailInAnyCase) {
  testing::TempDir dir;
  auto store = store_in(dir);
  auto created = store.sign_up("  Ann.Lee@Example.COM ", "correct horse", " 安妮 ");
  ASSERT_TRUE(created) << created.error();
  // Only the outer blanks are gone. The capitals stay as typed, so the match in any case has to
  // come from the lookup, not from a rewritten address.
  EXPECT_EQ(created->email, "Ann.Lee@Example.COM");
  EXPECT_EQ(created->display_name, "安妮");
  // 32 hex digits and 4 hyphens make 36. Index 14 follows 8 + 1 + 4 + 1 characters, so it opens
  // the third group, where the version digit sits.
  EXPECT_EQ(created->id.size(), 36u);
  EXPECT_EQ(created->id[14], '4');  // a version 4 UUID

  for (const char* typed : {"Ann.Lee@Example.COM", "ann.lee@example.com", " ANN.LEE@EXAMPLE.COM"}) {
    auto user = store.sign_in(typed, "correct horse");
    ASSERT_TRUE(user) << typed << ": " << user.error();
    EXPECT_EQ(user->id, created->id);
    EXPECT_EQ(user->display_name, "安妮");
  }
  // A second store on the same file (the next start) finds the account.
  auto again = store_in(dir).sign_in("ann.lee@example.com", "correct horse");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, created->id);
}

TEST(LocalAccounts, RejectionsCarryTheServiceTexts) {
  testing::TempDir dir;
  auto store = store_in(dir);
  ASSERT_TRUE(store.sign_up("bob@example.com", "password-1", "Bob"));
  struct Case {
    const char* what;
    std::expected<LocalUser, std::string> got;
    const char* text;
  };
  // The calls run in order while this array is built, before the first check. A wrong password and
  // an unknown address share one text, so the reply does not tell which of the two failed.
  // "1234567" is one character short of the limit.
  const Case cases[] = {
      {"wrong password", store.sign_in("bob@example.com", "password-2"), "Invalid login credentials"},
      {"password in another case", store.sign_in("bob@example.com", "PASSWORD-1"), "Invalid login credentials"},
      {"unknown e-mail", store.sign_in("nobody@example.com", "password-1"), "Invalid login credentials"},
      {"taken e-mail, other case", store.sign_up("BOB@example.com", "another-pass", "B"), "User already registered"},
      {"short password", store.sign_up("carl@example.com", "1234567", "C"), "Password should be at least 8 characters"},
      {"not an e-mail", store.sign_up("carl@example", "password-1", "C"),
       "Unable to validate email address: invalid format"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error(), c.text) << c.what;
  }
  // Bob alone remains: the three refused sign-ups added no record.
  EXPECT_EQ(store.load()->size(), 1u);
}

TEST(LocalAccounts, TheFileIsPrivateAndHoldsOnlyArgon2idStrings) {
  testing::TempDir dir;
  auto store = store_in(dir);
  ASSERT_TRUE(store.sign_up("ann@example.com", "s3cret-passw0rd", "Ann"));
  ASSERT_TRUE(store.sign_up("bob@example.com", "another-secret", "Bob"));

  struct stat st{};
  ASSERT_EQ(::stat(store.file().c_str(), &st), 0);
  // The mask strips the file-type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string text = read_text_file(store.file()).value();
  EXPECT_EQ(text.find("s3cret-passw0rd"), std::string::npos);
  EXPECT_EQ(text.find("another-secret"), std::string::npos);
  const auto accounts = store.load().value();
  ASSERT_EQ(accounts.size(), 2u);
  for (const auto& a : accounts) EXPECT_TRUE(a.password_hash.starts_with("$argon2id$v=19$")) << a.password_hash;
  EXPECT_NE(accounts[0].password_hash, accounts[1].password_hash);
  EXPECT_NE(accounts[0].id, accounts[1].id);
}

TEST(LocalAccounts, ADamagedFileIsNamedAndLeftAsItWas) {
  testing::TempDir dir;
  auto store = store_in(dir);
  // This creates the folder and file first, since the stream below cannot create missing folders.
  ASSERT_TRUE(store.sign_up("ann@example.com", "password-1", "Ann"));
  const char* damaged[] = {
      "{\"format\": 1, \"accounts\": [",                                       // cut short
      "{\"format\": 2, \"accounts\": []}",                                     // a newer form
      "{\"format\": 1, \"accounts\": [{\"id\": \"x\", \"email\": \"a@b.cn\", \"displayName\": \"\", "
      "\"passwordHash\": \"plain\", \"createdAt\": \"\"}]}",                   // not a hash
  };
  for (const char* text : damaged) {
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // store reads it.
    std::ofstream(store.file(), std::ios::trunc) << text;
    for (auto result : {store.sign_up("new@example.com", "password-1", "N"), store.sign_in("ann@example.com", "password-1")}) {
      ASSERT_FALSE(result) << text;
      EXPECT_NE(result.error().find(store.file().string()), std::string::npos) << result.error();
    }
    // An unchanged text shows that the failed sign-up did not replace the damaged file with a
    // fresh one.
    EXPECT_EQ(read_text_file(store.file()).value(), text);
  }
}

TEST(LocalAccounts, ConcurrentSignUpsOfOneEmailMakeOneAccount) {
  testing::TempDir dir;
  auto store = store_in(dir);
  std::vector<std::jthread> threads;
  std::atomic<int> created = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (store.sign_up("race@example.com", "password-1", "R")) ++created;
    });
  }
  // Destroying a jthread joins it, so the count is final when read below.
  threads.clear();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(store.load()->size(), 1u);
}

TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndRefusesOtherStrings) {
  const std::string hash = hash_password("密码 with spaces", minimum_hash_limits()).value();
  EXPECT_TRUE(verify_password(hash, "密码 with spaces"));
  EXPECT_FALSE(verify_password(hash, "密码 with space"));
  EXPECT_FALSE(verify_password("", "x"));
  // A bare SHA-256 (the older remembered form) is not accepted as a hash.
  EXPECT_FALSE(verify_password("2bb1b87d13acad6621975845e70f331de99e587ba9d7a8235e210fccde5a0411", "secret"));
}

}  // namespace
}  // namespace vorlane

#include "services/account/auth_service_config.hpp"

namespace vorlane {
namespace {

TEST(AuthServiceConfig, BothSettingsHostedNoneLocalOneUnconfigured) {
  using Env = std::optional<std::string_view>;
  struct Case {
    const char* built_url;
    const char* built_key;
    // An unset variable (nullopt) leaves the built-in value in force, while a set but empty one
    // replaces it. In the last case the address becomes empty but the key stays "pk_1", and one
    // setting without the other gives "unconfigured".
    Env env_url;
    Env env_key;
    const char* mode;
    const char* url;
  };
  const Case cases[] = {
      {"", "", {}, {}, "local", ""},
      {"https://auth.example.com/", "pk_1", {}, {}, "hosted", "https://auth.example.com"},
      {"https://auth.example.com", "", {}, {}, "unconfigured", ""},
      {"", "pk_1", {}, {}, "unconfigured", ""},
      {"  ", " ", {}, {}, "local", ""},                                        // blank counts as empty
      {"", "", Env("http://127.0.0.1:9"), Env("k"), "hosted", "http://127.0.0.1:9"},  // a test points it elsewhere
      {"https://auth.example.com", "pk_1", Env(""), Env(""), "local", ""},     // set but empty: back to local
      {"https://auth.example.com", "pk_1", Env(""), {}, "unconfigured", ""},
  };
  for (const auto& c : cases) {
    const auto config = decide_auth_service(c.built_url, c.built_key, c.env_url, c.env_key);
    EXPECT_EQ(config.mode, c.mode) << c.built_url << "|" << c.built_key;
    // An absent address compares as "", so a half-configured case must not expose the address it
    // was given.
    EXPECT_EQ(config.url.value_or(""), c.url) << c.built_url;
    EXPECT_EQ(config.publishable_key.has_value(), config.mode == std::string("hosted"));
  }
}

}  // namespace
}  // namespace vorlane
