/*
 * Registers the command that returns the securities list; a missing state becomes a failed result
 * before the pool is read through it.
 */
#include "cmd/trade/security_commands.hpp"

#include "state/app_state.hpp"
#include "services/ledger/securities.hpp"

namespace vorlane {

void register_security_commands(CommandTable& table) {
  table.add("get_securities", [](CommandContext& ctx) -> Result<std::vector<Security>> {
    if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
    return list_securities(ctx.state->securities_pool());
  });
}

}  // namespace vorlane
