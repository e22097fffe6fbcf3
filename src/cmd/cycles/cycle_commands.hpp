// The cycle views: cycle detail and review, ticker lifecycles, clearance records and the
// cumulative return against market indices.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_cycle_commands(CommandTable& table);

}  // namespace vorlane
