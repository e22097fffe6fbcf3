/*
 * Tests where exports may be written and what happens to a file already there. Most cases send a
 * small base64 image through the save command, then read the target back or compare the start of
 * the refusal. Two tests run the other export commands and the template download on the same kinds
 * of target, since they must follow the same rules. Files go under the temporary root except the
 * default image, which lands beside the test executable and is removed in TearDown.
 */
#include "services/export/export_paths.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/executable_path.hpp"
#include "core/file_io.hpp"
#include "services/ledger/ledger_test_support.hpp"
#include "support/scoped_zone.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// A 1x1 PNG.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

class ExportPathsTest : public testing::LedgerAppTest {
 protected:
  // The default image lies outside the temporary root, so the base class would not clear it. The
  // error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    std::error_code ec;
    if (!default_image.empty()) fs::remove(default_image, ec);
    LedgerAppTest::TearDown();
  }
  Reply save(const Json& input) { return call("save_base64_image_data", Json{{"input", input}}.dump()); }
  // The start of a refusal whose detail begins with `message`.
  static std::string refusal_head(const std::string& message) {
    // The JSON string is left open on purpose: tests match this as a prefix, because the text
    // after the message may vary.
    return std::string(R"({"code":"INVALID_ARGUMENT","detail":"参数错误: )") + message;
  }
  std::string png_bytes() const {
    auto decoded = base64_decode(kPng);
    return std::string(decoded->begin(), decoded->end());
  }

  // POSIX zone strings count hours west of Greenwich as positive, so +05 here means UTC-5.
  testing::ScopedZone zone{"VLT+05"};
  // Stays empty unless a test saves to the default place; set it before saving so that TearDown
  // also cleans up after a failed check.
  fs::path default_image;
};

TEST_F(ExportPathsTest, ADataUrlAndPlainTextGiveTheSameBytesAtThePickedPath) {
  // Neither "new" nor "deeper" exists yet; the save has to create both.
  const std::string a = (dir / "new" / "deeper" / "a.png").string();
  // With an exportPath present, fileName plays no part.
  const Json data_url{{"base64Data", std::string("data:image/png;base64,") + kPng},
                      {"exportPath", a},
                      {"fileName", "ignored.png"}};
  EXPECT_EQ(save(data_url), (Reply{true, Json(a).dump()}));
  const std::string b = (dir / "b.png").string();
  // White space around the base64 text is dropped; inside the text it is an error, as the "QU JD"
  // case of the next test shows.
  const Json padded{{"base64Data", std::string("\n  ") + kPng + " \r\n"}, {"exportPath", b}};
  EXPECT_EQ(save(padded), (Reply{true, Json(b).dump()}));
  EXPECT_EQ(read_text_file(a), png_bytes());
  EXPECT_EQ(read_text_file(b), png_bytes());
  // An existing file is replaced.
  const Json replacing{{"base64Data", "QUJD"}, {"exportPath", b}};
  EXPECT_TRUE(save(replacing).ok);
  EXPECT_EQ(read_text_file(b), "ABC");
}

TEST_F(ExportPathsTest, RefusalsComeBeforeAnyFolderIsMade) {
  const std::string base = dir.path().string();
  struct Case {
    Json input;
    std::string detail_prefix;
  };
  // A parent step is refused even where the path would resolve to a harmless place:
  // base/made/../x.png is simply base/x.png. The relative path with a parent step gets the message
  // about the step, not the one about absolute paths, which fixes the order of the two checks.
  const Case cases[] = {
      {{{"base64Data", "QU JD"}, {"exportPath", base + "/made/x.png"}}, "Base64解码失败: "},
      {{{"base64Data", "QUJD"}, {"exportPath", base + "/made/../x.png"}},
       "导出路径非法: " + base + "/made/../x.png"},
      {{{"base64Data", "QUJD"}, {"exportPath", "../made/x.png"}}, "导出路径非法: ../made/x.png"},
      {{{"base64Data", "QUJD"}, {"fileName", "../x.png"}}, "导出文件名非法: ../x.png"},
      {{{"base64Data", "QUJD"}, {"fileName", "/etc/x.png"}}, "导出文件名非法: /etc/x.png"},
      {{{"base64Data", "QUJD"}, {"fileName", ".."}}, "导出文件名非法: .."},
      {{{"base64Data", "QUJD"}, {"fileName", "."}}, "导出文件名非法: ."},
      {{{"base64Data", "QUJD"}, {"exportPath", ""}}, "导出路径必须是绝对路径: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    Reply r = save(c.input);
    EXPECT_FALSE(r.ok);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.json.rfind(refusal_head(c.detail_prefix), 0), 0u) << r.json;
  }
  // A successful save creates missing parents, so an absent "made" shows that the refusals came
  // first.
  EXPECT_FALSE(fs::exists(dir / "made"));
  // Two dots inside a name are no parent step.
  const Json dotted{{"base64Data", "QUJD"}, {"exportPath", base + "/a..b.png"}};
  EXPECT_TRUE(save(dotted).ok);
}

