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

// The variable that names the EGL drivers the GL loader may open, and the value that
// names none.
inline constexpr const char* kEglVendorFilesVariable = "__EGL_VENDOR_LIBRARY_FILENAMES";
inline constexpr const char* kNoEglVendorFile = "/dev/null";

// Painted by the processor, the window itself never draws with OpenGL, yet building the
// web context opens a GL display in it (EGL, else GTK's own GLX), and the software driver
// maps a compiler library of some 20 MB into the window for nothing. So, for processor
// painting only: GTK opens no GL of its own (GDK_GL, unless already set), and until
// `let_web_processes_find_gl_drivers` the GL loader finds no EGL driver. The web
// processes, started after the context is built, need theirs, and inherit the
// environment as it was. Call it in main after every other change to the environment,
// before any thread exists: the variable is then the last in the environment, so the
// later removal moves no other entry under a reader on another thread.
void keep_gl_drivers_from_window(WebRendering rendering);
// Puts the EGL driver variable back as it was before `keep_gl_drivers_from_window`; once
// the web context is built. Does nothing when it was not kept from the window.
void let_web_processes_find_gl_drivers();

}  // namespace vorlane
