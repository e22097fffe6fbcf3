// How the web view paints its pages: on the graphics card where the machine has one, else
// on the processor.
//
// Without a GPU the web view's graphics library runs on a software OpenGL, which compiles
// every new kind of drawing (a ring, a shadow, a dialog's card, a table's first rows) into
// machine code the first time it is painted: a click that changes one card then waited
// seconds for its frame. Painting on the processor has nothing to compile, and on such a
// machine it is also the quicker painter. Decided once, before any thread is started: the
// web processes read the choice from the environment they inherit.
#pragma once

#include <filesystem>

namespace vorlane {

// The variable that makes the web view paint on the processor.
inline constexpr const char* kCpuRenderingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// True when `dri_dir` (normally /dev/dri) holds a GPU's render node ("renderD128", ...):
// the machine has a graphics card the web view can paint on. A missing or unreadable
// folder holds none.
bool has_gpu_render_node(const std::filesystem::path& dri_dir);

// Asks the web view to paint on the processor when the machine has no GPU render node. A
// choice already in the environment (the variable set, to any value) is left as it is.
// Call it first in main, before any thread exists (it changes the environment).
void choose_web_rendering(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace vorlane
