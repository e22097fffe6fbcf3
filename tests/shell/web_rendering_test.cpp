#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "app_context/web_rendering.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

// Only a render node counts as a GPU: a display-only card node, other files or no folder at
// all (a container, a virtual machine) leave the web view painting on the processor.
TEST(WebRendering, OnlyARenderNodeIsAGpu) {
  testing::TempDir dir;
  const auto dri = dir / "dri";
  EXPECT_FALSE(has_gpu_render_node(dri));  // no folder
  std::filesystem::create_directories(dri / "by-path");
  std::ofstream(dri / "card0");
  EXPECT_FALSE(has_gpu_render_node(dri));
  std::ofstream(dri / "renderD128");
  EXPECT_TRUE(has_gpu_render_node(dri));
}

// The choice is made only where nobody made it: no render node sets the variable, a
// render node leaves it unset, and a value already there (even "0") is kept.
TEST(WebRendering, ChoosesProcessorPaintingWithoutAGpuAndKeepsAChoiceMade) {
  const char* before = std::getenv(kCpuRenderingVariable);
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  testing::TempDir dir;
  const auto none = dir / "none";
  const auto gpu = dir / "gpu";
  std::filesystem::create_directories(gpu);
  std::ofstream(gpu / "renderD128");
  struct Case { const char* preset; const std::filesystem::path* dri; const char* expected; };
  const Case cases[] = {
      {nullptr, &none, "1"},
      {nullptr, &gpu, nullptr},
      {"0", &none, "0"},
      {"1", &gpu, "1"},
  };
  for (const auto& c : cases) {
    if (c.preset) ::setenv(kCpuRenderingVariable, c.preset, 1);
    else ::unsetenv(kCpuRenderingVariable);
    choose_web_rendering(*c.dri);
    const char* now = std::getenv(kCpuRenderingVariable);
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt,
              c.expected ? std::optional<std::string>(c.expected) : std::nullopt)
        << (c.preset ? c.preset : "unset") << " " << c.dri->string();
  }
  if (saved) ::setenv(kCpuRenderingVariable, saved->c_str(), 1);
  else ::unsetenv(kCpuRenderingVariable);
}

}  // namespace
}  // namespace vorlane
