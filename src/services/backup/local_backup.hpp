// Local backups of a user folder: both databases copied into a month folder below
// "backups", then the oldest backups beyond a kept number pruned; and the listing of
// the complete pairs.
//
//   user folder / "backups" / "2025-03" / "securities_20250314_093005.db"
//                                         "finance_20250314_093005.db"
//
// Month and time stamp are the machine's local time. Every copy is a standalone
// database (db/sqlite_copy.hpp) of mode 0600; the folders made here are 0700. Backups
// of one backups folder are serialised in this process, so two in the same second never
// delete a file the other is writing, and a pruning never deletes the time stamp that
// its own backup has just written (with the clock set back it would sort first).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/mod/events.hpp"
#include "services/system/data_dir.hpp"

namespace vorlane {

inline constexpr std::string_view kBackupTask = "backup_data";

// What a backup needs of the program: where the user folders are, where its progress
// goes and the clock its names come from. All three must outlive the call.
struct BackupEnv {
  const KnownFolders* folders = nullptr;
  EventSink* events = nullptr;
  const Clock* clock = nullptr;
};

// Keeps the `keep` newest time stamps found over every month folder (byte order of the
// texts) and deletes the files of the others, never those of `protect`; then removes
// every empty folder directly below `backups_dir`. Links, files directly below it and
// names that are not backups are left alone. Errors: InvalidArgument with the system's
// text.
Status prune_backups(const std::filesystem::path& backups_dir, std::uint64_t keep,
                     std::optional<std::string_view> protect = std::nullopt);

// One backup of the user's two databases with pruning; the month folder used. Sends
// task_progress "backup_data" at 5, 20, 55, 80 and 100; a failed send fails the backup.
//
// Both copies are made under temporary names first; a marker ".backup_pair_{stamp}.{pid}.{n}.tmp"
// in the month folder then stands for the two renames onto the final names and is
// removed after them, so a process killed between the renames leaves a marker that
// remove_unfinished_backups finds.

Result<std::filesystem::path> run_backup(const BackupEnv& env, std::optional<std::string_view> user_id,
                                         std::uint64_t keep);

// A backup made in two steps, for a caller that copies the databases while it does other
// work and decides afterwards whether it is wanted: copy() makes both copies under their
// temporary names (no event is sent, nothing is put in place or pruned); keep() puts them
// in place under the first free time stamp of the moment they were copied, prunes, and
// sends the five events as run_backup does, one after the other. Copies never kept are
// removed with the object, and the folders made for them only are removed when empty.
// Errors: those of run_backup.
class PreparedBackup {
 public:
  static Result<PreparedBackup> copy(const BackupEnv& env, std::optional<std::string_view> user_id);
  Result<std::filesystem::path> keep(std::uint64_t keep);

  PreparedBackup(PreparedBackup&&) noexcept;
  PreparedBackup& operator=(PreparedBackup&&) = delete;
  ~PreparedBackup();

  struct Copies;

 private:
  PreparedBackup() = default;
  BackupEnv env_;
  std::filesystem::path backups_dir_;
  std::filesystem::path month_dir_;
  bool made_backups_dir_ = false;
  bool made_month_dir_ = false;
  std::string stamp_;
  std::unique_ptr<Copies> copies_;
};

// In one month folder: for each pair marker left by a process that has ended, the half
// of that backup under its final name when the other half is missing, and the marker.
// Returns how many files were removed.
std::size_t remove_unfinished_backups(const std::filesystem::path& month_dir);

// The user's `backupKeep` setting (the defaults when the settings cannot be read), 0
// taken as 1.
std::uint64_t backup_keep_setting(const KnownFolders& folders, std::optional<std::string_view> user_id);

struct LocalBackupEntry {
  std::string timestamp;
  std::filesystem::path month_dir;  // where the time stamp was met first
  std::filesystem::path securities_file;
  std::filesystem::path finance_file;
};

// The time stamps that have both files, in byte order of the time stamps. A missing
// folder lists nothing. Errors: InvalidArgument with the system's text.
Result<std::vector<LocalBackupEntry>> list_complete_backups(const std::filesystem::path& backups_dir);

// The record a listing replies with; names that are not UTF-8 are empty.
struct LocalBackupItem {
  std::string timestamp;
  std::string month;
  std::string securities_file;
  std::string finance_file;
};
template <>
inline constexpr auto kRecord<LocalBackupItem> = record<LocalBackupItem>(
    "LocalBackupItem", field("timestamp", &LocalBackupItem::timestamp), field("month", &LocalBackupItem::month),
    field("securitiesFile", &LocalBackupItem::securities_file),
    field("financeFile", &LocalBackupItem::finance_file));

// The complete backups of the user, newest first.
Result<std::vector<LocalBackupItem>> list_local_backups(const KnownFolders& folders,
                                                        std::optional<std::string_view> user_id);

}  // namespace vorlane
