// Every command group's registration, in one place, so the application and the
// headless runner serve exactly the same commands.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_all_commands(CommandTable& table);

}  // namespace vorlane
