#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app_context/web_memory.hpp"

namespace vorlane {
namespace {

// The web process's script engine plans for 384 MB at most, for less on a smaller machine,
// for 384 MB where the machine's memory is unknown, and a value already set (by a developer
// measuring) is left as it is.
TEST(WebMemory, ScriptEnginePlansForAtMost384Megabytes) {
  const char* before = std::getenv(kScriptRamVariable);
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  struct Case { const char* preset; std::uint64_t physical; std::uint64_t planned; const char* variable; };
  const Case cases[] = {
      {nullptr, 24 * kGiB, 384 * kMiB, "402653184"},
      {nullptr, 256 * kMiB, 256 * kMiB, "268435456"},
      {nullptr, 0, 384 * kMiB, "402653184"},
      {"2147483648", 24 * kGiB, 2 * kGiB, "2147483648"},
  };
  for (const auto& c : cases) {
    if (c.preset) ::setenv(kScriptRamVariable, c.preset, 1);
    else ::unsetenv(kScriptRamVariable);
    EXPECT_EQ(plan_web_script_memory(c.physical), c.planned) << c.physical;
    const char* now = std::getenv(kScriptRamVariable);
    EXPECT_STREQ(now, c.variable) << c.physical;
  }
  EXPECT_GT(physical_memory_bytes(), 0u);
  if (saved) ::setenv(kScriptRamVariable, saved->c_str(), 1);
  else ::unsetenv(kScriptRamVariable);
}

}  // namespace
}  // namespace vorlane
