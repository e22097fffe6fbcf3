// The securities list as the ledger's pages read it.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_security_commands(CommandTable& table);

}  // namespace vorlane
