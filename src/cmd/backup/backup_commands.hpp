// The backup commands: local backups and their schedule, local restores, and the
// WebDAV connection test, upload, listing and restore.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

class AppState;

void register_backup_commands(CommandTable& table);

// Ends a running backup schedule, after a backup in progress; for the end of the process,
// before the managed state goes.
void stop_backup_schedule_at_exit(AppState& state);

}  // namespace vorlane
