// Commands of the signed-in user's settings file.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_settings_commands(CommandTable& table);

}  // namespace vorlane
