/*
 * Checks the master-password lock from two sides. Most tests send JSON arguments to a command,
 * compare the exact reply, and then read or overwrite the vault file to see what was stored. The
 * last three call the vault functions directly on the same folders, to compare a derived key with
 * libsodium, race two saves, and kill or starve a saving child process. Clock and zone are under
 * the tests' control, so stamps can be compared as literal text. In the longer tests each step
 * builds on the file the previous one left, so their order matters.
 */
#include "services/vault/vault.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "core/file_io.hpp"
#include "services/ledger/ledger_test_support.hpp"
#include "support/scoped_zone.hpp"

namespace vorlane {
namespace {

class VaultTest : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    LedgerAppTest::SetUp();
    ASSERT_GE(sodium_init(), 0);
  }
  std::filesystem::path file() const { return roaming() / "users" / "default" / "security_vault.json"; }
  std::string file_text() const {
    auto text = read_text_file(file());
    return text ? *text : "<none>";
  }
  // Makes the parent directories itself, because a test may plant a file before any command has
  // run.
  void write_file(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_TRUE(write_text_file_replacing(file(), text));
  }
  // remember is JSON text, so "true" and "false" become booleans. A null pointer leaves the key
  // out altogether, which asks for a check without touching the stored flag.
  Reply verify(const std::string& password, const char* remember = nullptr) {
    Json args{{"password", password}};
    if (remember != nullptr) args["remember"] = Json::parse(remember);
    return call("verify_master_password", args.dump());
  }
  Reply setup(const std::string& password, bool remember) {
    return call("setup_master_password", Json{{"password", password}, {"remember", remember}}.dump());
  }
  const KnownFolders& folders() const { return state->known_folders(); }

  // POSIX zone strings count hours west of Greenwich as positive, hence +05 for UTC-5. The
  // expected 21:00 on 7 June is 02:00 UTC on 8 June, and at UTC+8 it would read 10:00 on 8 June.
  testing::ScopedZone zone{"VLT+05"};  // UTC-5: a stamp at UTC+8 would show
};

// Builds the whole error body as text. The message goes in unescaped, so it must hold nothing that
// JSON would escape, such as a quote or a backslash.
std::string denied(const std::string& message) {
  return R"({"code":"PERMISSION_DENIED","detail":"权限不足: )" + message + R"(","message":"权限不足"})";
}

std::string refused(const std::string& message) {
  return R"({"code":"INVALID_ARGUMENT","detail":"参数错误: )" + message + R"(","message":"参数错误"})";
}

const Reply kTrue{true, "true"};
// A wrong password is a successful call whose value is false; ok is false only when the command
// itself fails.
const Reply kFalse{true, "false"};
const Reply kNull{true, "null"};

