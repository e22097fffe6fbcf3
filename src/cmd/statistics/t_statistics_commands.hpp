// The T-trade (做T) statistics commands: the paged rows with their overview, and the
// detail of one cycle.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_t_statistics_commands(CommandTable& table);

}  // namespace vorlane
