/*
 * Registers the list and the single-cycle detail of the T statistics. Both handlers work out the
 * date from the context's clock and pass it down as text, so the services take the day as an
 * argument. The detail also needs a price-service address and the last closed day, which are
 * gathered into one environment value before the call.
 */
#include "cmd/statistics/t_statistics_commands.hpp"

#include <optional>

#include "cmd/closed_day.hpp"
#include "core/clock.hpp"
#include "domain/models/queries.hpp"
#include "services/net/service_addresses.hpp"
#include "services/statistics/t_statistics_detail.hpp"
#include "services/statistics/t_statistics_overview.hpp"
#include "state/app_state.hpp"

namespace vorlane {

void register_t_statistics_commands(CommandTable& table) {
  table.add("get_t_statistics", arg<std::optional<TStatisticsQuery>>("query"),
            [](CommandContext& ctx, std::optional<TStatisticsQuery> query) -> Result<TStatisticsReport> {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              return get_t_statistics(ctx.state->securities_pool(), query, format_date(today_cst(ctx.clock())));
            });
  table.add("get_t_statistics_detail", arg<std::int64_t>("cycleId"), arg<std::optional<TStatisticsQuery>>("query"),
            [](CommandContext& ctx, std::int64_t cycle_id,
               std::optional<TStatisticsQuery> query) -> Result<TStatisticsDetail> {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              // The values are matched to TDetailEnvironment by position: today, the kline base
              // address, the last closed day. Keep this order in step with the struct. The address
              // is asked for on each call, not stored at registration.
              const TDetailEnvironment env{format_date(today_cst(ctx.clock())),
                                           ServiceAddresses::from_environment().kline_base,
                                           last_closed_day_text(ctx.state, ctx.clock())};
              return build_t_statistics_detail(ctx.state->securities_pool(), cycle_id, query, env);
            });
}

}  // namespace vorlane
