// Downloading a new version's installer archive.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_updater_commands(CommandTable& table);

}  // namespace vorlane
