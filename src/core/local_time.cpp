/*
 * Formats the clock's current instant in the machine's time zone.
 */
#include "core/local_time.hpp"

#include <time.h>

#include <chrono>

namespace vorlane {

std::string local_time_text(const Clock& clock, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock.now_utc());
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  // strftime returns 0 when the text needs more than 63 characters, which makes the result empty.
  return std::string(buffer, n);
}

}  // namespace vorlane
