// The trading-behaviour commands: the tag matrix, the time-slot analysis and the tilt
// index.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_behaviour_commands(CommandTable& table);

}  // namespace vorlane
