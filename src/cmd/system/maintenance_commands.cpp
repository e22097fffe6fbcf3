/*
 * Exposes the reset and the integrity check of the current user's securities and finance
 * databases. Both handlers pass the two pools to the maintenance service; the reset also gets the
 * event sink and the path of a marker file.
 */
#include "cmd/system/maintenance_commands.hpp"

#include "state/app_state.hpp"
#include "services/maintenance/maintenance.hpp"

namespace vorlane {

void register_maintenance_commands(CommandTable& table) {
  // Both pools are copied before the work starts: a user switch meanwhile does not move it.
  table.add("reset_all_databases", [](CommandContext& ctx) -> Status {
    if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
    // The folder is resolved before the reset is called, so a failure here leaves both databases
    // untouched.
    auto dir = resolve_user_data_dir(ctx.state->known_folders(), ctx.state->current_user_id());
    if (!dir) return fail(std::move(dir.error()));
    return reset_all_databases(ctx.events(), ctx.state->securities_pool(), ctx.state->finance_pool(),
                               *dir / kResetPendingFileName);
  });
  table.add("check_database_integrity", [](CommandContext& ctx) -> Result<IntegrityReport> {
    if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
    return check_database_integrity(ctx.state->securities_pool(), ctx.state->finance_pool());
  });
}

}  // namespace vorlane
