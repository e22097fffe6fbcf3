// The times of the backups, which use the machine's own zone (TZ, through localtime_r)
// where the rest of the program uses UTC+8: the names of backup files and month
// folders, and the stored times of the backup plan.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

using BackupInstant = std::chrono::system_clock::time_point;

struct LocalBackupStamp {
  std::string timestamp;  // "%Y%m%d_%H%M%S"
  std::string month;      // "%Y-%m"
};

LocalBackupStamp local_backup_stamp(BackupInstant at);

// The n-th backup of one second, counted from 1: the stamp itself, then "{stamp}_002",
// "{stamp}_003", ..., names that sort in the order the backups were made. Local and
// WebDAV backups are named alike.
std::string same_second_stamp(std::string_view stamp, unsigned n);

// RFC 3339 in the local zone: "2025-03-14T09:30:05+01:00", a fraction of a second only
// when there is one (3, 6 or 9 digits, the fewest that hold it), the offset always as
// digits ("+00:00", never "Z").
std::string format_local_rfc3339(BackupInstant at);

// An RFC 3339 date-time with any offset ("Z" included), after trimming white space;
// none for anything else. Times past the latest plannable instant read as that instant.
std::optional<BackupInstant> parse_rfc3339(std::string_view text);

// `at` plus whole 24-hour days, clamped to the latest plannable instant (2200-01-01,
// well inside the clock's range), so that a huge interval plans "never" instead of
// wrapping.
BackupInstant add_backup_days(BackupInstant at, std::uint64_t days);

}  // namespace vorlane
