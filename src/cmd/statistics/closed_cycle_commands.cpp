/*
 * Binds a set of analyses of closed trade cycles to command names through one shared template. For
 * each call the handler checks the managed state, loads the cycles that the query selects and
 * hands the set to the analysis, so loading and its errors are treated alike for all these
 * commands. An analysis therefore needs no database access of its own: it is a callable from a
 * ClosedCycleSet to a result.
 */
#include "cmd/statistics/closed_cycle_commands.hpp"

#include <optional>
#include <type_traits>

#include "core/json_list_text.hpp"
#include "domain/models/queries.hpp"
#include "state/app_state.hpp"
#include "services/statistics/breakdowns.hpp"
#include "services/statistics/closed_cycles.hpp"
#include "services/statistics/contributions.hpp"
#include "services/statistics/outcome_summary.hpp"
#include "services/statistics/review_candidates.hpp"

namespace vorlane {

namespace {

// One command: the query's cycles loaded once from the current user's database, then
// the analysis on them.
template <class Analyse>
void add_closed_cycle_command(CommandTable& table, std::string_view name, Analyse analyse) {
  using Reply = std::invoke_result_t<Analyse&, const ClosedCycleSet&>;
  // The analysis is captured by copy because the table keeps the handler after this function has
  // returned. Reply is whatever the analysis returns, so it must be a type that fail() converts
  // to, as the two early returns need it.
  table.add(name, arg<std::optional<AnalysisQuery>>("query"),
            [analyse](CommandContext& ctx, std::optional<AnalysisQuery> query) -> Reply {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              auto set = load_closed_cycles(ctx.state->securities_pool(), query);
              if (!set) return fail(std::move(set.error()));
              // The set is local to this call, so a reply must own its data and hold no reference
              // or view into the cycles.
              return analyse(*set);
            });
}

}  // namespace

void register_closed_cycle_commands(CommandTable& table) {
  add_closed_cycle_command(table, "get_trade_outcome_summary", summarize_trade_outcomes);
  // The selection takes only the cycle list, so a lambda unpacks it from the set.
  add_closed_cycle_command(table, "get_trade_review_candidates",
                           [](const ClosedCycleSet& set) { return select_candidate_cycles(set.cycles); });
  add_closed_cycle_command(table, "get_platform_contribution", platform_contributions);
  add_closed_cycle_command(table, "get_security_contribution", security_contributions);
  add_closed_cycle_command(table, "get_industry_contribution", industry_contributions);
  // A point a cycle: on a ledger of years the reply is megabytes of points.
  add_closed_cycle_command(table, "get_holding_days_analysis", [](const ClosedCycleSet& set) -> Result<RawJson> {
    // The error has to be passed on before the analysis is dereferenced for the text below. The
    // declared Result<RawJson> also becomes the template's Reply, so a failed load is reported
    // through the same type.
    auto analysis = analyse_holding_days(set);
    if (!analysis) return fail(std::move(analysis.error()));
    return RawJson{sized_json_text(*analysis, analysis->scatter_points)};
  });
  add_closed_cycle_command(table, "get_trade_weekday_analysis", analyse_weekdays);
  add_closed_cycle_command(table, "get_trade_frequency_analysis", analyse_trade_frequency);
  add_closed_cycle_command(table, "get_loss_streak_analysis", analyse_loss_streaks);
  add_closed_cycle_command(table, "get_trade_return_distribution", distribute_returns);
}

}  // namespace vorlane
