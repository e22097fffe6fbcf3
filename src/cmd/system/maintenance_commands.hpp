// Commands that empty or check the current user's two databases.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_maintenance_commands(CommandTable& table);

}  // namespace vorlane
