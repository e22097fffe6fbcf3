#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "main/headless_runner.hpp"

namespace vorlane {
namespace {

// Replies far larger than the stream's buffer, written in pieces from several threads at
// once (replies and events do so), each come out as one whole line of their own.
TEST(LineWriter, PiecesOfLargeLinesFromManyThreadsNeverInterleave) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    LineWriter writer(file);
    std::vector<std::thread> threads;
    for (char c : {'a', 'b', 'c', 'd'}) {
      threads.emplace_back([&writer, c] {
        const std::string body(300'000, c);
        for (int i = 0; i < 20; ++i) writer.write_line({"{\"id\":", std::to_string(i), ",\"ok\":\"", body, "\"}"});
        writer.write_line(std::string("{\"event\":\"") + c + "\"}");
      });
    }
    for (auto& t : threads) t.join();
  }
  std::rewind(file);
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);

  int replies = 0, events = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last line is not ended";
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.starts_with("{\"event\":")) {
      ++events;
      continue;
    }
    ++replies;
    const std::size_t open = line.find(":\"") + 2;
    ASSERT_EQ(line.size() - open - 2, 300'000u);
    EXPECT_EQ(line.find_first_not_of(line[open], open), line.size() - 2) << "a line holds pieces of another";
    EXPECT_TRUE(line.ends_with("\"}"));
  }
  EXPECT_EQ(replies, 80);
  EXPECT_EQ(events, 4);
}

}  // namespace
}  // namespace vorlane
