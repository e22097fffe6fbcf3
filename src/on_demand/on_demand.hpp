// Libraries loaded on first use instead of at program start.
//
// The statement readers and the xlsx writer (libzip, expat, FreeXL, libxlsxwriter) and
// the WebDAV listing parser (libxml2, which brings ICU and its 30 MB of data) are needed
// by a few commands only, yet linked normally they are mapped and relocated at every
// start: about half of the runner's start-up. These files define the C functions the
// program calls from them; each definition loads its library with dlopen on the first
// call, looks the real function up once and calls it. The callers keep including the
// libraries' own headers, which also check every signature here.
//
// A function of these libraries that the program starts calling must be added to the
// list of its library (the link of vorlane-invoke fails naming it otherwise).
// A library that cannot be loaded is an installation fault, as a missing library was
// before: one line on standard error names it, and the process ends.
#pragma once

namespace vorlane::on_demand {

// The handle of the library with this soname, loaded on the first call; ends the
// process with a line on standard error when it cannot be loaded.
void* library(const char* soname);
// The function `name` of that library; ends the process likewise when it is missing.
void* function(const char* soname, const char* name);

}  // namespace vorlane::on_demand

// Defines `ret name params` forwarding `args` to the library's own `name`.
#define VORLANE_ON_DEMAND(soname, ret, name, params, args)                                           \
  ret name params {                                                                                \
    static const auto real = reinterpret_cast<ret(*) params>(vorlane::on_demand::function(soname, #name)); \
    return real args;                                                                              \
  }
