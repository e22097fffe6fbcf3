/*
 * Puts the trade-cycle, ticker-lifecycle, clearance and benchmark commands into the dispatcher's
 * table. Each body first checks that the managed state is there, then gathers what its service
 * call needs from the state, the clock and the environment, and returns what the service returns.
 * Decoding and the reply's JSON are left to CommandTable, which calls a body only once its
 * arguments have decoded. The securities pool is asked for anew on each call, so no body keeps a
 * pool from one command to the next.
 */
#include "cmd/cycles/cycle_commands.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "cmd/closed_day.hpp"
#include "services/benchmarks/benchmark_comparison.hpp"
#include "services/cycle_views/clearance_records.hpp"
#include "services/cycle_views/cycle_detail.hpp"
#include "services/cycle_views/cycle_review.hpp"
#include "services/cycle_views/ticker_lifecycles.hpp"
#include "services/net/service_addresses.hpp"
#include "state/app_state.hpp"

namespace vorlane {

namespace {

// Returns the bare unexpected rather than a full Result, so that one helper converts to the
// differing Result types of the bodies below.
std::unexpected<AppError> no_state() { return fail(AppError::db("the managed state is not registered")); }

// Copies the price-cache handle under the market-data lock (released at once) and
// looks one security up under the cache's own read lock, only when asked.
CachedPriceLookup cached_prices(AppState& state) {
  // The lock guard is a temporary that ends with this statement; giving it a name would hold the
  // market-data lock for the rest of the function.
  LivePriceCacheHandle cache = state.market_data.lock()->price_cache;
  // The handle is captured by value because the lookup is called after this function has returned
  // and its local is gone.
  return [cache](std::int64_t security_id) -> std::optional<Decimal> {
    auto quote = cache->get(security_id);
    // A security without a quote gives nullopt, not zero, so the caller can tell a missing price
    // from a real one.
    if (!quote) return std::nullopt;
    return quote->current_price;
  };
}

std::string kline_base() { return ServiceAddresses::from_environment().kline_base; }

// With no detail set, command_error_json writes "detail":null beside the code NOT_FOUND and this
// message.
CommandError no_lifecycle() { return CommandError{"NOT_FOUND", "未找到该证券的交易周期档案", std::nullopt}; }

}  // namespace

// The table stores names and keys as string views, so they have to outlive it, as these literals
// do. A name registered twice keeps only the later body, and Dispatcher also requires each name to
// be known to find_command_spec.
void register_cycle_commands(CommandTable& table) {
  table.add("get_trade_cycle_detail", arg<std::int64_t>("cycleId"),
            [](CommandContext& ctx, std::int64_t cycle_id) -> Result<TradeCycleDetailResponse> {
              if (ctx.state == nullptr) return no_state();
              return get_trade_cycle_detail(ctx.state->securities_pool(), cycle_id);
            });
  // An open position is addressed by platform and security instead of a cycle id. Both are 64-bit
  // integers matched by position, so swapping the lambda's parameters would still compile and mix
  // them up.
  table.add("get_open_position_trade_cycle_detail", arg<std::int64_t>("platformId"), arg<std::int64_t>("securityId"),
            [](CommandContext& ctx, std::int64_t platform_id,
               std::int64_t security_id) -> Result<TradeCycleDetailResponse> {
              if (ctx.state == nullptr) return no_state();
              return get_open_position_trade_cycle_detail(ctx.state->securities_pool(), cached_prices(*ctx.state),
                                                          today_cst(ctx.clock()), platform_id, security_id);
            });
  table.add("get_trade_cycle_review", arg<std::int64_t>("cycleId"),
            [](CommandContext& ctx, std::int64_t cycle_id) -> Result<TradeCycleReviewResponse> {
              if (ctx.state == nullptr) return no_state();
              return get_trade_cycle_review(ctx.state->securities_pool(), kline_base(),
                                            last_closed_day_text(ctx.state, ctx.clock()), cycle_id);
            });
  table.add("get_open_position_trade_cycle_review", arg<std::int64_t>("platformId"), arg<std::int64_t>("securityId"),
            [](CommandContext& ctx, std::int64_t platform_id,
               std::int64_t security_id) -> Result<TradeCycleReviewResponse> {
              if (ctx.state == nullptr) return no_state();
              return get_open_position_trade_cycle_review(ctx.state->securities_pool(), cached_prices(*ctx.state),
                                                          ctx.clock(), kline_base(),
                                                          last_closed_day_text(ctx.state, ctx.clock()), platform_id,
                                                          security_id);
            });
  table.add("get_ticker_lifecycle_summaries",
            [](CommandContext& ctx) -> Result<std::vector<TickerLifecycleSummary>> {
              if (ctx.state == nullptr) return no_state();
              return load_ticker_lifecycles(ctx.state->securities_pool());
            });
  // The error type here is CommandError, so that a missing lifecycle can carry its own code.
  // AppError failures are therefore converted by hand, which detail::error_json does for the other
  // bodies.
  table.add("get_ticker_lifecycle_detail", arg<std::int64_t>("securityId"),
            [](CommandContext& ctx, std::int64_t security_id) -> std::expected<TickerLifecycleDetail, CommandError> {
              if (ctx.state == nullptr) return std::unexpected(to_command_error(AppError::db()));
              auto detail = load_ticker_lifecycle_detail(ctx.state->securities_pool(), security_id);
              if (!detail) return std::unexpected(to_command_error(std::move(detail.error())));
              // Two layers are unwrapped in order: the outer one says whether the load failed, the
              // inner one whether anything was found. Reading the inner one before the check above
              // would be undefined on a failed load.
              if (!*detail) return std::unexpected(no_lifecycle());
              return std::move(**detail);
            });
  // A call without the "query" key still runs, with nullopt. The RawJson text is moved into the
  // reply as it stands, not encoded again.
  table.add("get_clearance_records", arg<std::optional<ClearanceQuery>>("query"),
            [](CommandContext& ctx, std::optional<ClearanceQuery> query) -> Result<RawJson> {
              if (ctx.state == nullptr) return no_state();
              return clearance_records_json(ctx.state->securities_pool(), query);
            });
  table.add("get_cumulative_return_vs_benchmarks", arg<std::optional<BenchmarkCompareQuery>>("query"),
            [](CommandContext& ctx, std::optional<BenchmarkCompareQuery> query) -> Result<BenchmarkComparison> {
              if (ctx.state == nullptr) return no_state();
              return cumulative_return_vs_benchmarks(ctx.state->securities_pool(), query,
                                                     kline_index_fetch(kline_base()));
            });
}

}  // namespace vorlane
