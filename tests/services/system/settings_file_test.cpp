#include "services/system/settings_file.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "cmd/app_settings.hpp"
#include "cmd/system/settings_commands.hpp"
#include "cmd/system/user_commands.hpp"
#include "db/storage_test_support.hpp"
#include "main/setup.hpp"
#include "support/dispatch.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class SettingsLoadTest : public testing::StorageTest {
 protected:
  fs::path settings_of(const char* user_folder) const {
    return roaming() / "users" / user_folder / "system_settings.json";
  }
  Result<SystemSettings> load(std::optional<std::string_view> user = std::nullopt) {
    return load_system_settings(xdg_known_folders(), user);
  }
};

TEST_F(SettingsLoadTest, WithoutAFileTheDefaultsCarryThePointersFolderAndNothingIsWritten) {
  auto plain = load();
  ASSERT_TRUE(plain) << plain.error().debug_text();
  EXPECT_EQ(*plain, default_system_settings());
  EXPECT_FALSE(plain->data_directory);
  EXPECT_FALSE(fs::exists(settings_of("default")));

  const fs::path chosen = dir.path() / "chosen root";
  write_file(local() / "storage_path.json", R"({"dataDirectory": "  )" + chosen.string() + R"(  "})");
  fs::create_directories(chosen / "users");  // a root a move has set up
  auto pointed = load();
  ASSERT_TRUE(pointed) << pointed.error().debug_text();
  EXPECT_EQ(pointed->data_directory, chosen.string());
  EXPECT_TRUE(fs::is_directory(chosen / "users" / "default"));  // the user folder is proven there
  EXPECT_FALSE(fs::exists(chosen / "users" / "default" / "system_settings.json"));
}

TEST_F(SettingsLoadTest, AFileFillsTheKeysItLacksAndNeverDecidesTheDataDirectory) {
  write_file(settings_of("default"), R"({"backupKeep": 5, "dataDirectory": "/somewhere/else"})");
  auto partial = load();
  ASSERT_TRUE(partial) << partial.error().debug_text();
  SystemSettings expected;
  expected.backup_keep = 5;
  EXPECT_EQ(*partial, expected);  // dataDirectory null: there is no pointer

  // The array form gives the values in key order.
  write_file(settings_of("u_1"), "[false, 7, \"08:00\"]\n\t");
  auto array = load("u.1");
  ASSERT_TRUE(array) << array.error().debug_text();
  EXPECT_FALSE(array->auto_refresh);
  EXPECT_EQ(array->refresh_interval_secs, 7u);
  EXPECT_EQ(array->morning_start, "08:00");
  EXPECT_EQ(array->morning_end, "11:30");
}

TEST_F(SettingsLoadTest, ABrokenFileIsAnErrorWithTheReadersMessageAndPosition) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"a key given twice", R"({"backupKeep": 5, "backupKeep": 6})", "duplicate field `backupKeep` at line 1 column 30"},
      {"text after the object", "{\"backupKeep\": 5}\n x", "trailing characters at line 2 column 2"},
      {"an empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"a wrong type", "{\n  \"autoRefresh\": \"yes\"\n}",
       R"(invalid type: string "yes", expected a boolean at line 2 column 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(settings_of("default"), c.text);
    auto r = load();
    ASSERT_FALSE(r);
    // The file is named, so the error does not read as a fault in the request.
    EXPECT_EQ(r.error(), AppError::invalid_argument("设置文件损坏: " + settings_of("default").string() + ": " + c.message));
  }
}

TEST_F(SettingsLoadTest, UnreadableFileOrPointerFailsTheLoad) {
  fs::create_directories(settings_of("default"));  // a folder where the file should be
  auto folder = load();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(),
            AppError::invalid_argument("读取设置文件失败: " + settings_of("default").string() + ": Is a directory"));
  fs::remove(settings_of("default"));

  write_file(local() / "storage_path.json", "{\"dataDirectory\": ");
  auto pointer = load();
  ASSERT_FALSE(pointer);
  EXPECT_TRUE(pointer.error().detail().starts_with("数据目录配置格式非法: ")) << pointer.error().detail();
}

// ---- the current user's settings, and get_system_settings ----

class CurrentSettingsTest : public SettingsLoadTest {
 protected:
  void SetUp() override {
    SetupOptions options;
    options.seed = seed.source();
    auto s = setup_app(app, options);
    ASSERT_TRUE(s) << s.error().debug_text();
    state = std::move(*s);
    register_settings_commands(table);
    register_user_commands(table);
    dispatcher.emplace(table, workers, CommandContext{&app, state.get()});
  }

  testing::SmallSeed seed{testing::kTwoSecuritiesJson};
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2024} / 5 / 6)};
  AppHandle app{nullptr, &clock, nullptr, {}};
  std::unique_ptr<AppState> state;
  CommandTable table;
  WorkerPool workers;
  std::optional<Dispatcher> dispatcher;
};

TEST_F(CurrentSettingsTest, FollowTheUserOfTheDatabaseContext) {
  write_file(settings_of("default"), R"({"backupKeep": 3})");

  auto before_state = current_system_settings(nullptr);  // early in start-up: the default user
  ASSERT_TRUE(before_state);
  EXPECT_EQ(before_state->backup_keep, 3u);

  // A folder holding settings but no ledger is a lost ledger, so the user's databases
  // are made by the switch before their settings are written.
  ASSERT_TRUE(testing::call_json(*dispatcher, "switch_user_database", R"({"userId": "u1"})").ok);
  write_file(settings_of("u1"), R"({"backupKeep": 4})");
  auto current = current_system_settings(state.get());
  ASSERT_TRUE(current);
  EXPECT_EQ(current->backup_keep, 4u);

  SystemSettings expected;
  expected.backup_keep = 4;
  EXPECT_EQ(testing::call_json(*dispatcher, "get_system_settings", "{}"),
            (Reply{true, serialize_system_settings(expected)}));
}

