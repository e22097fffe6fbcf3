// The setup step: what runs once at start, before any command is served.
//
//   1. open the default user's databases and build the managed state (a failure ends
//      the start);
//   2. finish deleting an old data root recorded in "pending_cleanup.json" (never fails
//      the start; every problem is one line on standard error);
//   3. let a user switch restart a running price polling, and start the start-up
//      catch-up (the application and the headless runner pass start_startup_catch_up).
// The window icon is set by the desktop shell after this returns.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "cmd/context.hpp"
#include "core/error.hpp"
#include "state/app_state.hpp"
#include "services/system/data_dir.hpp"

namespace vorlane {

// One line of the start-up log; the program writes it to standard error.
using LogLine = std::function<void(std::string_view line)>;
void log_line_to_stderr(std::string_view line);

// The files and folders an old data root may hold that belong to this program, in the
// order they are deleted and looked for again.
inline constexpr std::string_view kDataRootFiles[] = {
    "securities.db",      "securities.db-wal",         "securities.db-shm",    "finance.db",
    "finance.db-wal",     "finance.db-shm",            "system_settings.json", "export_field_mapping.json",
    "backup_schedule.json", ".window-state.json",      "storage_path.json",
};
inline constexpr std::string_view kDataRootFolders[] = {"backups", "users"};

struct SetupOptions {
  const KnownFolders* folders = &xdg_known_folders();
  SecuritiesSeedSource seed = builtin_securities_seed();
  LogLine log = log_line_to_stderr;
  // Started with the new state once it is built; the start-up catch-up goes here.
  std::function<void(AppHandle&, AppState&)> start_catch_up;
};

// Steps 1 to 3 above; the error is that of opening the databases.
Result<std::unique_ptr<AppState>> setup_app(AppHandle& app, const SetupOptions& options = {});

// Deletes what this program kept below the old data root named by the pending clean-up
// record, then clears the record once nothing of it is left. The record is left in
// place, with a line, whenever the old root cannot be proven safe to delete: it must be
// an absolute path of an existing folder that is not the current data root, neither
// contains it nor lies inside it, and contains neither the home folder nor the folder of
// the pointer files (all compared as resolved paths).
void process_pending_data_dir_cleanup(const KnownFolders& folders, const LogLine& log);

// Removes what a crash left of the program's own temporary files (remove_own_temp_files) in
// every folder it replaces files in. Runs first in the setup step.
void remove_temp_file_leftovers(const KnownFolders& folders);

// The deletion itself, on an old root already proven safe.
void cleanup_default_data_dir(const std::filesystem::path& old_root, const LogLine& log);

}  // namespace vorlane