TEST_F(VaultTest, WithoutAFileTheLockIsOffAndAnyPasswordPasses) {
  EXPECT_EQ(
      call("get_vault_status", "{}"),
      (Reply{true,
             R"({"isEncrypted":false,"rememberCredential":false,"isUnlocked":true,"updatedAt":null})"}));
  // Asks to remember, yet must not create a file just to hold the flag.
  EXPECT_EQ(verify("whatever", "true"), kTrue);
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Removing a lock that is not there writes the all-off record, stamped in local time.
  EXPECT_EQ(call("disable_master_password", R"({"password":"x"})"), kNull);
  EXPECT_EQ(file_text(),
            "{\n  \"isEncrypted\": false,\n  \"salt\": null,\n  \"verifier\": null,\n"
            "  \"rememberCredential\": false,\n  \"updatedAt\": \"2024-06-07 21:00:00\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries. What remains must be read and
  // write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VaultTest, SetupVerifyChangeAndRemove) {
  const std::string too_short = refused("主密码长度至少为 6 个字符");
  // Seven characters as typed but five once the spaces are trimmed, so the length is measured
  // after trimming.
  EXPECT_EQ(setup(" 12345 ", false), (Reply{false, too_short}));
  EXPECT_EQ(setup("一二三四五", false), (Reply{false, too_short}));  // 15 bytes, 5 characters
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(setup("一二三四五六", false), kNull);
  // The leading bytes are U+3000, the ideographic space, so trimming must know more than ASCII
  // blanks. This setup also replaces the lock made just above: from here on secret1 is the
  // password that passes.
  EXPECT_EQ(setup("\xE3\x80\x80secret1 ", false), kNull);
  Json on = Json::parse(file_text());
  // Base64 writes four characters for every three bytes, so 24 characters hold at most 18 bytes
  // and 84 at most 63.
  EXPECT_EQ(on["salt"].get<std::string>().size(), 24u);
  EXPECT_EQ(on["verifier"].get<std::string>().size(), 84u);
  EXPECT_EQ(call("get_vault_status", "{}"),
            (Reply{true, R"({"isEncrypted":true,"rememberCredential":false,"isUnlocked":false,)"
                         R"("updatedAt":"2024-06-07 21:00:00"})"}));

  // Spaces around it are the same password; a wrong one with remember changes nothing.
  const std::string before = file_text();
  EXPECT_EQ(verify("secret1"), kTrue);
  EXPECT_EQ(verify("secret2", "true"), kFalse);
  EXPECT_EQ(verify("secret1", "false"), kTrue);  // equal to the stored flag: no write
  EXPECT_EQ(file_text(), before);

  // Moves the clock so that a new stamp would show. Saving the remember flag must keep 21:00,
  // while the password change further down must write 22:00.
  clock.set(clock.now_utc() + std::chrono::hours(1));
  EXPECT_EQ(verify("  secret1", "true"), kTrue);
  EXPECT_EQ(call("get_vault_status", "{}"),
            (Reply{true, R"({"isEncrypted":true,"rememberCredential":true,"isUnlocked":true,)"
                         R"("updatedAt":"2024-06-07 21:00:00"})"}));

  // Each refused change has a single fault, first the old password and then the length of the new
  // one, so the reply shows which check spoke.
  EXPECT_EQ(call("change_master_password", R"({"oldPassword":"nope","newPassword":"newsecret"})"),
            (Reply{false, denied("原主密码输入错误")}));
  EXPECT_EQ(call("change_master_password", R"({"oldPassword":"secret1","newPassword":"short"})"),
            (Reply{false, too_short}));
  EXPECT_EQ(call("change_master_password", R"({"oldPassword":"secret1","newPassword":"newsecret"})"), kNull);
  EXPECT_EQ(verify("secret1"), kFalse);
  EXPECT_EQ(verify("newsecret"), kTrue);
  EXPECT_EQ(Json::parse(call("get_vault_status", "{}").json)["rememberCredential"], true);  // kept
  EXPECT_EQ(Json::parse(file_text())["updatedAt"], "2024-06-07 22:00:00");

  // The password replaced above must no longer lift the lock.
  EXPECT_EQ(call("disable_master_password", R"({"password":"secret1"})"),
            (Reply{false, denied("主密码输入错误，无法解除保护")}));
  EXPECT_EQ(call("disable_master_password", R"({"password":"newsecret"})"), kNull);
  EXPECT_EQ(Json::parse(call("get_vault_status", "{}").json)["isUnlocked"], true);
}

// The second setup runs over an existing lock, so this also shows that the stored salt is not
// carried over to the new one.
TEST_F(VaultTest, TwoSetupsWithOnePasswordDrawNewSaltAndNonce) {
  ASSERT_EQ(setup("same-password", false), kNull);
  const Json first = Json::parse(file_text());
  ASSERT_EQ(setup("same-password", false), kNull);
  const Json second = Json::parse(file_text());
  EXPECT_NE(first["salt"], second["salt"]);
  EXPECT_NE(first["verifier"], second["verifier"]);
}

// The salt and verifier of a real setup serve as the sound half of each pair, so a case breaks one
// field at a time. The last case joins both sound halves and must pass, which proves the template
// itself is right.
TEST_F(VaultTest, HandMadeFiles) {
  ASSERT_EQ(setup("secret1", false), kNull);
  const Json good = Json::parse(file_text());
  const std::string salt = good["salt"];
  const std::string verifier = good["verifier"];
  auto vault = [](const std::string& salt_json, const std::string& verifier_json) {
    return R"({"isEncrypted":true,"salt":)" + salt_json + R"(,"verifier":)" + verifier_json +
           R"(,"rememberCredential":false})";
  };
  auto b64 = [](std::size_t bytes) {
    std::string raw(bytes, '\x5a');
    // The encoded length includes the terminating NUL: 11 bytes give 16 characters and 17 in all.
    // Going through c_str() below drops that last byte.
    std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), bytes,
                      sodium_base64_VARIANT_ORIGINAL);
    return "\"" + std::string(out.c_str()) + "\"";
  };
  struct Case {
    std::string file;
    Reply reply;       // of verify("secret1")
    bool prefix_only;  // the detail after the prefix is the decoder's
  };
  // QUJD is valid base64, but the line break after it must be refused. A verifier of 11 bytes is
  // reported as damaged, while one of 20 bytes is long enough to be tried and simply does not
  // match.
  const Case cases[] = {
      {R"({"rememberCredential":true,"unknown":[1]})", kTrue, false},  // missing keys are off, unknown ones ignored
      {R"({"isEncrypted":true,"verifier":"AAAA"})", {false, refused("缺少安全盐配置")}, false},
      {R"({"isEncrypted":true,"salt":"AAAA"})", {false, refused("缺少密码校验令牌")}, false},
      {vault("\"not base64!\"", "\"" + verifier + "\""), {false, refused("安全盐解析失败: ")}, true},
      {vault("\"" + salt + "\"", "\"QUJD\\n\""), {false, refused("校验令牌解析失败: ")}, true},
      {vault("\"" + salt + "\"", b64(11)), {false, refused("校验令牌损坏")}, false},
      {vault("\"" + salt + "\"", b64(20)), kFalse, false},
      {vault(b64(4), "\"" + verifier + "\""), kFalse, false},  // Argon2 refuses a 4-byte salt
      {vault("\"" + salt + "\"", "\"" + verifier + "\""), kTrue, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(c.file);
    Reply r = verify("secret1");
    if (c.prefix_only) {
      EXPECT_FALSE(r.ok);
      // Cuts the closing part of the envelope off the expected text, so the comparison ends right
      // after the prefix and accepts whatever the decoder adds.
      const std::string head =
          c.reply.json.substr(0, c.reply.json.size() - std::string(R"(","message":"参数错误"})").size());
      EXPECT_EQ(r.json.rfind(head, 0), 0u) << r.json;
    } else {
      EXPECT_EQ(r, c.reply);
    }
  }
}

