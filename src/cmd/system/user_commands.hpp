// Commands of the signed-in account's databases.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_user_commands(CommandTable& table);

}  // namespace vorlane
