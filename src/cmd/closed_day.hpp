// The current user's last closed day, for the commands that fetch daily bars.
#pragma once

#include <string>

#include "core/clock.hpp"

namespace vorlane {

class AppState;

// last_closed_day ("%Y-%m-%d") with the settings of the user selected in the managed
// state: the latest day whose daily bars are final and may be stored.
std::string last_closed_day_text(const AppState* state, const Clock& clock);

}  // namespace vorlane