// A file that holds no vault record is named, never read as "no lock": every vault
// command fails and leaves it as it is, until the reset sets it aside and puts the
// person's choice in its place.
TEST_F(VaultTest, ADamagedFileIsNamedUntilTheResetKeepsItAside) {
  // Well-formed brackets, 100,000 deep. A parser that recursed once per level could run out of
  // stack, so this must come back as an error and not as a crash.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Besides broken and blank text, the list has a flag of the wrong type, a key given twice, a NUL
  // after the closing brace and a byte that is not UTF-8. The last entry is well formed and
  // unknown keys are otherwise ignored, so only its length is left to refuse it.
  const std::string damaged[] = {
      "{broken",
      "",
      "  \n",
      deep,
      R"({"isEncrypted":"yes"})",
      R"({"isEncrypted":true,"isEncrypted":false})",
      std::string(R"({"isEncrypted":false})") + '\0',
      std::string("{\"isEncrypted\":false,\"updatedAt\":\"\xff\"}"),
      R"({"isEncrypted":false,"salt":null,"note":")" + std::string(70'000, 'x') + R"("})",
  };
  const Reply named{false, refused("安全配置文件已损坏")};
  const std::pair<const char*, const char*> commands[] = {
      {"get_vault_status", "{}"},
      {"verify_master_password", R"({"password":"anything-1","remember":true})"},
      {"setup_master_password", R"({"password":"new-secret","remember":false})"},
      {"change_master_password", R"({"oldPassword":"anything-1","newPassword":"new-secret"})"},
      {"disable_master_password", R"({"password":"anything-1"})"},
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text.substr(0, 60));
    write_file(text);
    for (const auto& [name, args] : commands) EXPECT_EQ(call(name, args), named) << name;
    EXPECT_EQ(file_text(), text);
  }

  // A link to nothing is damaged too, not a missing file.
  std::filesystem::remove(file());
  // An existence test that follows links would report no file here, and the lock would then read
  // as off.
  std::filesystem::create_symlink(file().parent_path() / "gone.json", file());
  EXPECT_EQ(call("get_vault_status", "{}"), named);
  std::filesystem::remove(file());

  // The reset: a short password is refused before anything moves; then the file is kept
  // under a free name and the new lock takes its place.
  const std::filesystem::path first_aside = file().parent_path() / "security_vault.damaged-1.json";
  write_file("{broken");
  EXPECT_EQ(call("reset_master_password", R"({"password":"short","remember":false})"),
            (Reply{false, refused("主密码长度至少为 6 个字符")}));
  // The length check has to come before the move, otherwise a refused reset would already have
  // taken the file away.
  EXPECT_EQ(file_text(), "{broken");
  EXPECT_EQ(call("reset_master_password", R"({"password":" new-secret ","remember":false})"), kNull);
  EXPECT_EQ(read_text_file(first_aside).value_or("<none>"), "{broken");
  EXPECT_EQ(Json::parse(call("get_vault_status", "{}").json)["isUnlocked"], false);
  EXPECT_EQ(verify("new-secret"), kTrue);
  EXPECT_EQ(verify("anything-1"), kFalse);
  // A lock that can be checked is never lifted by a reset.
  const std::string lock = file_text();
  EXPECT_EQ(call("reset_master_password", R"({"password":null})"),
            (Reply{false, refused("安全配置文件未损坏，无需重置")}));
  EXPECT_EQ(file_text(), lock);

  // Without a password: no lock, stamped; a second damaged file takes the next name.
  write_file("");
  EXPECT_EQ(call("reset_master_password", R"({})"), kNull);
  // The file set aside is empty, so the fallback must be something other than an empty string, or
  // a missing file would pass too.
  EXPECT_EQ(read_text_file(file().parent_path() / "security_vault.damaged-2.json").value_or("<none>"), "");
  EXPECT_EQ(read_text_file(first_aside).value_or("<none>"), "{broken");
  EXPECT_EQ(call("get_vault_status", "{}"),
            (Reply{true, R"({"isEncrypted":false,"rememberCredential":false,"isUnlocked":true,)"
                         R"("updatedAt":"2024-06-07 21:00:00"})"}));
}

