// Rewriting the daily profit-and-loss series on request.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_pnl_commands(CommandTable& table);

}  // namespace vorlane
