// The backup schedule: a background loop that makes a local backup every N days, with
// its plan kept in "backup_schedule.json" of the default user folder so that a backup
// that fell due while the program was closed runs as soon as the schedule starts.
//
// The loop is a std::jthread; it waits on its stop token (through a wait seam that a
// test replaces to play days in milliseconds) and sees the stop only while waiting, so
// a backup in progress, and the saving of the plan after it, finish first. Each
// scheduled backup belongs to the user current at that moment.
//
// Times in the plan are RFC 3339 in the machine's zone with a numeric offset; any
// offset is read. Days are exact 24-hour spans.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "core/record.hpp"
#include "services/backup/backup_time.hpp"
#include "services/backup/local_backup.hpp"

namespace vorlane {

inline constexpr std::string_view kBackupScheduleFileName = "backup_schedule.json";

struct BackupSchedulePlan {
  std::uint64_t interval_days = 0;
  std::optional<std::string> last_success_at;
  std::optional<std::string> next_run_at;
  bool operator==(const BackupSchedulePlan&) const = default;
};
template <>
inline constexpr auto kRecord<BackupSchedulePlan> = record<BackupSchedulePlan>(
    "BackupScheduleState", field("intervalDays", &BackupSchedulePlan::interval_days),
    field("lastSuccessAt", &BackupSchedulePlan::last_success_at),
    field("nextRunAt", &BackupSchedulePlan::next_run_at));

// The argument of start_backup_schedule.
struct BackupScheduleInput {
  std::optional<std::uint64_t> interval_days;
  std::optional<std::uint64_t> keep;
};
template <>
inline constexpr auto kRecord<BackupScheduleInput> = record<BackupScheduleInput>(
    "BackupScheduleInput", field("intervalDays", &BackupScheduleInput::interval_days),
    field("keep", &BackupScheduleInput::keep));

// Waits from `now` until `due` (both by the schedule's clock) or until a stop is
// requested; true when stopped.
using BackupScheduleWait = std::function<bool(std::stop_token, BackupInstant now, BackupInstant due)>;

// The real wait: a condition variable on the stop token, one timer for the span.
bool wait_for_due_backup(std::stop_token stop, BackupInstant now, BackupInstant due);

struct BackupScheduleEnv {
  BackupEnv backup;
  // The current user at the moment of each backup (none: the default user).
  std::function<std::optional<std::string>()> current_user_id;
  BackupScheduleWait wait = wait_for_due_backup;
};

// The interval and keep count a start uses: the input's, else 30 and 12; 0 becomes 1.
struct BackupScheduleValues {
  std::uint64_t interval_days = 30;
  std::uint64_t keep = 12;
};
BackupScheduleValues backup_schedule_values(const std::optional<BackupScheduleInput>& input);

// The stored plan; a missing, unreadable or malformed file gives the empty plan.
BackupSchedulePlan load_backup_schedule(const KnownFolders& folders);
// Errors: those of resolve_user_data_dir, InvalidArgument with the system's text.
Status save_backup_schedule(const KnownFolders& folders, const BackupSchedulePlan& plan);

// A new plan after a run that started at `at` (saved; a failed save is written to
// standard error and the plan is returned all the same).
BackupSchedulePlan plan_next_backup(const KnownFolders& folders, BackupSchedulePlan plan, BackupInstant at,
                                    std::uint64_t interval_days, bool succeeded);
// One scheduled backup of the current user, then its plan.
BackupSchedulePlan run_scheduled_backup(const BackupScheduleEnv& env, const BackupSchedulePlan& plan,
                                        BackupInstant at, std::uint64_t keep, std::uint64_t interval_days);

// What a start does before its loop runs: prunes the current user's backups, loads the
// plan and brings it in line with the interval at the clock's now, saving it when it
// changed. The plan returned holds a valid nextRunAt.
Result<BackupSchedulePlan> prepare_backup_schedule(const BackupScheduleEnv& env, const BackupScheduleValues& values);

// Starts the loop on the prepared plan. The thread must be stopped (stop_backup_loop)
// before anything the env points to goes.
std::jthread start_backup_loop(BackupScheduleEnv env, BackupSchedulePlan plan, const BackupScheduleValues& values);

// Sends the stop and waits for the loop to end; does nothing without a loop.
void stop_backup_loop(std::optional<std::stop_source>& stop, std::optional<std::jthread>& loop);

}  // namespace vorlane
