#include "cmd/fund/fund_flow_commands.hpp"

#include <optional>

#include "state/app_state.hpp"
#include "services/ledger/fund_flows.hpp"
#include "services/ledger/reconcile.hpp"

namespace vorlane {

namespace {

Result<DbPool> securities_pool(const CommandContext& ctx) {
  if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
  return ctx.state->securities_pool();
}

}  // namespace

void register_fund_flow_commands(CommandTable& table) {
  table.add("create_platform_fund_flow", arg<CreatePlatformFundFlowInput>("input"),
            [](CommandContext& ctx, CreatePlatformFundFlowInput input) -> Result<PlatformFundFlow> {
              auto pool = securities_pool(ctx);
              if (!pool) return fail(std::move(pool.error()));
              return create_platform_fund_flow(*pool, ctx.clock(), input);
            });
  table.add("update_platform_fund_flow", arg<UpdatePlatformFundFlowInput>("input"),
            [](CommandContext& ctx, UpdatePlatformFundFlowInput input) -> Result<PlatformFundFlow> {
              auto pool = securities_pool(ctx);
              if (!pool) return fail(std::move(pool.error()));
              return update_platform_fund_flow(*pool, ctx.clock(), input);
            });
  table.add("delete_platform_fund_flow", arg<std::int64_t>("id"),
            [](CommandContext& ctx, std::int64_t id) -> Status {
              auto pool = securities_pool(ctx);
              if (!pool) return fail(std::move(pool.error()));
              return delete_platform_fund_flow(*pool, ctx.clock(), id);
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
        return reconcile_platform_balance(*pool, ctx.clock(), input);
      });
}

}  // namespace vorlane
