#include <gtest/gtest.h>

#include <algorithm>

#include "core/json_text.hpp"
#include "support/invoke_runner.hpp"

namespace vorlane {
namespace {

TEST(HeadlessRunner, AnswersEveryLineThenEndsWithItsInput) {
  testing::TempDir dir;
  const auto out = testing::run_invoke(dir.path(), {
                                                       R"({"id": 1, "cmd": "no_such_command", "args": {}})",
                                                       R"({"id": "two", "cmd": "Get_platforms"})",
                                                       "this is not json",
                                                       "",
                                                       R"({"id": 4, "args": {}})",
                                                   });
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  std::vector<std::string> replies;
  for (const auto& line : out.lines) {
    auto v = parse_json(line);
    ASSERT_TRUE(v) << line;
    if (!v->contains("event")) replies.push_back(line);
  }
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_NE(std::find(replies.begin(), replies.end(), R"({"id":1,"err":"Command no_such_command not found"})"),
            replies.end());
  EXPECT_NE(std::find(replies.begin(), replies.end(), R"({"id":"two","err":"Command Get_platforms not found"})"),
            replies.end());
  const auto invalid = std::count_if(replies.begin(), replies.end(),
                                     [](const std::string& l) { return l.starts_with(R"({"id":null,"err":"invalid request)"); });
  EXPECT_EQ(invalid, 2);
}

}  // namespace
}  // namespace vorlane
