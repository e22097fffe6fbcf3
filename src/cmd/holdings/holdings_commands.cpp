#include "cmd/holdings/holdings_commands.hpp"

#include <optional>

#include "domain/models/queries.hpp"
#include "services/asset_series/asset_series.hpp"
#include "state/app_state.hpp"

namespace vorlane {

void register_holdings_commands(CommandTable& table) {
  table.add("get_asset_trend", arg<std::optional<AnalysisQuery>>("query"),
            [](CommandContext& ctx, std::optional<AnalysisQuery> query) -> Result<std::vector<AssetTrendPoint>> {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              return get_asset_trend(ctx.state->securities_pool(), query);
            });
}

}  // namespace vorlane
