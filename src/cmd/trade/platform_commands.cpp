/*
 * Registers the account commands and keeps the profit-and-loss rows in step with balance changes.
 * Create and update first write the account, then may start a recalculation from today for that
 * account. The recalculation needs the ledger environment built from the application handle, so
 * without the handle only the account is written.
 */
#include "cmd/trade/platform_commands.hpp"

#include "cmd/app_ledger.hpp"
#include "state/app_state.hpp"
#include "services/ledger/cash_deltas.hpp"
#include "services/ledger/platforms.hpp"

namespace vorlane {

namespace {

// Returns a bare AppError, so callers wrap it in fail() to fit their own result type.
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
              auto created = create_platform(ctx.state->securities_pool(), ctx.clock(), input);
              // An account opened with money has rows from today, as one opened by a deposit.
              if (created && !created->balance.is_zero() && ctx.app != nullptr) {
                // One entry is made: the new account, starting today. The account is already
                // stored at this point, and the reply below is the created account whatever the
                // recalculation does.
                RecalcStarts starts;
                keep_earliest_date(starts, created->id, std::chrono::local_days(today_cst(ctx.clock())));
                const LedgerEnv env = ledger_env(*ctx.app, *ctx.state);
                recalc_if_before_last_row(env.recalculate_pnl, ctx.state->securities_pool(), ctx.clock(), starts,
                                          env.log);
              }
              return created;
            });
  table.add("update_platform", arg<UpdatePlatformInput>("input"),
            [](CommandContext& ctx, UpdatePlatformInput input) -> Result<Platform> {
              if (ctx.state == nullptr) return fail(no_state());
              // One copy of the pool serves both the edit and the recalculation, so a user switch
              // in between cannot send them to different databases.
              const DbPool pool = ctx.state->securities_pool();
              auto updated = update_platform(pool, ctx.clock(), input);
              // A balance set is booked on today's row, as a flow of today is.
              if (updated && input.balance && ctx.app != nullptr) {
                // The condition tests whether a balance was given, not its value, so setting it to
                // zero also gets here. On creation a zero balance skips this step, as there is no
                // money to book.
                RecalcStarts starts;
                keep_earliest_date(starts, updated->id, std::chrono::local_days(today_cst(ctx.clock())));
                const LedgerEnv env = ledger_env(*ctx.app, *ctx.state);
                recalc_if_before_last_row(env.recalculate_pnl, pool, ctx.clock(), starts, env.log);
              }
              return updated;
            });
  table.add("set_default_platform", arg<std::int64_t>("id"), [](CommandContext& ctx, std::int64_t id) -> Status {
    if (ctx.state == nullptr) return fail(no_state());
    return set_default_platform(ctx.state->securities_pool(), id);
  });
}

}  // namespace vorlane
