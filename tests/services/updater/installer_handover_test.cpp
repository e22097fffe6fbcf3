/*
 * Runs launch_installer_and_exit and finish_interrupted_update on a throwaway program folder and
 * compares its content before and after. The fixture fills app_ with an old program, writes signed
 * packages to downloads_, and supplies an environment whose sleep and exit only record, so the
 * test lives on to check the result. The packaged program is a shell script that notes how it was
 * started in record_, outside app_, so it does not disturb the comparison. Further tests use bad
 * packages, a rename that cannot succeed, and a child killed between two moves.
 */
#include "services/updater/installer_handover.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "services/system/private_temp.hpp"
#include "services/updater/update_download.hpp"
#include "services/updater/update_signature.hpp"
#include "support/temp_dir.hpp"
#include "support/update_package.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::TarEntry;

void put(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

// Every path below `root` with its content ("/" for a folder).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Keys are relative to root, such as "lib/old.txt", so two snapshots compare directly. Hidden
    // entries are listed too: a staging folder or journal left behind shows up as a difference.
    out[e.path().lexically_relative(root).string()] = e.is_directory() ? "/" : slurp(e.path());
  }
  return out;
}

// A pid that no process holds any more.
int finished_pid() {
  // The child is reaped below, because an unreaped one stays a zombie whose pid still answers a
  // signal-0 probe.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

bool wait_for(const std::function<bool()>& done) {
  // At most 200 sleeps of 50 ms, about 10 seconds, then one last check after the final sleep.
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class InstallerHandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    put(app_ / "vorlane", "#!/bin/sh\necho old\n", fs::perms(0755));
    put(app_ / "lib" / "old.txt", "old lib");
    put(app_ / "exports" / "report.xlsx", "user's export");
    fs::create_directories(record_);
  }

  // The new program records its argv and the targets of its open descriptors.
  std::string new_program() const {
    // The descriptor list is written to fds.tmp and renamed to fds as the last step, so a test
    // that sees fds can read both it and argv complete. $$ is the shell's own pid, so the list
    // shows what this program inherited, not what ls did.
    return "#!/bin/sh\n{ echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; } > '" + (record_ / "argv").string() +
           "'\nls -l /proc/$$/fd > '" + (record_ / "fds.tmp").string() + "' 2>&1\nmv '" + (record_ / "fds.tmp").string() +
           "' '" + (record_ / "fds").string() + "'\n";
  }
  std::vector<TarEntry> good_entries() const {
    // Names with and without "./" are mixed, and share/data/ has no folder entry, so unpacking
    // must normalise names and create missing parents. One test erases elements 2 and 3 by
    // position; keep the order.
    return {{"./", '5'},
            {"./vorlane", '0', new_program(), 0755},
            {"./lib/", '5'},
            {"./lib/new.txt", '0', "new lib"},
            {"share/data/readme.txt", '0', "docs"}};
  }
  // Writes the package and its signature (by `signer`, over the bytes written).
  fs::path package(const std::vector<TarEntry>& entries, const testing::ThrowawayKey* signer = nullptr,
                   const std::string& name = "vorlane-update.tar.gz") {
    const fs::path p = downloads_ / name;
    fs::create_directories(downloads_);
    testing::write_tar_gz(p, entries);
    // The signature covers the archive as it stands now, so bytes appended later no longer match.
    // Without a signer, key_ signs, whose public half env() hands over.
    put(p.string() + ".minisig", (signer ? *signer : key_).sign(slurp(p)));
    return p;
  }
  InstallerHandoverEnv env() {
    InstallerHandoverEnv e;
    e.public_key = key_.public_key_text();
    e.program = app_ / "vorlane";
    // The test process goes on running after the hand-over, so its own pid would not do for a
    // program that has ended.
    e.wait_pid = finished_pid();
    e.sleep = [this](std::chrono::milliseconds ms) { slept_ms_ += ms.count(); };
    // Returns instead of ending the process. The staging folders are counted at this very moment,
    // because a later clean-up would hide one that was still there at exit.
    e.exit_process = [this](int code) {
      exit_codes_.push_back(code);
      staging_at_exit_ = staging_folders();
    };
    return e;
  }
  std::size_t staging_folders() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(app_)) n += e.path().filename().string().starts_with(".vorlane-update-");
    return n;
  }
  std::size_t restart_scripts() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(*private_temp_dir())) n += e.path().filename().string().starts_with("restart-");
    return n;
  }

  testing::TempDir dir_;
  testing::ScopedUserEnvironment user_{dir_.path()};
  fs::path app_ = dir_ / "app";
  fs::path downloads_ = dir_ / "downloads";
  fs::path record_ = dir_ / "record";
  testing::ThrowawayKey key_;
  long slept_ms_ = 0;
  std::vector<int> exit_codes_;
  // 99 means the exit callback has not run, so an expected 0 proves that it counted.
  std::size_t staging_at_exit_ = 99;
};