// Every command that writes a file the user named refuses a target that is there and is
// not a regular file, and leaves it as it was.
TEST_F(ExportPathsTest, TargetsThatAreNoRegularFileAreLeftAlone) {
  const fs::path here = dir / "targets";
  fs::create_directory(here);
  const fs::path fifo = here / "pipe";
  // Opening a pipe for writing normally waits for a reader, so a command that opened its target
  // before checking its type could hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = here / "folder";
  fs::create_directory(folder);
  const fs::path dangling = here / "dangling";
  // Following this link would create "nowhere", which must still be absent at the end.
  fs::create_symlink(here / "nowhere", dangling);
  const fs::path device = here / "device";
  // A character device (the null device's numbers) where the test may make one.
  const bool have_device = mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  if (!have_device) std::cout << "[ SKIPPED  ] the character device case: mknod is not allowed here\n";

  // Builds the arguments of each command for one target, as they name the path differently:
  // exportPath at the top level, exportPath within input, or outputPath.
  auto commands = [&](const std::string& target) {
    const Json path = target;
    return std::vector<std::pair<std::string, std::string>>{
        {"export_all_system_data", Json{{"exportPath", path}}.dump()},
        {"export_finance_system_data", Json{{"exportPath", path}}.dump()},
        {"export_custom_table_data",
         Json{{"input", {{"sheetName", "s"}, {"columns", {"a"}}, {"rows", Json::array()}, {"exportPath", path}}}}
             .dump()},
        {"save_base64_image_data", Json{{"input", {{"base64Data", "QUJD"}, {"exportPath", path}}}}.dump()},
        {"download_import_template", Json{{"outputPath", path}}.dump()},
    };
  };
  // The last entry is relative and is refused for that reason, before its type matters; "made" is
  // looked for later in the working directory.
  std::vector<std::pair<fs::path, std::string>> targets{{fifo, "不是普通文件: "},
                                                        {folder, "不是普通文件: "},
                                                        {dangling, "不是普通文件: "},
                                                        {"made/x.xlsx", "导出路径必须是绝对路径: "}};
  if (have_device) targets.emplace_back(device, "不是普通文件: ");
  for (const auto& [target, message] : targets) {
    for (const auto& [name, args] : commands(target.string())) {
      SCOPED_TRACE(name + " " + args);
      Reply r = call(name, args);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.json.rfind(refusal_head(message + target.string()), 0), 0u) << r.json;
    }
  }
  struct stat st {};
  EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(fs::is_symlink(dangling) && !fs::exists(here / "nowhere"));
  if (have_device) {
    EXPECT_TRUE(stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode));
  }
  EXPECT_FALSE(fs::exists("made"));
  // Nothing was left beside the targets either.
  std::size_t entries = 0;
  // The pipe, the folder and the link make three entries, the device a fourth; a leftover
  // temporary file would raise the count.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(here)) ++entries;
  EXPECT_EQ(entries, have_device ? 4u : 3u);

  // A link to a regular file writes that file and keeps the link.
  const fs::path real = here / "real.png";
  ASSERT_TRUE(write_text_file_replacing(real, "old"));
  const fs::path link = here / "link.png";
  fs::create_symlink(real, link);
  // The reply names the file that was written, not the link that was asked for. Replacing the link
  // itself by a rename would leave the real file with "old".
  EXPECT_EQ(save(Json{{"base64Data", "QUJD"}, {"exportPath", link.string()}}),
            (Reply{true, Json(real.string()).dump()}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text_file(real), "ABC");
}

