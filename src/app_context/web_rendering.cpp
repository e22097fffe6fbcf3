#include "app_context/web_rendering.hpp"

#include <cstdlib>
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

}  // namespace vorlane
