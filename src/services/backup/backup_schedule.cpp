/*
 * Makes local backups on a timer: prepare_backup_schedule puts the stored plan in order, then
 * start_backup_loop waits on its own thread for the plan's next time and runs the backup. The
 * outcome goes to plan_next_backup, and the plan it returns, also saved to disk, sets the next
 * wait. Once started, the loop follows its copy in memory and does not read the file again.
 * Preparation has to come first, because the loop backs up at once when the plan holds no readable
 * next time.
 */
#include "services/backup/backup_schedule.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/file_io.hpp"

namespace vorlane {

namespace fs = std::filesystem;

namespace {

// How the plan file is read: every key may be missing.
struct StoredPlan {
  std::optional<std::uint64_t> interval_days;
  std::optional<std::string> last_success_at;
  std::optional<std::string> next_run_at;
};

// The line is built whole and written in one call, so other output to standard error does not
// split it.
void log_error(std::string_view prefix, const AppError& error) {
  const std::string line = fmt::format("{}{}\n", prefix, format_app_error(error));
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool valid_time(const std::optional<std::string>& text) { return text && parse_rfc3339(*text).has_value(); }

}  // namespace

}  // namespace vorlane

// The keys must stay those of BackupSchedulePlan's record, which writes the file this one reads.
// The specialization has to be declared before load_backup_schedule uses it.
template <>
inline constexpr auto vorlane::kRecord<vorlane::StoredPlan> = vorlane::record<vorlane::StoredPlan>(
    "BackupScheduleState", vorlane::field("intervalDays", &vorlane::StoredPlan::interval_days),
    vorlane::field("lastSuccessAt", &vorlane::StoredPlan::last_success_at),
    vorlane::field("nextRunAt", &vorlane::StoredPlan::next_run_at));

namespace vorlane {

bool wait_for_due_backup(std::stop_token stop, BackupInstant now, BackupInstant due) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  const auto span = due > now ? due - now : BackupInstant::duration::zero();
  // The predicate is constantly false, so a spurious wake-up does not end the wait; only the
  // elapsed span or a stop does. An overdue time gives a zero span.
  woken.wait_for(lock, stop, span, [] { return false; });
  return stop.stop_requested();
}

// Without an input the struct's own defaults apply, so they and the fallbacks here must agree. An
// input with interval 0 and no keep count gives 1 and 12.
BackupScheduleValues backup_schedule_values(const std::optional<BackupScheduleInput>& input) {
  BackupScheduleValues values;
  if (input) {
    values.interval_days = input->interval_days.value_or(30);
    values.keep = input->keep.value_or(12);
  }
  if (values.interval_days == 0) values.interval_days = 1;
  if (values.keep == 0) values.keep = 1;
  return values;
}

BackupSchedulePlan load_backup_schedule(const KnownFolders& folders) {
  auto dir = resolve_user_data_dir(folders, std::nullopt);
  if (!dir) return {};
  auto text = read_text_file(*dir / kBackupScheduleFileName);
  if (!text) return {};
  auto stored = read_json_text<StoredPlan>(*text);
  if (!stored) return {};
  // A missing interval reads as 0, which backup_schedule_values never yields, so
  // prepare_backup_schedule sees a change and plans afresh.
  return BackupSchedulePlan{stored->interval_days.value_or(0), std::move(stored->last_success_at),
                            std::move(stored->next_run_at)};
}

Status save_backup_schedule(const KnownFolders& folders, const BackupSchedulePlan& plan) {
  auto dir = resolve_user_data_dir(folders, std::nullopt);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail(AppError::invalid_argument(ec.message()));
  if (auto w = write_text_file_replacing(*dir / kBackupScheduleFileName, to_json_text(plan, true)); !w) {
    return fail(file_write_failure(w.error(), w.error().text));
  }
  return {};
}

BackupSchedulePlan plan_next_backup(const KnownFolders& folders, BackupSchedulePlan plan, BackupInstant at,
                                    std::uint64_t interval_days, bool succeeded) {
  // An interval of 0 would make the next run due at its own start, and the loop would back up
  // without pause.
  if (interval_days == 0) interval_days = 1;
  // A failed run keeps the former success time but still moves the next run a whole interval on,
  // so it is not retried earlier.
  if (succeeded) plan.last_success_at = format_local_rfc3339(at);
  plan.next_run_at = format_local_rfc3339(add_backup_days(at, interval_days));
  plan.interval_days = interval_days;
  if (auto saved = save_backup_schedule(folders, plan); !saved) log_error("保存备份计划失败: ", saved.error());
  return plan;
}

BackupSchedulePlan run_scheduled_backup(const BackupScheduleEnv& env, const BackupSchedulePlan& plan,
                                        BackupInstant at, std::uint64_t keep, std::uint64_t interval_days) {
  // The user is asked for at each run, so a switch of user takes effect at the next backup without
  // restarting the loop.
  const std::optional<std::string> user = env.current_user_id ? env.current_user_id() : std::nullopt;
  auto made = run_backup(env.backup, user, keep);
  if (!made) log_error("自动备份失败: ", made.error());
  return plan_next_backup(*env.backup.folders, plan, at, interval_days, made.has_value());
}

Result<BackupSchedulePlan> prepare_backup_schedule(const BackupScheduleEnv& env, const BackupScheduleValues& values) {
  const std::optional<std::string> user = env.current_user_id ? env.current_user_id() : std::nullopt;
  auto user_dir = resolve_user_data_dir(*env.backup.folders, user);
  if (!user_dir) return fail(user_dir.error());
  const fs::path backups_dir = *user_dir / "backups";
  std::error_code ec;
  if (fs::exists(fs::status(backups_dir, ec)) && !ec) {
    if (auto pruned = prune_backups(backups_dir, values.keep); !pruned) return fail(pruned.error());
  }
  const BackupInstant now = env.backup.clock->now_utc();
  BackupSchedulePlan plan = load_backup_schedule(*env.backup.folders);
  bool changed = false;
  // A new interval counts from now, not from the last success: going from 30 to 7 days puts the
  // next run 7 days ahead. An empty plan, with interval 0, also lands here, so a first start waits
  // one interval before its first backup.
  if (plan.interval_days != values.interval_days) {
    plan.interval_days = values.interval_days;
    plan.next_run_at = format_local_rfc3339(add_backup_days(now, values.interval_days));
    changed = true;
  }
  // An unreadable success time is dropped before the next step, which dereferences the parsed
  // value without a check.
  if (plan.last_success_at && !valid_time(plan.last_success_at)) {
    plan.last_success_at.reset();
    changed = true;
  }
  if (!valid_time(plan.next_run_at)) {
    // A lost next time is rebuilt from the last success: 1 March with 30 days gives 31 March. If
    // that has passed, the loop runs the backup at once.
    const BackupInstant from = plan.last_success_at ? *parse_rfc3339(*plan.last_success_at) : now;
    plan.next_run_at = format_local_rfc3339(add_backup_days(from, values.interval_days));
    changed = true;
  }
  if (changed) {
    if (auto saved = save_backup_schedule(*env.backup.folders, plan); !saved) return fail(saved.error());
  }
  return plan;
}

std::jthread start_backup_loop(BackupScheduleEnv env, BackupSchedulePlan plan, const BackupScheduleValues& values) {
  return std::jthread([env = std::move(env), plan = std::move(plan), values](std::stop_token stop) mutable {
    const BackupScheduleWait wait = env.wait ? env.wait : BackupScheduleWait(wait_for_due_backup);
    while (!stop.stop_requested()) {
      const BackupInstant now = env.backup.clock->now_utc();
      // However many intervals were missed, an overdue plan gets one backup: after 30 days closed
      // with a 7-day interval, one run happens now and the next is due 7 days later.
      const BackupInstant due = parse_rfc3339(plan.next_run_at.value_or("")).value_or(now);
      if (now < due) {
        if (wait(stop, now, due)) return;
        // The clock is read again because the wait may have lasted days; planning from the old
        // `now` would put the next run too early.
        plan = run_scheduled_backup(env, plan, env.backup.clock->now_utc(), values.keep, values.interval_days);
      } else {
        plan = run_scheduled_backup(env, plan, now, values.keep, values.interval_days);
      }
    }
  });
}

void stop_backup_loop(std::optional<std::stop_source>& stop, std::optional<std::jthread>& loop) {
  if (stop) {
    stop->request_stop();
    stop.reset();
  }
  if (!loop) return;
  // Joining a thread that is not joinable throws, hence the check. The stop must precede the join,
  // or the join would wait on a loop that has no reason to end.
  if (loop->joinable()) {
    loop->request_stop();
    loop->join();
  }
  loop.reset();
}

}  // namespace vorlane
