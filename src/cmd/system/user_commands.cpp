#include "cmd/system/user_commands.hpp"

#include <optional>
#include <string>

#include "state/app_state.hpp"

namespace vorlane {

void register_user_commands(CommandTable& table) {
  // userId: a string, null or absent; absent, null and blank all mean the default user.
  table.add("switch_user_database", arg<std::optional<std::string>>("userId"),
            [](CommandContext& ctx, std::optional<std::string> user_id) -> Status {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              return switch_user_database(*ctx.app, *ctx.state, std::move(user_id));
            });
}

}  // namespace vorlane
