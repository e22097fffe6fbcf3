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

// Without a render node the processor paints and the variable says so, unless it was set
// already (even to "0"); with one the web view keeps its own choice and the variable stays unset.
TEST(WebRendering, ProcessorPaintingOnlyWithoutAGpu) {
  const char* before = std::getenv(kCpuRenderingVariable);
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  testing::TempDir dir;
  const auto none = dir / "none";
  const auto gpu = dir / "gpu";
  std::filesystem::create_directories(gpu);
  std::ofstream(gpu / "renderD128");
  struct Case { const char* preset; const std::filesystem::path* dri; WebRendering rendering; const char* variable; };
  const Case cases[] = {
      {nullptr, &none, WebRendering::Processor, "1"},
      {nullptr, &gpu, WebRendering::Gpu, nullptr},
      {"0", &none, WebRendering::Processor, "0"},
      {"1", &gpu, WebRendering::Gpu, "1"},
  };
  for (const auto& c : cases) {
    if (c.preset) ::setenv(kCpuRenderingVariable, c.preset, 1);
    else ::unsetenv(kCpuRenderingVariable);
    EXPECT_EQ(choose_web_rendering(*c.dri), c.rendering);
    const char* now = std::getenv(kCpuRenderingVariable);
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt,
              c.variable ? std::optional<std::string>(c.variable) : std::nullopt)
        << (c.preset ? c.preset : "unset") << " " << c.dri->string();
  }
  if (saved) ::setenv(kCpuRenderingVariable, saved->c_str(), 1);
  else ::unsetenv(kCpuRenderingVariable);
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_env_value(const char* name, const std::optional<std::string>& value) {
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

// Painted by the processor, the window's GL loader finds no EGL driver until the web
// context is built, then the user's own setting (or none) is back for the web processes;
// GTK's GL stays off unless the user chose otherwise. A GPU machine keeps both as they are.
TEST(WebRendering, GlDriversAreKeptFromTheWindowOnlyWhileItBuildsItsContext) {
  const auto saved_vendors = env_value(kEglVendorFilesVariable);
  const auto saved_gdk = env_value("GDK_GL");
  struct Case { WebRendering rendering; const char* vendors; const char* gdk; const char* vendors_kept; const char* gdk_after; };
  const Case cases[] = {
      {WebRendering::Processor, nullptr, nullptr, kNoEglVendorFile, "disable"},
      {WebRendering::Processor, "/etc/own_vendor.json", "always", kNoEglVendorFile, "always"},
      {WebRendering::Gpu, nullptr, nullptr, nullptr, nullptr},
      {WebRendering::Gpu, "/etc/own_vendor.json", nullptr, "/etc/own_vendor.json", nullptr},
  };
  const auto text = [](const char* t) { return t ? std::optional<std::string>(t) : std::nullopt; };
  for (const auto& c : cases) {
    const std::string label = std::string(c.vendors ? c.vendors : "unset") + (c.rendering == WebRendering::Gpu ? " gpu" : " processor");
    set_env_value(kEglVendorFilesVariable, text(c.vendors));
    set_env_value("GDK_GL", text(c.gdk));
    keep_gl_drivers_from_window(c.rendering);
    EXPECT_EQ(env_value(kEglVendorFilesVariable), text(c.vendors_kept)) << label;
    EXPECT_EQ(env_value("GDK_GL"), text(c.gdk_after)) << label;
    let_web_processes_find_gl_drivers();
    EXPECT_EQ(env_value(kEglVendorFilesVariable), text(c.vendors)) << label;
    EXPECT_EQ(env_value("GDK_GL"), text(c.gdk_after)) << label;
    let_web_processes_find_gl_drivers();  // a second call changes nothing
    EXPECT_EQ(env_value(kEglVendorFilesVariable), text(c.vendors)) << label;
  }
  set_env_value(kEglVendorFilesVariable, saved_vendors);
  set_env_value("GDK_GL", saved_gdk);
}

}  // namespace
}  // namespace vorlane
