// The machine's time zone set for the lifetime of a test (TZ), restored afterwards.
#pragma once

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vorlane::testing {

class ScopedZone {
 public:
  // A POSIX zone text such as "VLT+05" (UTC-5), which needs no zone database.
  explicit ScopedZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace vorlane::testing
