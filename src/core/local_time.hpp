// Times in the machine's own zone, for the few texts that show local time (lock changes,
// default export file names); everything else uses the fixed UTC+8 calendar.
#pragma once

#include <string>

#include "core/clock.hpp"

namespace vorlane {

// The clock's instant in the machine's zone, formatted by strftime.
std::string local_time_text(const Clock& clock, const char* format);

}  // namespace vorlane
