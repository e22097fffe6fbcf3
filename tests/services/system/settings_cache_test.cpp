/*
 * Drives one settings cache through edits of the files it reads and checks which changes show at
 * the next read and which wait for clear(). Tests write a user's settings or the storage pointer
 * under the fixture's folders, then read through a helper that turns a failed load into a test
 * failure. The fixture gives each test its own cache, so the order of writes, reads and clear()
 * within a test decides what is seen.
 */
#include "services/system/settings_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "db/storage_test_support.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

class SettingsCacheTest : public testing::StorageTest {
 protected:
  fs::path settings_of(const char* user_folder) const {
    return roaming() / "users" / user_folder / "system_settings.json";
  }
  // A failed load is recorded without stopping the test, and a default record stands in so the
  // caller still has fields to compare.
  SystemSettings get(std::optional<std::string_view> user = std::nullopt) {
    auto s = cache.get(xdg_known_folders(), user);
    EXPECT_TRUE(s) << s.error().debug_text();
    return s ? *s : SystemSettings{};
  }
  SettingsCache cache;
};

// What is kept follows the file, whatever edits it; the user folder and the pointer are
// looked at again only after clear().
TEST_F(SettingsCacheTest, FollowsTheFileAndLooksAtThePointerOnlyAfterAClear) {
  EXPECT_EQ(get(), default_system_settings());
  write_file(settings_of("default"), R"({"morningStart": "09:45"})");
  EXPECT_EQ(get().morning_start, "09:45");
  // This text is longer than the previous one, so the two versions differ in size even if both
  // writes get the same timestamp.
  write_file(settings_of("default"), R"({"morningStart": "09:50", "backupKeep": 3})");
  EXPECT_EQ(get().morning_start, "09:50");
  EXPECT_EQ(get().backup_keep, 3u);
  // Replaced by another file, as an editor saves it.
  write_file(settings_of("default") += ".new", R"({"morningStart": "10:00"})");
  fs::rename(fs::path(settings_of("default")) += ".new", settings_of("default"));
  EXPECT_EQ(get().morning_start, "10:00");

  const fs::path chosen = dir.path() / "chosen";
  write_file(local() / "storage_path.json", R"({"dataDirectory": ")" + chosen.string() + R"("})");
  fs::create_directories(chosen / "users");  // a root a move has set up: a pointer never creates one
  // The pointer is on disk by now, yet the old folder is still served, with no data directory
  // reported.
  EXPECT_EQ(get().morning_start, "10:00");
  EXPECT_FALSE(get().data_directory);
  cache.clear();
  const SystemSettings moved = get();
  EXPECT_EQ(moved.morning_start, default_system_settings().morning_start);
  EXPECT_EQ(moved.data_directory, chosen.string());
  EXPECT_TRUE(fs::is_directory(chosen / "users" / "default"));

  write_file(chosen / "users" / "default" / "system_settings.json", R"({"afternoonEnd": "14:55"})");
  EXPECT_EQ(get().afternoon_end, "14:55");
  EXPECT_EQ(get().data_directory, chosen.string());
  // A file that disappears is no error: the values fall back to the defaults at the next read,
  // without clear().
  fs::remove(chosen / "users" / "default" / "system_settings.json");
  EXPECT_EQ(get().afternoon_end, default_system_settings().afternoon_end);
}

TEST_F(SettingsCacheTest, EachUserHasTheirOwnFileAndABrokenFileIsNotKept) {
  write_file(settings_of("alice"), R"({"morningStart": "09:40"})");
  EXPECT_EQ(get("alice").morning_start, "09:40");
  // Reading the default user between two reads for alice shows that neither result replaces the
  // other.
  EXPECT_EQ(get().morning_start, default_system_settings().morning_start);
  EXPECT_EQ(get("alice").morning_start, "09:40");

  write_file(settings_of("alice"), R"({"morningStart": )");
  auto broken = cache.get(xdg_known_folders(), "alice");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().detail().find("设置文件损坏"), std::string::npos) << broken.error().detail();
  // No clear() comes between the failure and this read, so a repaired file is picked up unaided.
  write_file(settings_of("alice"), R"({"morningStart": "09:41"})");
  EXPECT_EQ(get("alice").morning_start, "09:41");
}

}  // namespace
}  // namespace vorlane
