// Commands of the exports folders and the report image.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_export_commands(CommandTable& table);

}  // namespace vorlane
