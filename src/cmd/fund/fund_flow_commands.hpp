// Commands of a platform's fund flows and of balance reconciliation.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_fund_flow_commands(CommandTable& table);

}  // namespace vorlane
