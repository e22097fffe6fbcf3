// The command that deletes a broker account.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_platform_delete_commands(CommandTable& table);

}  // namespace vorlane