TEST_F(ExportPathsTest, TheDefaultGoesBesideTheExecutableUnderTheLocalTime) {
  auto exports = resolve_exports_dir(state->known_folders());
  ASSERT_TRUE(exports);
  EXPECT_EQ(*exports, current_executable()->parent_path() / "exports");
  // The zone moves the date as well as the hour, so the name carries the 7th.
  default_image = *exports / "复盘报告_20240607_210000.png";  // 2024-06-08 10:00 at UTC+8 is 21:00 at UTC-5
  const Json unnamed{{"base64Data", kPng}};
  EXPECT_EQ(save(unnamed), (Reply{true, Json(default_image.string()).dump()}));
  EXPECT_EQ(read_text_file(default_image), png_bytes());
  // An empty name names the folder itself.
  const Json empty_name{{"base64Data", kPng}, {"fileName", ""}};
  EXPECT_EQ(save(empty_name).json.rfind(refusal_head("不是普通文件: "), 0), 0u);

  // The user's export folder is a different place from the one beside the executable, and asking
  // for it is enough to create it.
  const std::string user_dir = Json::parse(call("get_default_export_directory", "{}").json);
  EXPECT_EQ(fs::path(user_dir), roaming() / "users" / "default" / "exports");
  EXPECT_TRUE(fs::is_directory(user_dir));
}

// A write cut short (here by a file-size limit) leaves the previous file as it was.
TEST_F(ExportPathsTest, AFailedWriteKeepsTheOldFile) {
  const fs::path target = dir / "keep.png";
  ASSERT_TRUE(write_text_file_replacing(target, "old"));
  // The size limit applies to a whole process and a lowered hard limit cannot normally be raised
  // again, so the write runs in a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal kills the process at the limit; ignored, it lets the write fail with
    // an error that the code can report.
    signal(SIGXFSZ, SIG_IGN);
    // Two bytes are fewer than the image needs, so the write must break off partway.
    const rlimit limit{2, 2};
    setrlimit(RLIMIT_FSIZE, &limit);
    SaveImageInput input;
    input.base64_data = kPng;
    input.export_path = target.string();
    auto saved = save_base64_image(state->known_folders(), clock, input);
    // _exit skips destructors and exit handlers, so the child does not remove the temporary folder
    // the parent still uses. Status 0 means the save failed with the expected message.
    _exit(!saved && saved.error().detail().rfind("写入图片失败: ", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The exit status has meaning only if the child ended by itself, so that is tested first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_text_file(target), "old");
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// The import template is written like every export: through a temporary no one could
// have planted (a link at the old predictable "<target>.partial" is not followed) and
// with the export's mode whatever the umask.
TEST_F(ExportPathsTest, TheTemplateIsWrittenLikeEveryExport) {
  const fs::path here = dir / "template";
  fs::create_directory(here);
  const fs::path victim = here / "victim";
  ASSERT_TRUE(write_text_file_replacing(victim, "mine"));
  fs::create_symlink(victim, here / "t.xlsx.partial");
  // With a usual mask of 022 a file created as 0666 would end up as 0644 by chance. A mask of 0
  // shows that the mode is set explicitly. The old mask is put back before the first ASSERT, which
  // could otherwise leave the test early with the mask still changed.
  const mode_t before = ::umask(0);
  const Reply made = call("download_import_template", Json{{"outputPath", (here / "t.xlsx").string()}}.dump());
  const Reply exported = call("export_custom_table_data",
                              Json{{"input", {{"sheetName", "s"}, {"columns", {"a"}}, {"rows", Json::array()},
                                              {"exportPath", (here / "e.xlsx").string()}}}}
                                  .dump());
  ::umask(before);
  ASSERT_TRUE(made.ok) << made.json;
  ASSERT_TRUE(exported.ok) << exported.json;
  EXPECT_EQ(read_text_file(victim), "mine");
  // 07777 keeps the permission, set-id and sticky bits and drops the file type. The check is an
  // EXPECT because an ASSERT cannot be used in a function that returns a value.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(here / "t.xlsx"), mode(here / "e.xlsx"));
  EXPECT_EQ(mode(here / "t.xlsx"), 0644u);
  // An xlsx workbook is a zip archive, which starts with the letters PK.
  EXPECT_EQ(read_text_file(here / "t.xlsx")->substr(0, 2), "PK");
}

}  // namespace
}  // namespace vorlane
