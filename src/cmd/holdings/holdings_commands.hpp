// The holdings list and summary, and the views of the stored daily P&L series: asset
// trend, drawdown, multi-account breakdown and performance metrics.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_holdings_commands(CommandTable& table);

}  // namespace vorlane
