// The closed-cycle statistics commands: outcome summary, review candidates,
// contributions, holding days, weekdays, monthly frequency, loss streaks and the
// distribution of net profits. Each takes the optional `query`.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_closed_cycle_commands(CommandTable& table);

}  // namespace vorlane
