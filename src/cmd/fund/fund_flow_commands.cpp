/*
 * Registers the commands that change, list and reconcile platform fund flows on the securities
 * pool. Creating, updating or deleting a flow runs in two steps: the service makes the change, and
 * only if it succeeded is a recalculation of the daily rows started from the days concerned.
 * Update and delete load the old flow first, because its day can no longer be read afterwards. The
 * reply carries the result of the change alone.
 */
#include "cmd/fund/fund_flow_commands.hpp"

#include <initializer_list>
#include <optional>

#include "cmd/app_ledger.hpp"
#include "state/app_state.hpp"
#include "services/ledger/cash_deltas.hpp"
#include "services/ledger/fund_flows.hpp"
#include "services/ledger/reconcile.hpp"

namespace vorlane {

namespace {

Result<DbPool> securities_pool(const CommandContext& ctx) {
  if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
  return ctx.state->securities_pool();
}

// The daily rows a flow's day (before and after the change) already has are stale.
void recalc_after_flow_change(CommandContext& ctx, const DbPool& pool,
                              std::initializer_list<const PlatformFundFlow*> flows) {
  // The flow has already been changed when this runs, so a missing handle skips the recalculation
  // and does not fail the command. Both pointers are dereferenced below.
  if (ctx.app == nullptr || ctx.state == nullptr) return;
  RecalcStarts starts;
  for (const PlatformFundFlow* flow : flows) {
    // A null entry stands for an earlier flow that could not be loaded. For a flow moved from the
    // 10th to the 3rd both days are offered, and the 3rd is the one to start from.
    if (flow != nullptr) keep_earliest_date(starts, flow->platform_id, flow->occurred_at.day());
  }
  const LedgerEnv env = ledger_env(*ctx.app, *ctx.state);
  recalc_if_before_last_row(env.recalculate_pnl, pool, ctx.clock(), starts, env.log);
}

}  // namespace

void register_fund_flow_commands(CommandTable& table) {
  table.add("create_platform_fund_flow", arg<CreatePlatformFundFlowInput>("input"),
            [](CommandContext& ctx, CreatePlatformFundFlowInput input) -> Result<PlatformFundFlow> {
              auto pool = securities_pool(ctx);
              // The error is moved out and wrapped again because a Result holding a pool cannot be
              // returned as a Result holding a flow.
              if (!pool) return fail(std::move(pool.error()));
              auto created = create_platform_fund_flow(*pool, ctx.clock(), input);
              // The pointer leads into the local result, which outlives the call, so the flow is
              // not copied.
              if (created) recalc_after_flow_change(ctx, *pool, {&*created});
              return created;
            });
  table.add("update_platform_fund_flow", arg<UpdatePlatformFundFlowInput>("input"),
            [](CommandContext& ctx, UpdatePlatformFundFlowInput input) -> Result<PlatformFundFlow> {
              auto pool = securities_pool(ctx);
              if (!pool) return fail(std::move(pool.error()));
              // Has to come before the update, which may overwrite the old day. If this load fails
              // the update still goes ahead, and only the new day is passed on.
              auto before = load_fund_flow(*pool, input.id);
              auto updated = update_platform_fund_flow(*pool, ctx.clock(), input);
              if (updated) recalc_after_flow_change(ctx, *pool, {&*updated, before ? &*before : nullptr});
              return updated;
            });
  table.add("delete_platform_fund_flow", arg<std::int64_t>("id"),
            [](CommandContext& ctx, std::int64_t id) -> Status {
              auto pool = securities_pool(ctx);
              if (!pool) return fail(std::move(pool.error()));
              // Once the row is deleted, this copy is the only source of its platform and day.
              auto before = load_fund_flow(*pool, id);
              auto deleted = delete_platform_fund_flow(*pool, ctx.clock(), id);
              if (deleted && before) recalc_after_flow_change(ctx, *pool, {&*before});
              return deleted;
            });
  table.add("get_platform_fund_flows", arg<std::optional<PlatformFundFlowQuery>>("query"),
            [](CommandContext& ctx,
               std::optional<PlatformFundFlowQuery> query) -> Result<std::vector<PlatformFundFlow>> {
              auto pool = securities_pool(ctx);
              if (!pool) return fail(std::move(pool.error()));
              return list_platform_fund_flows(*pool, query);
            });
  table.add(
      "reconcile_platform_balance", arg<ReconcilePlatformBalanceInput>("input"),
      [](CommandContext& ctx, ReconcilePlatformBalanceInput input) -> Result<ReconcilePlatformBalanceResult> {
        auto pool = securities_pool(ctx);
        if (!pool) return fail(std::move(pool.error()));
        // Gets the context's clock, as the flow changes above do.
        return reconcile_platform_balance(*pool, ctx.clock(), input);
      });
}

}  // namespace vorlane
