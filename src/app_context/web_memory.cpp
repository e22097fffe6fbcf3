/*
 * Reads the machine's physical memory and puts a capped figure into the environment for the web
 * process's script engine.
 */
#include "app_context/web_memory.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace vorlane {

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::uint64_t plan_web_script_memory(std::uint64_t physical_bytes) {
  if (const char* set = std::getenv(kScriptRamVariable); set != nullptr) {
    return std::strtoull(set, nullptr, 10);
  }
  // A machine with 8 GB gets 384 MB, one with 256 MB keeps 256 MB. Unknown memory, 0, needs its
  // own case because min() would pick the 0.
  const std::uint64_t bytes = physical_bytes == 0 ? kWebScriptRamBytes : std::min(physical_bytes, kWebScriptRamBytes);
  ::setenv(kScriptRamVariable, std::to_string(bytes).c_str(), 0);
  return bytes;
}

}  // namespace vorlane
