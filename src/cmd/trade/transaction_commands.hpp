// Recording, editing and deleting a trade, and the price a trade without one would take.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_transaction_commands(CommandTable& table);

}  // namespace vorlane
