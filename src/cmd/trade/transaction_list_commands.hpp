// The transaction list command.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_transaction_list_commands(CommandTable& table);

}  // namespace vorlane
