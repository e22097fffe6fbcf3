/*
 * Checks where user data lives on disk and how the two small JSON records that steer it are read
 * and written: the pointer to a chosen data root and the list of old roots still to be cleaned.
 * The tests work on real files below a temporary folder, with local() for the records and
 * roaming() for the default root. A lookup first finds the record folder, then reads the pointer,
 * then settles the root and at last the user's folder. An error at any of these steps is returned
 * to the caller instead of falling back to the default root, which would split the data over two
 * places.
 */
#include "services/system/data_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "db/storage_test_support.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders, so a test can write into a folder that does not exist yet. The
// temporary stream closes at the end of the statement, so the text is on disk before the next call
// reads it.
void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Binary mode keeps the bytes as they are, so comparisons also cover line ends.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folders object is shared, yet tests that change an XDG variable afterwards see the new
// location, so the variables are read at each lookup and not when the object is made.
class DataDirTest : public testing::StorageTest {
 protected:
  const KnownFolders& folders = xdg_known_folders();
};

// The id is trimmed first, and an empty rest means the default user. Separators and dots become
// '_', so "../x" gives the plain name "___x" and cannot lead out of the users folder.
TEST(UserFolderName, KeepsUnicodeLettersDigitsAndDashesAndReplacesEverythingElse) {
  struct Case {
    std::optional<std::string_view> id;
    std::string_view folder;
  };
  const Case cases[] = {
      {std::nullopt, "default"},
      {"   ", "default"},
      {"default", "default"},  // the same folder as the default user
      {" Ab-9 ", "Ab-9"},
      {"\u3000u1\u00a0", "u1"},  // Unicode spaces are trimmed too
      {"a.b/c", "a_b_c"},
      {"../x", "___x"},
      {"a\\b:c d", "a_b_c_d"},
      {"a_b", "a_b"},
      {"张三", "张三"},
      {"Ünïcødé٣", "Ünïcødé٣"},  // letters and digits of every script
      {"a😀b", "a_b"},          // one character, one '_', whatever its byte length
      {"\xff\xfe", "__"},       // bytes that are not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(user_folder_name(c.id), c.folder) << (c.id ? *c.id : "<none>");
}

TEST_F(DataDirTest, WithoutAPointerTheUserFoldersLieBelowTheRoamingFolder) {
  auto root = resolve_data_root(folders);
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(*root, roaming());
  auto user = resolve_user_data_dir(folders, std::nullopt);
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(*user, roaming() / "users" / "default");
  EXPECT_TRUE(fs::is_directory(*user));
  // The probes leave nothing behind.
  EXPECT_TRUE(fs::is_empty(*user));
  // The one entry is "users", so the write probe of the root has removed its file as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(roaming()), fs::directory_iterator()), 1);
  EXPECT_EQ(storage_path_file(folders), local() / "storage_path.json");
  EXPECT_EQ(pending_cleanup_file(folders), local() / "pending_cleanup.json");
}

// Blank, null and absent values all read as no choice, and unknown fields are ignored.
TEST_F(DataDirTest, APointerNamingNothingMeansTheDefaultRoot) {
  for (const char* text : {R"({"dataDirectory": "  "})", R"({"dataDirectory": null})", "{}",
                           R"({"other": 1, "dataDirectory": ""})"}) {
    write_file(local() / "storage_path.json", text);
    auto chosen = read_storage_path_config(folders);
    ASSERT_TRUE(chosen) << text << ": " << chosen.error().text();
    EXPECT_EQ(*chosen, std::nullopt) << text;
    EXPECT_EQ(resolve_data_root(folders), roaming()) << text;
  }
}

TEST_F(DataDirTest, AChosenRootIsTrimmedAndUsedForEveryUserButNeverCreatedByReadingThePointer) {
  const fs::path chosen = dir.path() / "elsewhere" / "vorlane data";
  write_file(local() / "storage_path.json", fmt::format(R"({{"dataDirectory": " {} "}})", chosen.string()));
  // Missing (a drive not mounted): named, not made; only a move creates a chosen root.
  auto missing = resolve_data_root(folders);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail(), "数据目录不存在: " + chosen.string());
  EXPECT_FALSE(fs::exists(chosen));
  // Writing this copy also creates the chosen folder, which is what lets the next lookup succeed.
  write_file(chosen / "storage_path.json", write_storage_path_config(chosen.string()));  // the move's mirror
  EXPECT_EQ(resolve_data_root(folders), chosen);
  EXPECT_EQ(resolve_user_data_dir(folders, "u1"), chosen / "users" / "u1");
  // While a chosen root is in force, the default one is not created as a side effect.
  EXPECT_FALSE(fs::exists(roaming()));
}

