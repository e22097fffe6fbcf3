// How the web view paints its pages: on the graphics card where the machine has one, else
// on the processor, without the compositor.
//
// Without a GPU the web view's painter and its compositor run on a software OpenGL, which
// compiles every new kind of drawing (a ring, a shadow, a dialog's card over the page, a
// clipped scroller) into machine code the first time it is shown: a click that changed one
// card, or opened a dialog, waited a second or more for its frame, and a frame of a
// filtering key cost three times what it does painted on the processor. There the page is
// painted by the processor into one picture, which has nothing to compile. Decided once,
// before any thread is started: the web processes read part of the choice from the
// environment they inherit, and each window's view takes the rest from its settings.
#pragma once

#include <filesystem>

namespace vorlane {

// The variable that makes the web view paint on the processor.
inline constexpr const char* kCpuRenderingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

enum class WebRendering {
  Gpu,        // the web view's own choice: painted and composited on the graphics card
  Processor,  // painted on the processor, no compositor
};

// True when `dri_dir` (normally /dev/dri) holds a GPU's render node ("renderD128", ...)
// this user may open: the machine has a graphics card the web view can paint on. A missing
// or unreadable folder holds none.
bool has_gpu_render_node(const std::filesystem::path& dri_dir);

// Processor painting when the machine has no GPU render node, and then the variable set
// (a value already in the environment is left as it is). Call it first in main, before
// any thread exists (it changes the environment).
WebRendering choose_web_rendering(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace vorlane
