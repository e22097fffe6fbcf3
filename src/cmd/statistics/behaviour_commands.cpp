/*
 * Adds three behaviour analyses to the command table. The handlers are thin: each refuses to run
 * without the managed state, takes the current securities pool from it and passes the caller's
 * optional filters on as they came. Nothing is kept between calls, and the service's report or
 * error goes back unchanged as the reply.
 */
#include "cmd/statistics/behaviour_commands.hpp"

#include <cstdint>
#include <optional>

#include "domain/models/queries.hpp"
#include "state/app_state.hpp"
#include "services/statistics/tag_matrix.hpp"
#include "services/statistics/tilt_meter.hpp"
#include "services/statistics/time_slots.hpp"

namespace vorlane {

void register_behaviour_commands(CommandTable& table) {
  // An absent query or category reaches the matrix code as an empty optional, so that code decides
  // what no filter means.
  table.add("get_tag_matrix_analytics", arg<std::optional<AnalysisQuery>>("query"),
            arg<std::optional<std::string>>("category"),
            [](CommandContext& ctx, std::optional<AnalysisQuery> query,
               std::optional<std::string> category) -> Result<TagMatrixReport> {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              return compute_tag_matrix(ctx.state->securities_pool(), query, category);
            });
  table.add("get_trading_time_slot_analysis", arg<std::optional<AnalysisQuery>>("query"),
            [](CommandContext& ctx, std::optional<AnalysisQuery> query) -> Result<TimeSlotAnalysis> {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              return analyse_trading_time_slots(ctx.state->securities_pool(), query);
            });
  table.add("get_tilt_index", arg<std::optional<std::int64_t>>("platformId"),
            [](CommandContext& ctx, std::optional<std::int64_t> platform_id) -> Result<TiltIndexReport> {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              // The reference day is passed in from local_today(); it does not come from
              // ctx.clock().
              return compute_tilt_index(ctx.state->securities_pool(), platform_id, local_today());
            });
}

}  // namespace vorlane
