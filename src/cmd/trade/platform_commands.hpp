// Commands of the broker accounts: list, create, edit, choose the default.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_platform_commands(CommandTable& table);

}  // namespace vorlane