TEST_F(InstallerHandoverTest, ReplacesTheFilesKeepsTheRestAndRestartsTheNewProgram) {
  const fs::path pkg = package(good_entries());
  // A descriptor of ours without close-on-exec must not reach the script or the program.
  const fs::path marker = dir_ / "our-open-file";
  put(marker, "x");
  const int ours = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(ours, 0);

  auto done = launch_installer_and_exit(env(), pkg.string());
  ::close(ours);
  ASSERT_TRUE(done) << done.error().detail();
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  EXPECT_EQ(staging_at_exit_, 0u) << "the staging folder is gone before the process ends";
  EXPECT_EQ(slept_ms_, 500);

  ASSERT_TRUE(wait_for([&] { return fs::exists(record_ / "fds"); }));
  EXPECT_EQ(slurp(record_ / "argv"), (app_ / "vorlane").string() + "\n");
  // ls -l prints the target of each descriptor: an inherited file shows up by its path, an
  // inherited socket as "socket:[...]".
  EXPECT_EQ(slurp(record_ / "fds").find(marker.string()), std::string::npos) << slurp(record_ / "fds");
  EXPECT_EQ(slurp(record_ / "fds").find("socket:"), std::string::npos) << slurp(record_ / "fds");

  const auto files = tree(app_);
  EXPECT_EQ(files.at("vorlane"), new_program());
  EXPECT_EQ(files.at("lib/new.txt"), "new lib");
  EXPECT_EQ(files.at("lib/old.txt"), "old lib");
  EXPECT_EQ(files.at("exports/report.xlsx"), "user's export");
  EXPECT_EQ(files.at("share/data/readme.txt"), "docs");
  EXPECT_EQ(files.size(), 9u);  // no staging folder left: vorlane, lib(2+1), exports(1+1), share(1+1+1)
  EXPECT_TRUE(wait_for([&] { return restart_scripts() == 0; }));
  EXPECT_TRUE(fs::exists(pkg));
}

