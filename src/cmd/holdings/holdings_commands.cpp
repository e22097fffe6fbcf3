#include "cmd/holdings/holdings_commands.hpp"

#include <optional>
#include <string_view>
#include <type_traits>

#include "domain/models/queries.hpp"
#include "services/asset_series/asset_series.hpp"
#include "services/asset_series/drawdown.hpp"
#include "services/asset_series/multi_account_breakdown.hpp"
#include "services/performance_metrics/performance_metrics.hpp"
#include "state/app_state.hpp"

namespace vorlane {

namespace {

// A command over the current user's securities pool and one optional record argument.
template <class Arg, class Read>
void add_series_command(CommandTable& table, std::string_view name, std::string_view key, Read read) {
  using Reply = std::invoke_result_t<Read&, const DbPool&, const std::optional<Arg>&>;
  table.add(name, arg<std::optional<Arg>>(key), [read](CommandContext& ctx, std::optional<Arg> value) -> Reply {
    if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
    return read(ctx.state->securities_pool(), value);
  });
}

}  // namespace

void register_holdings_commands(CommandTable& table) {
  add_series_command<AnalysisQuery>(table, "get_asset_trend", "query", get_asset_trend);
  add_series_command<AnalysisQuery>(table, "get_drawdown", "query", get_drawdown);
  add_series_command<AnalysisQuery>(table, "get_daily_pnl_multi_account_breakdown", "query",
                                    get_daily_pnl_multi_account_breakdown);
  add_series_command<PerformanceMetricsInput>(table, "get_performance_metrics", "input",
                                              compute_performance_metrics);
}

}  // namespace vorlane
