// A data-root move killed at every call that removes or renames a file: the runner runs
// under strace, which ends it at the N-th call of one kind, and the next start must
// leave the move taken or the new root as it found it (not there), with no temporary
// file or write probe of the program left anywhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/file_io.hpp"
#include "core/json_text.hpp"
#include "support/invoke_runner.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// Every temporary or write probe of the program's naming below `root`.
std::vector<std::string> own_temporaries(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_own_temp_file_name(name)) out.push_back(fs::relative(it->path(), root).string());
  }
  return out;
}

TEST(MoveKilledThroughTheRunner, EveryKillLeavesTheMoveTakenOrNothingInTheNewRoot) {
  if (std::system("strace -f -qq -o /dev/null true > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed or may not trace here";
  }
  testing::TempDir seeded;
  const auto seed = testing::run_invoke(seeded.path(), {R"({"id":1,"cmd":"create_platform","args":{"input":{"name":"A"}}})",
                                                        R"({"id":2,"cmd":"get_system_settings","args":{}})"});
  auto replies = testing::replies_by_id(seed);
  ASSERT_TRUE(replies[1].contains("ok") && replies[2].contains("ok")) << seed.stderr_text;
  const Json settings = replies[2]["ok"];
  for (const char* file : {"requests.jsonl", "replies.jsonl", "stderr.txt"}) fs::remove(seeded.path() / file);

  for (const char* call : {"unlink", "rename"}) {
    SCOPED_TRACE(call);
    bool finished = false;
    int kills = 0;
    for (int n = 1; n < 400 && !finished; ++n) {
      testing::TempDir run;
      fs::copy(seeded.path(), run.path(), fs::copy_options::recursive);
      const fs::path target = run.path() / "new root";
      Json input = settings;
      input["dataDirectory"] = target.string();
      const std::string wrapper = std::string("strace -f -qq -o /dev/null -e trace=") + call + " -e inject=" + call +
                                  ":signal=KILL:when=" + std::to_string(n);
      const auto killed = testing::run_invoke(
          run.path(), {R"({"id":1,"cmd":"save_system_settings","args":{"input":)" + input.dump() + "}}"}, "", "", wrapper);
      finished = killed.exit_code == 0 && testing::replies_by_id(killed)[1].contains("ok");

      const auto next = testing::run_invoke(run.path(), {R"({"id":2,"cmd":"get_system_settings","args":{}})",
                                                         R"({"id":3,"cmd":"get_platforms","args":{}})"});
      auto after = testing::replies_by_id(next);
      ASSERT_TRUE(after[2].contains("ok") && after[3].contains("ok")) << call << " " << n << ": " << next.stderr_text;
      EXPECT_EQ(after[3]["ok"].size(), 1u) << call << " " << n;
      const bool taken = after[2]["ok"]["dataDirectory"] == target.string();
      if (finished) {
        EXPECT_TRUE(taken) << n;
      }
      if (!taken) {
        EXPECT_FALSE(fs::exists(target)) << call << " " << n;
      }
      EXPECT_EQ(own_temporaries(run.path()), std::vector<std::string>{}) << call << " " << n;
      if (!finished) ++kills;
    }
    EXPECT_TRUE(finished) << "the move never ran to its end";
    std::cout << "[ KILLS    ] save_system_settings: " << kills << " kills at " << call << "\n";
  }
}

}  // namespace
}  // namespace vorlane