TEST_F(CurrentSettingsTest, GetSystemSettingsReportsABrokenFileInsteadOfDefaults) {
  write_file(settings_of("default"), "{} {}");
  EXPECT_EQ(testing::call_json(*dispatcher, "get_system_settings", "{}"),
            (Reply{false, R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 设置文件损坏: )" +
                              settings_of("default").string() + R"(: trailing characters at line 1 column 4",)"
                              R"("message":"参数错误"})"}));
}

// A hostile settings file is a named error within a second: a FIFO would wait for a
// writer, a link to /dev/zero would be read without end.
TEST_F(SettingsLoadTest, AFifoOrADeviceAsSettingsFileIsANamedErrorAtOnce) {
  const fs::path file = settings_of("default");
  fs::create_directories(file.parent_path());
  const auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    const auto started = std::chrono::steady_clock::now();
    auto r = load();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              AppError::invalid_argument("读取设置文件失败: " + file.string() + ": not a regular file"));
  };
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  check("a FIFO");
  fs::remove(file);
  fs::create_symlink("/dev/zero", file);
  check("a link to /dev/zero");
  fs::remove(file);
  // A link to nothing is a damaged settings file, not a missing one.
  fs::create_symlink(file.parent_path() / "gone.json", file);
  auto dangling = load();
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error(), AppError::invalid_argument("设置文件损坏: " + file.string() + ": 链接目标不存在"));
  fs::remove(file);
  write_file(file, std::string(2 * 1024 * 1024, ' '));
  auto big = load();
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().detail().find("larger than 1048576 bytes"), std::string::npos) << big.error().detail();
}

TEST_F(CurrentSettingsTest, WhatTheProgramCreatesIsTheOwnersAloneWhateverTheUmask) {
  const mode_t old_mask = ::umask(022);
  SystemSettings input = default_system_settings();
  input.backup_keep = 3;
  const std::string args = R"({"input":)" + serialize_system_settings(input) + "}";
  const auto saved = testing::call_json(*dispatcher, "save_system_settings", args.c_str());
  ::umask(old_mask);
  ASSERT_TRUE(saved.ok) << saved.json;
  const auto mode = [](const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  const fs::path user = roaming() / "users" / "default";
  EXPECT_EQ(mode(roaming()), 0700u);
  EXPECT_EQ(mode(roaming() / "users"), 0700u);
  EXPECT_EQ(mode(user), 0700u);
  EXPECT_EQ(mode(user / "securities.db"), 0600u);
  EXPECT_EQ(mode(user / "finance.db"), 0600u);
  EXPECT_EQ(mode(settings_of("default")), 0600u);

  // An existing database is tightened when it is opened.
  fs::permissions(user / "finance.db", fs::perms(0644));
  ASSERT_TRUE(open_database_pool(user / "finance.db"));
  EXPECT_EQ(mode(user / "finance.db"), 0600u);
}

// A replace killed between writing its temporary and renaming it leaves the temporary;
// the next start removes it, and only what the program names so.
TEST_F(SettingsLoadTest, TheNextStartRemovesTemporariesLeftByAKilledWriter) {
  const fs::path user = roaming() / "users" / "default";
  fs::create_directories(user);
  fs::create_directories(local());
  const pid_t child = ::fork();
  if (child == 0) {
    ::raise(SIGSTOP);  // the parent kills it here: mid-replace, as far as the files go
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  const std::string leftover = fmt::format(".system_settings.json.{}.0.tmp", child);
  write_file(user / leftover, "{\"backupK");
  write_file(local() / fmt::format(".storage_path.json.{}.3.tmp", child), "{");
  write_file(user / fmt::format(".tsl_write_probe.{}.1.tmp", child), "");
  write_file(user / "notes.tmp", "the user's");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // A backup killed mid-copy: its copies and their journals in the month folder; one
  // killed between its two renames: the marker and one half under its final name. A
  // finished backup beside them stays whole.
  const fs::path month = user / "backups" / "2024-06";
  fs::create_directories(month);
  write_file(month / fmt::format(".securities_20240607_220000.db.{}.0.copy.tmp", child), "half");
  write_file(month / fmt::format(".securities_20240607_220000.db.{}.0.copy.tmp-journal", child), "j");
  write_file(month / fmt::format(".backup_pair_20240608_090000.{}.1.tmp", child), "");
  write_file(month / "securities_20240608_090000.db", "moved before the kill");
  write_file(month / "securities_20240601_090000.db", "whole");
  write_file(month / "finance_20240601_090000.db", "whole");
  // A temporary of a process still running is left to it.
  const std::string live = fmt::format(".system_settings.json.{}.9.tmp", ::getppid());
  write_file(user / live, "{");

  remove_temp_file_leftovers(xdg_known_folders());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(user)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{live, "backups", "notes.tmp"}));
  EXPECT_TRUE(fs::is_empty(local()));
  std::vector<std::string> backups;
  for (const auto& e : fs::directory_iterator(month)) backups.push_back(e.path().filename().string());
  std::sort(backups.begin(), backups.end());
  EXPECT_EQ(backups, (std::vector<std::string>{"finance_20240601_090000.db", "securities_20240601_090000.db"}));
}

}  // namespace
}  // namespace vorlane