TEST_F(VaultTest, TheKeyIsArgon2idAsLibsodiumComputesIt) {
  const std::string password = "correct horse 电池";
  unsigned char salt[16];
  randombytes_buf(salt, sizeof salt);
  auto key = derive_vault_key(password, salt);
  ASSERT_TRUE(key) << key.error().detail();
  unsigned char expected[32];
  // libsodium takes the memory limit in bytes, hence 19456 KiB times 1024, which is 19,922,944.
  // The 2 is the number of passes. Changing either value in the code under test would give another
  // key, and stored verifiers would stop matching.
  ASSERT_EQ(crypto_pwhash(expected, sizeof expected, password.data(), password.size(), salt, 2, 19456 * 1024,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  EXPECT_EQ(std::vector<std::uint8_t>(expected, expected + 32), *key);
  EXPECT_EQ(derive_vault_key(password, std::span<const std::uint8_t>(salt, 7))
                .error()
                .detail()
                .rfind("密钥派生失败: ", 0),
            0u);
}

// A remember save that read the file before a change was saved must not write the old
// lock back over the new one.
TEST_F(VaultTest, ARememberSaveNeverUndoesAChange) {
  ASSERT_TRUE(setup_master_password(folders(), clock, "password-0", false));
  // Setup stored false, so the first round asks for a real change; an equal flag would write
  // nothing and leave nothing to race. Flipping it each round keeps that up as long as the earlier
  // saves went through.
  bool remember = true;
  for (int round = 1; round <= 6; ++round) {
    const std::string old_password = "password-" + std::to_string(round - 1);
    const std::string new_password = "password-" + std::to_string(round);
    // The result is dropped because both orders are legal: true if the check runs before the
    // change, false if after. The lambda holds references to remember and old_password, so the
    // join must come before the flip and the end of the round.
    std::thread verifier([&] { (void)verify_master_password(folders(), old_password, remember); });
    ASSERT_TRUE(change_master_password(folders(), clock, old_password, new_password));
    verifier.join();
    remember = !remember;
    EXPECT_EQ(verify_master_password(folders(), new_password, std::nullopt), Result<bool>(true)) << round;
    EXPECT_EQ(verify_master_password(folders(), old_password, std::nullopt), Result<bool>(false)) << round;
  }
}

// A save killed at any moment, or cut short by a full disk, leaves a lock, never all-off.
TEST_F(VaultTest, KilledOrFailedSavesLeaveTheOldOrTheNewLock) {
  // A lock must exist before the first kill, or a child that died before its first save would
  // leave no file, which reads as off.
  ASSERT_TRUE(setup_master_password(folders(), clock, "password-a", false));
  // The fixed seed gives the same series of pauses on each run, from 0 to just under 40 ms, though
  // where in a save the kill lands still varies.
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Runs until it is killed, so the child never returns into the test. The arguments repeat
      // after six turns: turn 0 saves password-b with remember, turn 1 password-a without, turn 3
      // password-a with.
      for (int i = 0;; ++i) {
        (void)setup_master_password(folders(), clock, i % 2 ? "password-a" : "password-b", i % 3 == 0);
      }
    }
    const timespec pause{0, static_cast<long>(random() % 40'000'000)};
    nanosleep(&pause, nullptr);
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is gone, so nothing can still write while the file is read.
    waitpid(child, &status, 0);
    auto config = load_vault_config(folders());
    ASSERT_TRUE(config);
    ASSERT_TRUE(config->is_encrypted) << "round " << round << ": " << file_text();
  }

  const std::string before = file_text();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an
    // error that the save can report, as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    // 64 bytes are too few for any lock: the salt and verifier texts alone take 24 + 84 = 108.
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto saved = setup_master_password(folders(), clock, "password-c", false);
    // A failed expectation in the child would stay in the child's memory, so the verdict travels
    // as the exit status: 0 only if the save failed with the expected prefix. _exit also skips the
    // exit handlers and buffered output inherited from the parent.
    _exit(!saved && saved.error().detail().rfind("保存安全配置失败: ", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(file_text(), before);
}

}  // namespace
}  // namespace vorlane
