// What the market view watches besides holdings: the nine market indices and the
// user's stored price alerts.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_market_watch_commands(CommandTable& table);

}  // namespace vorlane
