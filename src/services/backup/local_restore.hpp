// Restoring both databases of a user from a complete local backup pair.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/backup/local_backup.hpp"

namespace vorlane {

// Runs after the databases were replaced; its outcome is the caller's business.
using RecentDaysRepair = std::function<Status()>;

// Whose databases a restore replaces: read together at the start, so a user switch
// meanwhile changes nothing about it.
struct RestoreTarget {
  std::optional<std::string> user_id;
  DbPool securities;
  DbPool finance;
};

inline constexpr std::string_view kRestoreTask = "restore_data";

// The newest complete local backup, or the one of `timestamp`, into the target's two
// databases; the month folder used. Both files are checked against their databases
// before either is touched, and both are replaced or neither (restore_database_pair). Sends task_progress "restore_data" at 5, 20, 60, 90, 95 and 100; a failed
// repair goes to standard error.
Result<std::filesystem::path> restore_local_backup(const BackupEnv& env, const RestoreTarget& target,
                                                   const std::optional<std::string>& timestamp,
                                                   const RecentDaysRepair& repair);

}  // namespace vorlane
