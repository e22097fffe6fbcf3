/*
 * Binds the recalculate_pnl command to the engine call; a null managed state is answered with a
 * database error before the state is dereferenced.
 */
#include "cmd/analysis/pnl_commands.hpp"

#include "cmd/analysis/app_pnl.hpp"
#include "state/app_state.hpp"

namespace vorlane {

void register_pnl_commands(CommandTable& table) {
  table.add("recalculate_pnl", arg<RecalculatePnlInput>("input"),
            [](CommandContext& ctx, RecalculatePnlInput input) -> Result<RecalcOutcome> {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              return recalculate_pnl(*ctx.app, *ctx.state, input);
            });
}

}  // namespace vorlane
