/*
 * Resolves C functions of shared libraries at run time. function() takes its handle from
 * library(), which keeps one per soname and never closes it, and a failure in either ends in
 * give_up(), so callers get no null pointer.
 */
#include "on_demand/on_demand.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace vorlane::on_demand {

namespace {

[[noreturn]] void give_up(const char* what, const char* soname) {
  const char* why = dlerror();
  std::fprintf(stderr, "无法加载程序库 %s (%s): %s\n", soname, what, why != nullptr ? why : "unknown error");
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void* library(const char* soname) {
  static std::mutex mutex;
  static std::map<std::string, void*> loaded;
  // Held across dlopen, so threads racing for the same library load it once.
  std::lock_guard lock(mutex);
  auto& handle = loaded[soname];
  if (handle == nullptr) {
    handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) give_up("dlopen", soname);
  }
  return handle;
}

void* function(const char* soname, const char* name) {
  void* handle = library(soname);
  void* fn = dlsym(handle, name);
  if (fn == nullptr) give_up(name, soname);
  return fn;
}

}  // namespace vorlane::on_demand
