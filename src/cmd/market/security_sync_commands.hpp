// The securities-list refresh: snapshot or exchange lists, written into the current
// user's `securities` table, progress as task_progress of "update_securities".
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_security_sync_commands(CommandTable& table);

}  // namespace vorlane
