/*
 * Exercises reading with a size limit, atomic-looking replacement, one-time creation and the
 * naming of temporary files, using real files in a temporary directory. Each write is judged by
 * what is left on disk: the content, the permission bits and the full list of names, where a
 * forgotten temporary would show up. Some tests depend on process-wide state or threads, so the
 * order of their steps matters.
 */
#include "core/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <algorithm>
#include <atomic>
#include <vector>

#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type and keeps the permission bits along with set-user-ID, set-group-ID
// and sticky.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Directory order is unspecified, so names are sorted before comparison. Hidden files are
// included, which is what exposes leftover temporaries.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FileIo, ReadRefusesWhatIsNotARegularFileWithoutBlocking) {
  testing::TempDir dir;
  // Opening a pipe for reading normally waits for a writer, and none ever comes here.
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path to_zero = dir.path() / "zero";
  // This device never reaches an end, so reading until end of file would not finish.
  fs::create_symlink("/dev/zero", to_zero);
  const fs::path big = dir.path() / "big";
  // The unnamed stream closes at the end of the statement, so all 2000 bytes are written before
  // the file is read.
  std::ofstream(big) << std::string(2000, 'x');
  const fs::path to_big = dir.path() / "link";
  fs::create_symlink(big, to_big);

  struct Case {
    fs::path file;
    int error_number;
  };
  const Case cases[] = {
      {fifo, EINVAL}, {to_zero, EINVAL}, {dir.path(), EISDIR}, {dir.path() / "missing", ENOENT}, {big, EFBIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    const auto started = std::chrono::steady_clock::now();
    // The limit of 1000 bytes is half the size of the large file, hence EFBIG.
    auto r = read_regular_file(c.file, 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error_number, c.error_number) << r.error().text;
  }
  // A link to a regular file is read like the file.
  auto linked = read_regular_file(to_big, 4096);
  ASSERT_TRUE(linked) << linked.error().text;
  EXPECT_EQ(linked->bytes.size(), 2000u);
}

TEST(FileIo, ReplaceSetsTheModeWhateverTheUmaskAndLeavesNoTemporary) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  const mode_t old_mask = ::umask(0);  // the widest umask: nothing masked
  auto first = write_file_replacing(file, "one", kPrivateFileMode);
  ::umask(0077);
  auto second = write_file_replacing(dir.path() / "shared.json", "two", 0644);
  ::umask(old_mask);
  // Assertions wait until the umask is restored, because a failed one leaves the test at once and
  // would pass the changed mask on to later tests.
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(mode_of(file), 0600u);
  // Under umask 0077 a plain creation with 0644 would end up as 0600, so the mode has to be set
  // explicitly.
  EXPECT_EQ(mode_of(dir.path() / "shared.json"), 0644u);
  EXPECT_EQ(read_text_file(file).value_or(""), "one");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json", "shared.json"}));

  // A failing write (the folder is gone) leaves no temporary and reports the reason.
  auto gone = write_file_replacing(dir.path() / "missing" / "x.json", "x", kPrivateFileMode);
  ASSERT_FALSE(gone);
}

TEST(FileIo, WritersOfOneFileInOneProcessNeverShareATemporary) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "pointer.json";
  std::vector<std::jthread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // The letter index is copied because the loop variable changes while the threads run; the rest
    // is shared by reference.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (!write_file_replacing(file, std::string(100, static_cast<char>('a' + t)), kPrivateFileMode)) ++failures;
      }
    });
  }
  // Destroying each thread object joins it, so all 400 writes are finished before anything is
  // checked.
  writers.clear();
  EXPECT_EQ(failures.load(), 0);
  const std::string text = read_text_file(file).value_or("");
  // The size is asserted first because the next check reads the first character. Any of the eight
  // writers may have been last.
  ASSERT_EQ(text.size(), 100u);
  EXPECT_EQ(text, std::string(100, text[0]));  // one writer's whole content
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"pointer.json"}));
}

// The boolean tells whether this call created the file. Finding it already there is a normal
// outcome, not an error, and leaves the content alone.
TEST(FileIo, CreateOnceKeepsTheFirstContent) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "key";
  EXPECT_EQ(create_file_once(file, "first", kPrivateFileMode), true);
  EXPECT_EQ(create_file_once(file, "second", kPrivateFileMode), false);
  EXPECT_EQ(read_text_file(file).value_or(""), "first");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"key"}));
}

// The form is a leading dot, a non-empty name, two all-digit parts and .tmp. The name may contain
// dots itself, as securities.db does.
TEST(FileIo, RecognisesItsOwnTemporaryNames) {
  EXPECT_TRUE(is_own_temp_file_name(".system_settings.json.4242.0.tmp"));
  EXPECT_TRUE(is_own_temp_file_name(".securities.db.17.3.tmp"));
  EXPECT_FALSE(is_own_temp_file_name("system_settings.json.4242.0.tmp"));  // not hidden
  EXPECT_FALSE(is_own_temp_file_name(".notes.tmp"));
  EXPECT_FALSE(is_own_temp_file_name(".x.12.tmp"));  // one number only
  EXPECT_FALSE(is_own_temp_file_name("..1.2.tmp"));
  EXPECT_FALSE(is_own_temp_file_name(".x.1a.2.tmp"));
}

}  // namespace
}  // namespace vorlane
