// Commands of the master-password vault that locks the window.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_vault_commands(CommandTable& table);

}  // namespace vorlane
