// The market commands and the start-up catch-up through the headless runner, with the
// quote services replayed on loopback and the runner's clock pinned.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include "services/net/loopback_server.hpp"
#include "support/invoke_runner.hpp"

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

namespace vorlane {
namespace {

// Sets an environment variable, which the runner inherits, for as long as it lives.
class ScopedVariable {
 public:
  // Takes the old value before setting the new one, as setenv replaces it. Only the pointer to the
  // name is kept, so the name must outlive the object; the tests pass literals.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    // A variable that was not set before is removed again, not left behind as an empty one.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty when the variable did not exist, which is different from holding an empty string.
  std::optional<std::string> old_;
};

// Every requested code is quoted at 10.50 over a previous close of 10.00.
class QuoteList {
 public:
  QuoteList() {
    server_.http().Get(R"(/list=(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      std::string body;
      const std::string codes = req.matches[1].str();
      // Walks the comma-separated codes; the last has no comma and runs to the end. For "a,b" it
      // writes a line for a, moves to 2, writes one for b and stops.
      for (std::size_t start = 0; start < codes.size();) {
        auto comma = codes.find(',', start);
        if (comma == std::string::npos) comma = codes.size();
        body += "var hq_str_" + codes.substr(start, comma - start) + "=\"x,10.1,10.00,10.50,10.6,9.9\";\n";
        start = comma + 1;
      }
      res.set_content(body, "text/javascript; charset=GBK");
    });
    server_.start();
  }
  std::string base() const { return server_.base_url(); }
  int requests() const { return requests_; }

 private:
  // Atomic because the server's thread counts while the test reads. Declared before the server, it
  // is destroyed after it, so the handler never outlives its counter.
  std::atomic<int> requests_{0};
  testing::LoopbackServer server_;
};

TEST(MarketLoop, AnEmptyInputAfterACloseRunsTheCatchUpAndTheCommandsReadWhatItLeft) {
  QuoteList quotes;
  testing::TempDir dir;
  const ScopedVariable list("VORLANE_QUOTE_LIST_BASE_URL", quotes.base());
  // A Friday at 16:00 in UTC+8, after the close, for both runs.
  const ScopedVariable now("VORLANE_INVOKE_NOW", "2024-06-07T16:00:00+08:00");
  {
    // Holds for this run only; the block's end restores the earlier state before the second run.
    const ScopedVariable catch_up("VORLANE_NO_CATCH_UP", "");
    const auto out = testing::run_invoke(dir.path(), {});
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    // No command was sent, so any output must begin with an event and not a reply.
    EXPECT_TRUE(out.lines.empty() || out.lines[0].find("\"event\"") != std::string::npos);
    EXPECT_GT(quotes.requests(), 0);  // the whole seeded list, 120 codes a request
  }

  // The same folder as before, so this new process reads what the first one stored.
  const auto out = testing::run_invoke(
      dir.path(), {R"({"id":1,"cmd":"get_latest_settlement_sync_at","args":{}})",
                   R"({"id":2,"cmd":"get_settlement_sync_status","args":{}})",
                   R"({"id":3,"cmd":"start_price_polling","args":{"input":{"intervalSecs":0}}})",
                   R"({"id":4,"cmd":"stop_price_polling","args":{}})",
                   R"({"id":5,"cmd":"stop_price_polling","args":{}})",
                   R"({"id":6,"cmd":"refresh_prices_once","args":{}})",
                   R"({"id":7,"cmd":"start_price_polling","args":{"input":{"intervalSecs":-1}}})"});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  std::vector<std::string> replies;
  for (const auto& line : out.lines) {
    // Events may appear between replies, so they are dropped before the replies are counted and
    // indexed.
    if (line.find("\"event\"") == std::string::npos) replies.push_back(line);
  }
  ASSERT_EQ(replies.size(), 7u) << out.stderr_text;
  // Compares the beginning only: any time from 16:00 to 16:09 passes, as the exact second is not
  // fixed.
  EXPECT_EQ(replies[0].rfind(R"({"id":1,"ok":"2024-06-07 16:0)", 0), 0u) << replies[0];
  EXPECT_EQ(replies[1], R"({"id":2,"ok":{"status":"idle"}})");
  EXPECT_EQ(replies[2], R"({"id":3,"ok":null})");
  EXPECT_EQ(replies[3], R"({"id":4,"ok":null})");
  // Stopping when polling has already stopped is not an error.
  EXPECT_EQ(replies[4], R"({"id":5,"ok":null})");
  EXPECT_EQ(replies[5], R"({"id":6,"ok":0})");  // nothing held: no request, no event
  // An interval of 0 was accepted above, but a negative one is refused.
  EXPECT_EQ(replies[6].rfind(R"({"id":7,"err":)", 0), 0u) << replies[6];
}

}  // namespace
}  // namespace vorlane

#endif
