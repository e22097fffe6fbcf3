#include "app_context/web_rendering.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

namespace vorlane {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A node this user may not open (not in its group) leaves the software OpenGL in use.
    if (it->path().filename().string().starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

WebRendering choose_web_rendering(const std::filesystem::path& dri_dir) {
  if (has_gpu_render_node(dri_dir)) return WebRendering::Gpu;
  ::setenv(kCpuRenderingVariable, "1", 0);
  return WebRendering::Processor;
}

namespace {

struct KeptVendorFiles {
  bool kept = false;
  std::optional<std::string> before;  // the user's own value, if any
};

KeptVendorFiles& kept_vendor_files() {
  static KeptVendorFiles kept;
  return kept;
}

}  // namespace

void keep_gl_drivers_from_window(WebRendering rendering) {
  KeptVendorFiles& kept = kept_vendor_files();
  if (rendering != WebRendering::Processor || kept.kept) return;
  ::setenv("GDK_GL", "disable", 0);
  if (const char* value = std::getenv(kEglVendorFilesVariable)) kept.before = value;
  ::setenv(kEglVendorFilesVariable, kNoEglVendorFile, 1);
  kept.kept = true;
}

void let_web_processes_find_gl_drivers() {
  KeptVendorFiles& kept = kept_vendor_files();
  if (!kept.kept) return;
  // Overwriting an entry swaps its pointer in place; removing the last entry only moves
  // the end of the list.
  if (kept.before) {
    ::setenv(kEglVendorFilesVariable, kept.before->c_str(), 1);
  } else {
    ::unsetenv(kEglVendorFilesVariable);
  }
  kept = {};
}

}  // namespace vorlane
