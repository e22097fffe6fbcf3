// The statement import: the two previews, recording the kept rows and the template.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_import_commands(CommandTable& table);

}  // namespace vorlane
