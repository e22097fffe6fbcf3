/*
 * Registers the deletion of one account by id; it needs the managed state, and the ledger
 * service's status on the securities database is the reply.
 */
#include "cmd/trade/platform_delete_commands.hpp"

#include <cstdint>

#include "state/app_state.hpp"
#include "services/ledger/platform_delete.hpp"

namespace vorlane {

void register_platform_delete_commands(CommandTable& table) {
  table.add("delete_platform", arg<std::int64_t>("id"), [](CommandContext& ctx, std::int64_t id) -> Status {
    if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
    return delete_platform(ctx.state->securities_pool(), id);
  });
}

}  // namespace vorlane