// All cases share one snapshot of app_. For each, make builds the package just before the call and
// adjust then changes the environment, so anything a refused package leaves behind also fails the
// cases after it.
TEST_F(InstallerHandoverTest, RefusesAndWritesNothing) {
  testing::ThrowawayKey foreign;
  struct Case {
    std::string name;
    std::function<fs::path()> make;
    std::string message_prefix;
    std::function<void(InstallerHandoverEnv&)> adjust = [](InstallerHandoverEnv&) {};
  };
  const std::vector<Case> cases = {
      {"missing file", [&] { return downloads_ / "nothing.tar.gz"; }, "安装包文件不存在: "},
      {"no signature file",
       [&] {
         auto p = package(good_entries());
         fs::remove(p.string() + ".minisig");
         return p;
       },
       "安装包签名校验失败: "},
      {"foreign key", [&] { return package(good_entries(), &foreign); }, "安装包签名校验失败: "},
      {"tampered",
       [&] {
         auto p = package(good_entries());
         std::ofstream(p, std::ios::app | std::ios::binary) << "x";
         return p;
       },
       "安装包签名校验失败: "},
      {"malformed signature",
       [&] {
         auto p = package(good_entries());
         put(p.string() + ".minisig", "untrusted comment: x\nnot base64\n");
         return p;
       },
       "安装包签名校验失败: "},
      {"no key built in", [&] { return package(good_entries()); }, "安装包签名校验失败: ",
       [](InstallerHandoverEnv& e) { e.public_key.clear(); }},
      {"unsafe path", [&] { return package(good_entries(), nullptr, "50%.tar.gz"); }, "安装包路径包含不安全字符: "},
      {"symbolic link",
       [&] {
         auto entries = good_entries();
         entries.push_back({"lib/evil", '2', "", 0777, "/etc/passwd"});
         return package(entries);
       },
       "安装包内容无效: "},
      {"hard link",
       [&] {
         auto entries = good_entries();
         entries.push_back({"lib/evil", '1', "", 0644, "vorlane"});
         return package(entries);
       },
       "安装包内容无效: "},
      {"parent step", [&] { return package({{"vorlane", '0', "x", 0755}, {"../escape", '0', "x"}}); },
       "安装包内容无效: "},
      {"absolute name", [&] { return package({{"vorlane", '0', "x", 0755}, {"/tmp/escape", '0', "x"}}); },
       "安装包内容无效: "},
      {"no program", [&] { return package({{"lib/new.txt", '0', "x"}}); }, "安装包内容无效: "},
      // Signed, yet unpacking to more than a download may bring: refused at its header.
      {"a file past the download's cap",
       [&] {
         auto entries = good_entries();
         entries.push_back({"lib/zeros.bin", '0', "", 0644, "", 2ull << 30});
         return package(entries);
       },
       "安装包内容无效: 解压后的内容过大"},
      {"files past the download's cap together",
       [&] {
         auto entries = good_entries();
         entries.push_back({"lib/a.bin", '0', std::string(1000, 'a')});
         // With the 1000 bytes of a.bin, this size of cap - 999 comes to cap + 1, while neither
         // file passes the cap alone. A check of single files would let the package through.
         entries.push_back({"lib/b.bin", '0', "", 0644, "", update_max_bytes() - 1000 + 1});
         return package(entries);
       },
       "安装包内容无效: 解压后的内容过大"},
      {"program not executable", [&] { return package({{"vorlane", '0', "x", 0644}}); }, "安装包内容无效: "},
      {"read-only folder",
       [&] {
         // The loop sets 0755 again after the case; otherwise the cases that follow would be
         // refused for this reason instead of their own.
         fs::permissions(app_, fs::perms(0555));
         return package(good_entries());
       },
       "程序目录不可写，无法自动升级: "},
      // Checked before the first rename: the files sorted before it must stay old.
      {"a file where the program folder has a folder",
       [&] {
         auto entries = good_entries();
         entries.push_back({"lib", '0', "a file"});
         // Drops "./lib/" and "./lib/new.txt", so lib occurs in the package only as a file and the
         // clash is with the program folder, not inside the archive.
         entries.erase(entries.begin() + 2, entries.begin() + 4);
         return package(entries);
       },
       "替换程序文件失败: "},
      {"a folder where the program folder has a file",
       [&] {
         auto entries = good_entries();
         entries.push_back({"vorlane.d/", '5'});
         entries.push_back({"lib/old.txt/", '5'});
         return package(entries);
       },
       "替换程序文件失败: "},
      {"a package that is a FIFO",
       [&] {
         // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test
         // instead of failing it.
         const fs::path fifo = downloads_ / "fifo.tar.gz";
         fs::create_directories(downloads_);
         ::mkfifo(fifo.c_str(), 0600);
         return fifo;
       },
       "不是普通文件: "},
      {"a signature that is a FIFO",
       [&] {
         // A name of its own keeps the FIFO off the default signature path, where a later
         // package() would block when opening it for writing.
         auto p = package(good_entries(), nullptr, "fifo-sig.tar.gz");
         fs::remove(p.string() + ".minisig");
         ::mkfifo((p.string() + ".minisig").c_str(), 0600);
         return p;
       },
       "安装包签名校验失败: "},
  };
  const auto before = tree(app_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pkg = c.make();
    auto e = env();
    c.adjust(e);
    auto r = launch_installer_and_exit(e, pkg.string());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().detail().starts_with(c.message_prefix)) << r.error().detail();
    EXPECT_EQ(tree(app_), before);
    EXPECT_TRUE(exit_codes_.empty());
    EXPECT_EQ(restart_scripts(), 0u);
    fs::permissions(app_, fs::perms(0755));
  }
  EXPECT_FALSE(fs::exists(record_ / "argv"));
  EXPECT_EQ(staging_folders(), 0u);
}

// A rename that fails halfway puts back every file already moved and removes the new ones.
// The file sorted last before the program cannot be replaced: a read-only folder stops
// the rename, and for root, who may write there, an immutable file does.
TEST_F(InstallerHandoverTest, AFailedRenameLeavesTheOldProgramWhole) {
  const fs::path locked = app_ / "zz" / "locked.txt";
  put(locked, "old locked");
  auto entries = good_entries();
  // An existing file that is moved before the failure, so the rollback has to restore a replaced
  // file as well as delete added ones like lib/new.txt.
  entries.push_back({"lib/old.txt", '0', "replaced lib"});
  entries.push_back({"zz/locked.txt", '0', "new locked"});
  const fs::path pkg = package(entries);
  // Reads the flags, changes one bit and writes them back, so other flags survive. Returns false
  // if the open or either ioctl fails, and the caller then skips the test.
  auto set_immutable = [&](bool on) {
    const int fd = ::open(locked.c_str(), O_RDONLY);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return done;
  };
  if (::geteuid() == 0) {
    if (!set_immutable(true)) GTEST_SKIP() << "root without an immutable flag here: no rename can be made to fail";
  } else {
    fs::permissions(app_ / "zz", fs::perms(0555));
  }
  const auto before = tree(app_);
  auto r = launch_installer_and_exit(env(), pkg.string());
  // Undone before the first ASSERT, which returns on failure and would leave behind a file or
  // folder that cannot be deleted.
  if (::geteuid() == 0) {
    set_immutable(false);
  } else {
    fs::permissions(app_ / "zz", fs::perms(0755));
  }
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().detail().starts_with("替换程序文件失败: " + (app_ / "zz" / "locked.txt").string()))
      << r.error().detail();
  EXPECT_EQ(tree(app_), before);
  EXPECT_TRUE(exit_codes_.empty());
}

