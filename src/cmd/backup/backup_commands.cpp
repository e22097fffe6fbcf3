/*
 * Registers the backup commands, local and WebDAV, as thin handlers over the backup services.
 * Handlers that need the managed state check it for null first, then build a BackupEnv and, for
 * restores, a RestoreTarget from it. Restores also carry a callback that repairs the recent days
 * afterwards. The schedule is one background thread whose handle and stop source live in the
 * state's backup_schedule, and starting or stopping it happens under that lock.
 */
#include "cmd/backup/backup_commands.hpp"

#include <algorithm>
#include <limits>

#include "cmd/market/catch_up.hpp"
#include "state/app_state.hpp"
#include "services/backup/backup_schedule.hpp"
#include "services/backup/local_backup.hpp"
#include "services/backup/local_restore.hpp"
#include "services/backup/webdav.hpp"

namespace vorlane {

namespace {

AppError no_state() { return AppError::db("the managed state is not registered"); }

// Dereferences the state, so callers must have ruled out null. The environment holds a pointer to
// the state's folders, not a copy, which is why a loop started with it must end before the state
// does.
BackupEnv backup_env(const CommandContext& ctx) {
  return BackupEnv{&ctx.state->known_folders(), ctx.app->events, ctx.app->clock};
}

// User and pools are looked up before the restore starts, so the restore is told its target once
// instead of asking for the current user along the way.
RestoreTarget restore_target(const AppState& state) {
  return RestoreTarget{state.current_user_id(), state.securities_pool(), state.finance_pool()};
}

// Once both databases are restored: the quotes and the daily P&L of the recent days.
RecentDaysRepair recent_days_repair(CommandContext& ctx) {
  // Captures the two pointers, not the context, so the callback does not depend on `ctx` still
  // existing. With either pointer null it succeeds without doing anything.
  return [app = ctx.app, state = ctx.state]() -> Status {
    if (app == nullptr || state == nullptr) return {};
    return repair_recent_days(*app, *state);
  };
}

std::string path_reply(const std::filesystem::path& p) { return path_text(p); }

// Caps instead of wrapping: 5,000,000,000 becomes 4,294,967,295, where a bare cast would give
// 705,032,704.
std::uint32_t clamp_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

void stop_backup_schedule_at_exit(AppState& state) {
  // Held while the loop is being stopped, so a start command waits here and cannot put in a new
  // loop halfway through.
  auto locked = state.backup_schedule.lock();
  stop_backup_loop(locked->backup_stop, locked->backup_task);
}

void register_backup_commands(CommandTable& table) {
  table.add("run_backup_now", [](CommandContext& ctx) -> Result<std::string> {
    if (ctx.state == nullptr) return fail(no_state());
    const auto user = ctx.state->current_user_id();
    // The number of backups to keep comes from the user's settings here, while the schedule takes
    // it from its own input.
    const std::uint64_t keep = backup_keep_setting(ctx.state->known_folders(), user);
    auto month = run_backup(backup_env(ctx), user, keep);
    if (!month) return fail(month.error());
    return path_reply(*month);
  });

  table.add("start_backup_schedule", arg<std::optional<BackupScheduleInput>>("input"),
            [](CommandContext& ctx, std::optional<BackupScheduleInput> input) -> Status {
              if (ctx.state == nullptr) return fail(no_state());
              AppState& state = *ctx.state;
              const BackupScheduleValues values = backup_schedule_values(input);
              // Held to the end of the handler: two starts at once run one after the other, and
              // the second stops the first one's loop instead of leaving both running.
              auto locked = state.backup_schedule.lock();
              // The old loop ends before the new one is prepared. If preparation then fails, no
              // schedule is running.
              stop_backup_loop(locked->backup_stop, locked->backup_task);
              // Only these stored numbers are narrowed to 32 bits; the loop itself works with the
              // full `values`.
              locked->interval_days = clamp_u32(values.interval_days);
              locked->keep_count = clamp_u32(values.keep);
              // The user is asked for through a callback, so each call gives whoever is selected
              // then, not the user who started the schedule.
              BackupScheduleEnv env{backup_env(ctx), [&state] { return state.current_user_id(); },
                                    wait_for_due_backup};
              auto plan = prepare_backup_schedule(env, values);
              if (!plan) return fail(plan.error());
              std::jthread loop = start_backup_loop(std::move(env), std::move(*plan), values);
              // Taken before the move below, because a moved-from jthread no longer has a stop
              // state to hand out.
              locked->backup_stop = loop.get_stop_source();
              locked->backup_task = std::move(loop);
              return {};
            });

  // Without a managed state there is no schedule to stop, so this does nothing and reports no
  // error.
  table.add("stop_backup_schedule", [](CommandContext& ctx) {
    if (ctx.state != nullptr) stop_backup_schedule_at_exit(*ctx.state);
  });

  table.add("list_available_backups_cmd", [](CommandContext& ctx) -> Result<std::vector<LocalBackupItem>> {
    if (ctx.state == nullptr) return fail(no_state());
    return list_local_backups(ctx.state->known_folders(), ctx.state->current_user_id());
  });

  table.add("restore_from_latest_backup_cmd", [](CommandContext& ctx) -> Result<std::string> {
    if (ctx.state == nullptr) return fail(no_state());
    // The nullopt sits where the other local restore passes its timestamp: no particular backup is
    // asked for.
    auto month = restore_local_backup(backup_env(ctx), restore_target(*ctx.state), std::nullopt, recent_days_repair(ctx));
    if (!month) return fail(month.error());
    return path_reply(*month);
  });

  table.add("restore_from_backup_timestamp_cmd", arg<std::string>("timestamp"),
            [](CommandContext& ctx, std::string timestamp) -> Result<std::string> {
              if (ctx.state == nullptr) return fail(no_state());
              auto month = restore_local_backup(backup_env(ctx), restore_target(*ctx.state), timestamp,
                                                recent_days_repair(ctx));
              if (!month) return fail(month.error());
              return path_reply(*month);
            });

  table.add("test_webdav_connection", arg<std::string>("endpoint"), arg<std::string>("username"),
            arg<std::string>("password"),
            [](CommandContext&, std::string endpoint, std::string username, std::string password) {
              // Works from its arguments alone, so unlike the upload and the restore it needs no
              // managed state.
              return test_webdav_connection(endpoint, username, password);
            });

  table.add("upload_webdav_backup", arg<std::string>("endpoint"), arg<std::string>("username"),
            arg<std::string>("password"), arg<std::optional<std::string>>("encryptionPassword"),
            [](CommandContext& ctx, std::string endpoint, std::string username, std::string password,
               std::optional<std::string> encryption) -> Result<std::string> {
              if (ctx.state == nullptr) return fail(no_state());
              return upload_webdav_backup(backup_env(ctx), ctx.state->current_user_id(),
                                          WebdavAccount{endpoint, username, password, {}}, encryption);
            });

  table.add("list_webdav_backups", arg<std::string>("endpoint"), arg<std::string>("username"),
            arg<std::string>("password"),
            [](CommandContext&, std::string endpoint, std::string username, std::string password) {
              return list_webdav_backups(WebdavAccount{endpoint, username, password, {}});
            });

  table.add("restore_webdav_backup", arg<std::string>("endpoint"), arg<std::string>("username"),
            arg<std::string>("password"), arg<std::string>("fileName"),
            arg<std::optional<std::string>>("encryptionPassword"),
            [](CommandContext& ctx, std::string endpoint, std::string username, std::string password,
               std::string file_name, std::optional<std::string> encryption) -> Status {
              if (ctx.state == nullptr) return fail(no_state());
              const RestoreTarget target = restore_target(*ctx.state);
              return restore_webdav_backup(backup_env(ctx), target, WebdavAccount{endpoint, username, password, {}},
                                           file_name, encryption, recent_days_repair(ctx));
            });
}

}  // namespace vorlane