TEST_F(DataDirTest, AMissingPrimaryPointerIsRestoredFromTheOlderRoamingCopy) {
  const fs::path chosen = dir.path() / "chosen";
  const std::string pointer = write_storage_path_config(chosen.string());
  write_file(roaming() / "storage_path.json", pointer);
  // The chosen root must exist beforehand, since a missing one is an error even when the pointer
  // is good.
  fs::create_directories(chosen / "users");
  EXPECT_EQ(resolve_data_root(folders), chosen);
  EXPECT_EQ(read_file(local() / "storage_path.json"), pointer);
  EXPECT_EQ(read_file(roaming() / "storage_path.json"), pointer);  // the older copy stays
}

// The bad word stands on the second line of the text, which is the line the message must name.
TEST_F(DataDirTest, ABrokenPointerFailsEveryFileFeatureWithThePositionOfTheFault) {
  write_file(local() / "storage_path.json", "{\n  \"dataDirectory\": oops\n}");
  auto root = resolve_user_data_dir(folders, std::nullopt);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().kind(), AppError::Kind::InvalidArgument);
  EXPECT_TRUE(root.error().detail().starts_with("数据目录配置格式非法: ")) << root.error().detail();
  EXPECT_NE(root.error().detail().find(" at line 2 column "), std::string::npos) << root.error().detail();

  // A repeated field is refused; letting the last one win would pick a root silently.
  write_file(local() / "storage_path.json", R"({"dataDirectory": "/a", "dataDirectory": "/b"})");
  auto twice = read_storage_path_config(folders);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().detail().find("duplicate field `dataDirectory`"), std::string::npos);

  // Text after the closing brace makes the whole record invalid, even though the object before it
  // is complete.
  write_file(local() / "storage_path.json", R"({"dataDirectory": "/a"} trailing)");
  EXPECT_FALSE(read_storage_path_config(folders));

  // The file has to go first, because a folder cannot be created under a name already taken by a
  // file.
  fs::remove(local() / "storage_path.json");
  fs::create_directories(local() / "storage_path.json");  // a folder cannot be read as text
  auto unreadable = read_storage_path_config(folders);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().detail().starts_with("读取数据目录配置失败: ")) << unreadable.error().detail();
}

TEST_F(DataDirTest, AChosenRootThatCannotBeCreatedOrWrittenIsAnErrorNotAFallBack) {
  // A regular file stands where a parent folder would be needed, so the path below it can neither
  // exist nor be created.
  write_file(dir.path() / "a-file", "x");
  write_file(local() / "storage_path.json", write_storage_path_config((dir.path() / "a-file" / "sub").string()));
  auto blocked = resolve_data_root(folders);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().detail(), "数据目录不存在: " + (dir.path() / "a-file" / "sub").string());

  // Even root cannot create files in /proc.
  auto unwritable = ensure_writable_dir("/proc");
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().detail().starts_with("目录不可写: /proc: ")) << unwritable.error().detail();
}

// The folder is missing at the start, so the threads race to create it as well as to probe it. A
// probe file with one fixed name could be removed by another thread between its creation and its
// removal; 16 x 50 probes give that a chance to happen.
TEST_F(DataDirTest, ConcurrentProbesOfOneFolderNeverFailEachOther) {
  const fs::path target = dir.path() / "shared";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!ensure_writable_dir(target)) ++failures;
      }
    });
  }
  // Leftover files can be judged only after all threads have ended, as a running probe may still
  // own one.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(DataDirTest, PointerAndCleanupRecordsAreWrittenAsPrettyJson) {
  // Backslashes and quotes in a path must be escaped, or the pointer could not be read back.
  EXPECT_EQ(write_storage_path_config(R"(D:\data "x")"), "{\n  \"dataDirectory\": \"D:\\\\data \\\"x\\\"\"\n}");
  EXPECT_EQ(write_storage_path_config(std::nullopt), "{\n  \"dataDirectory\": null\n}");

  ASSERT_TRUE(save_pending_cleanup(folders, "/old/root"));
  EXPECT_EQ(read_file(local() / "pending_cleanup.json"), "{\n  \"cleanupDirectory\": \"/old/root\"\n}");
  // A byte that is not UTF-8 becomes U+FFFD, since JSON text cannot hold it. Such a path does not
  // survive a round trip.
  EXPECT_EQ(path_text(fs::path("/a/\xff/b")), "/a/\xEF\xBF\xBD/b");
}

