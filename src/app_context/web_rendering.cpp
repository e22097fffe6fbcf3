#include "app_context/web_rendering.hpp"

#include <cstdlib>
#include <system_error>

namespace vorlane {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

WebRendering choose_web_rendering(const std::filesystem::path& dri_dir) {
  if (has_gpu_render_node(dri_dir)) return WebRendering::Gpu;
  ::setenv(kCpuRenderingVariable, "1", 0);
  return WebRendering::Processor;
}

}  // namespace vorlane
