#include "cmd/trade/platform_commands.hpp"

#include "state/app_state.hpp"
#include "services/ledger/platforms.hpp"

namespace vorlane {

namespace {

AppError no_state() { return AppError::db("the managed state is not registered"); }

}  // namespace

void register_platform_commands(CommandTable& table) {
  table.add("get_platforms", [](CommandContext& ctx) -> Result<std::vector<Platform>> {
    if (ctx.state == nullptr) return fail(no_state());
    return list_platforms(ctx.state->securities_pool());
  });
  table.add("create_platform", arg<CreatePlatformInput>("input"),
            [](CommandContext& ctx, CreatePlatformInput input) -> Result<Platform> {
              if (ctx.state == nullptr) return fail(no_state());
              return create_platform(ctx.state->securities_pool(), ctx.clock(), input);
            });
  table.add("update_platform", arg<UpdatePlatformInput>("input"),
            [](CommandContext& ctx, UpdatePlatformInput input) -> Result<Platform> {
              if (ctx.state == nullptr) return fail(no_state());
              return update_platform(ctx.state->securities_pool(), ctx.clock(), input);
            });
  table.add("set_default_platform", arg<std::int64_t>("id"), [](CommandContext& ctx, std::int64_t id) -> Status {
    if (ctx.state == nullptr) return fail(no_state());
    return set_default_platform(ctx.state->securities_pool(), id);
  });
}

}  // namespace vorlane