TEST(UpdateSignature, PublicKeyTextIsReadWithOrWithoutItsCommentLine) {
  testing::ThrowawayKey key;
  const std::string text = key.public_key_text();
  ASSERT_TRUE(parse_minisign_public_key(text));
  ASSERT_TRUE(parse_minisign_public_key(text.substr(text.find('\n') + 1)));
  EXPECT_FALSE(parse_minisign_public_key("untrusted comment: x\nRWQ=\n"));
  EXPECT_FALSE(parse_minisign_public_key(""));
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// An update killed after each of its moves: the next start finds the old files or the
// new ones, never a mix, and neither staging folder nor journal. The package replaces
// files, adds some and makes a folder, so every kind of step is cut short once.
// A hand-over killed while it wrote its journal leaves the journal's temporary; the next
// start removes it once its writer has ended, and nothing else of the program folder.
TEST_F(InstallerHandoverTest, TheNextStartRemovesAJournalTemporaryOfAnEndedWriter) {
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string journal(kUpdateJournalFileName);
  const fs::path left = app_ / fmt::format(".{}.{}.1.tmp", journal, ended);
  // The parent of the test process is still alive, so this one must stay. The next has the ended
  // pid but another file's name: the pid alone must not decide.
  const fs::path running = app_ / fmt::format(".{}.{}.1.tmp", journal, ::getppid());
  const fs::path foreign = app_ / fmt::format(".other.json.{}.1.tmp", ended);
  for (const fs::path& p : {left, running, foreign}) put(p, "{\"pid\"");
  finish_interrupted_update(app_, {});
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(foreign));
}

// Each round rebuilds the old folder, updates it in a child that kills itself after kill_after
// moves, and then runs the repair in the parent. Rounds 1 to 6 stop before the program has moved
// and must give back the old tree. Round 7 stops right after that move and round 8 is not killed;
// both must end with the new files.
TEST_F(InstallerHandoverTest, AnUpdateKilledWhileMovingIsUndoneOrCompletedAtTheNextStart) {
  std::vector<TarEntry> entries = good_entries();
  put(app_ / "lib" / "new.txt", "older new lib");  // replaced by the package
  for (int i = 0; i < 4; ++i) entries.push_back({"./lib/extra" + std::to_string(i) + ".txt", '0', "extra"});
  const fs::path pkg = package(entries);
  const auto old_tree = tree(app_);
  // The six are lib/new.txt, share/data/readme.txt and extra0 to extra3. The number decides which
  // rounds expect the old tree, so it must follow the package.
  const std::size_t moves = 7;  // six files, then the program
  std::optional<std::map<std::string, std::string>> new_tree;
  for (std::size_t kill_after = 1; kill_after <= moves + 1; ++kill_after) {
    SCOPED_TRACE(kill_after);
    fs::remove_all(app_);
    fs::create_directories(app_);
    for (const auto& [rel, content] : old_tree) {
      if (content == "/") {
        fs::create_directories(app_ / rel);
      } else {
        put(app_ / rel, content, rel == "vorlane" ? fs::perms(0755) : fs::perms(0644));
      }
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallerHandoverEnv e = env();
      std::size_t moved = 0;
      e.after_move = [&] {
        // SIGKILL cannot be caught, so no destructor or clean-up runs in the child and the disk
        // stays as the last move left it. In round 8 the count ends at 7 and does not match.
        if (++moved == kill_after) ::raise(SIGKILL);
      };
      // Replaces the recording callback, since the child must end here. _exit skips the test
      // teardown and exit handlers that the child inherited from the parent.
      e.exit_process = [](int) { ::_exit(0); };
      (void)launch_installer_and_exit(e, pkg.string());
      ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<std::string> lines;
    finish_interrupted_update(app_, [&](std::string line) { lines.push_back(std::move(line)); });
    EXPECT_EQ(staging_folders(), 0u);
    EXPECT_FALSE(fs::exists(app_ / kUpdateJournalFileName));
    const auto now = tree(app_);
    if (kill_after < moves) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(now, old_tree);
      EXPECT_EQ(lines.size(), 1u);
    } else {
      // Killed after the program moved, or not at all: the new files stand.
      EXPECT_EQ(now.at("vorlane"), new_program());
      EXPECT_EQ(now.at("lib/new.txt"), "new lib");
      EXPECT_EQ(now.at("lib/extra3.txt"), "extra");
      // Round 7 stores its tree and round 8 is compared with it, so an update finished after a
      // kill must equal one that ran through.
      if (new_tree) {
        EXPECT_EQ(now, *new_tree);
      }
      new_tree = now;
    }
  }
}

}  // namespace
}  // namespace vorlane
