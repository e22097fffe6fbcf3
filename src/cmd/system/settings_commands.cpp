#include "cmd/system/settings_commands.hpp"

#include "domain/models/settings.hpp"
#include "state/app_state.hpp"
#include "cmd/app_settings.hpp"

namespace vorlane {

void register_settings_commands(CommandTable& table) {
  // No fall-back to the defaults here: a broken settings file is shown to the user.
  table.add("get_system_settings",
            [](CommandContext& ctx) -> Result<SystemSettings> { return current_system_settings(ctx.state); });

  table.add("save_system_settings", arg<SystemSettings>("input"),
            [](CommandContext& ctx, SystemSettings input) -> Result<SystemSettings> {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              return save_system_settings(*ctx.app, *ctx.state, std::move(input));
            });
}

}  // namespace vorlane