TEST_F(DataDirTest, PendingCleanupKeepsEveryRootAndIsHarmlessWhenAbsent) {
  using Roots = std::vector<fs::path>;
  // No record at all means nothing to clean, and clearing it again still succeeds.
  EXPECT_EQ(load_pending_cleanups(folders).value(), Roots{});
  EXPECT_TRUE(clear_pending_cleanup(folders));

  // Two moves before a restart leave two roots to clean; one recorded twice is kept once.
  ASSERT_TRUE(save_pending_cleanup(folders, "/old/root"));
  ASSERT_TRUE(save_pending_cleanup(folders, "/older/root"));
  // The trailing slash does not make it a different root, so the list keeps two entries in the
  // order they were first recorded.
  ASSERT_TRUE(save_pending_cleanup(folders, "/old/root/"));
  EXPECT_EQ(load_pending_cleanups(folders).value(), (Roots{"/old/root", "/older/root"}));
  EXPECT_EQ(read_file(local() / "pending_cleanup.json"),
            "{\n  \"cleanupDirectories\": [\n    \"/old/root\",\n    \"/older/root\"\n  ]\n}");
  // One root is stored under the singular key and several under the plural one, so dropping back
  // to one changes the form of the record. Removing the last root deletes the file.
  ASSERT_TRUE(remove_pending_cleanup(folders, "/old/root"));
  EXPECT_EQ(read_file(local() / "pending_cleanup.json"), "{\n  \"cleanupDirectory\": \"/older/root\"\n}");
  ASSERT_TRUE(remove_pending_cleanup(folders, "/older/root"));
  EXPECT_FALSE(fs::exists(local() / "pending_cleanup.json"));

  write_file(local() / "pending_cleanup.json", R"({"cleanupDirectory": "   "})");
  EXPECT_EQ(load_pending_cleanups(folders).value(), Roots{});
  // When both keys are present the single root comes first, then the list, with blanks and repeats
  // left out.
  write_file(local() / "pending_cleanup.json", R"({"cleanupDirectory": "/a", "cleanupDirectories": ["/b", " ", "/a"]})");
  EXPECT_EQ(load_pending_cleanups(folders).value(), (Roots{"/a", "/b"}));
  write_file(local() / "pending_cleanup.json", R"({"cleanupDirectory": 5})");
  auto bad = load_pending_cleanups(folders);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().detail().starts_with("待清理目录配置格式非法: " + (local() / "pending_cleanup.json").string() +
                                               ": invalid type: integer `5`"))
      << bad.error().detail();
}

TEST_F(DataDirTest, TheConfigurationFolderMustNotOverlapTheDataFolder) {
  // Were they one folder, cleaning up the default data root would delete the pointer.
  setenv("XDG_CONFIG_HOME", (dir.path() / "data").c_str(), 1);
  // The check sits in the lookup of the record folder, so resolving the data root fails too,
  // before any pointer is read.
  auto same = storage_path_file(folders);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().kind(), AppError::Kind::InvalidArgument);
  EXPECT_FALSE(resolve_data_root(folders));

  // Nesting is refused like equality: the records would lie inside the users folder of the default
  // root and go with it in a cleanup.
  setenv("XDG_CONFIG_HOME", (roaming() / "users").c_str(), 1);
  EXPECT_FALSE(pending_cleanup_file(folders));
}

// Both values are ignored, not joined to the current folder, so the result does not depend on
// where the program was started.
TEST_F(DataDirTest, RelativeOrEmptyXdgVariablesFallBackToHome) {
  setenv("XDG_DATA_HOME", "relative/path", 1);
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(resolve_app_data_dir(folders), dir.path() / "home" / ".local/share" / "com.vorlane.desk");
  EXPECT_EQ(storage_path_file(folders), dir.path() / "home" / ".config" / "com.vorlane.desk" / "storage_path.json");
}

// A plain text prefix test would wrongly put "/data/ab" inside "/data/a". A trailing slash on the
// outer path makes no difference, and a folder counts as inside itself.
TEST(SameOrInside, ComparesWholeComponents) {
  EXPECT_TRUE(is_same_or_inside("/data/a", "/data/a"));
  EXPECT_TRUE(is_same_or_inside("/data/a/b", "/data/a"));
  EXPECT_TRUE(is_same_or_inside("/data/a/b", "/data/a/"));
  EXPECT_FALSE(is_same_or_inside("/data/ab", "/data/a"));
  EXPECT_FALSE(is_same_or_inside("/data", "/data/a"));
  EXPECT_TRUE(is_same_or_inside("/anything", "/"));
}

}  // namespace
}  // namespace vorlane
