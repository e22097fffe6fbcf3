#include "cmd/holdings/holdings_commands.hpp"

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <mutex>
#include <shared_mutex>

#include "cmd/analysis/app_pnl.hpp"
#include "cmd/app_settings.hpp"
#include "cmd/closed_day.hpp"
#include "core/clock.hpp"
#include "core/json_list_text.hpp"
#include "domain/models/queries.hpp"
#include "services/holdings/holdings.hpp"
#include "services/holdings/holdings_summary.hpp"
#include "services/net/service_addresses.hpp"
#include "services/asset_series/asset_series.hpp"
#include "services/asset_series/drawdown.hpp"
#include "services/asset_series/multi_account_breakdown.hpp"
#include "services/performance_metrics/performance_metrics.hpp"
#include "state/app_state.hpp"

namespace vorlane {

namespace {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// A list reply as its text, written into room sized for the whole list; any other
// reply as it is.
template <class Value>
auto sized_reply(Result<Value> value) {
  if constexpr (is_vector<Value>::value) {
    if (!value) return Result<RawJson>(fail(std::move(value.error())));
    return Result<RawJson>(RawJson{sized_list_json_text(*value)});
  } else {
    return value;
  }
}

// A command over the current user's securities pool and one optional record argument.
template <class Arg, class Read>
void add_series_command(CommandTable& table, std::string_view name, std::string_view key, Read read) {
  using Reply = decltype(sized_reply(std::declval<std::invoke_result_t<Read&, const DbPool&, const std::optional<Arg>&>>()));
  table.add(name, arg<std::optional<Arg>>(key), [read](CommandContext& ctx, std::optional<Arg> value) -> Reply {
    if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
    return sized_reply(read(ctx.state->securities_pool(), value));
  });
}

// The live side of the holdings views, taken in the order the views need it: the
// session and the last session's day (from one read of the settings), then one copy of
// the price cache (its lock held only for the copy), then today at UTC+8.
HoldingsView holdings_view(CommandContext& ctx, DbPool pool) {
  HoldingsView view{std::move(pool), {}, false, {}, {}, {}};
  const auto settings = current_system_settings(ctx.state);
  view.in_session = trading_session_status(ctx.clock(), settings) == SessionState::InSession;
  view.session_day_text = format_date(last_session_day(ctx.clock(), settings));
  const auto cache = ctx.state->market_data.lock()->price_cache;
  if (cache) view.prices = cache->snapshot();
  view.today = today_cst(ctx.clock());
  view.today_text = format_date(view.today);
  return view;
}

}  // namespace

void register_holdings_commands(CommandTable& table) {
  table.add("get_holdings", [](CommandContext& ctx) -> Result<RawJson> {
    if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
    DbPool pool = ctx.state->securities_pool();
    // The top-up of thin quote histories runs on a thread of its own, never on a command
    // worker, and is started before any statement of the list; the reply never waits for it.
    // What it prices is announced as a price_update, so an open page reloads.
    // Rows valued without a close it stores are written again.
    ctx.state->run_in_background([pool, kline_base = ServiceAddresses::from_environment().kline_base,
                                  closed = last_closed_day_text(ctx.state, ctx.clock()),
                                  events = ctx.app != nullptr ? ctx.app->events : nullptr, app = ctx.app,
                                  state = ctx.state] {
      holdings_trend_fill(pool, kline_base, closed, events);
      if (app != nullptr) recalculate_due_rows(*app, *state);
    });
    return sized_reply(load_holdings(holdings_view(ctx, std::move(pool))));
  });
  table.add("get_holdings_summary", [](CommandContext& ctx) -> Result<HoldingsSummary> {
    if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
    return load_holdings_summary(holdings_view(ctx, ctx.state->securities_pool()));
  });
  add_series_command<AnalysisQuery>(table, "get_asset_trend", "query", get_asset_trend);
  add_series_command<AnalysisQuery>(table, "get_drawdown", "query", get_drawdown);
  add_series_command<AnalysisQuery>(table, "get_daily_pnl_multi_account_breakdown", "query",
                                    daily_pnl_breakdown_json);
  add_series_command<PerformanceMetricsInput>(table, "get_performance_metrics", "input",
                                              compute_performance_metrics);
}

}  // namespace vorlane
