// The updater's commands: the page's manifest read, downloading an update package and handing over to it.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_updater_commands(CommandTable& table);

}  // namespace vorlane
