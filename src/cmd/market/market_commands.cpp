/*
 * Ties the price refresh, close settlement and polling loop to the managed state and registers
 * their commands. Handles to the cache, quote client, running flag and failure store are copied
 * out of the locked market data, and the slow work then runs on the copies without the lock. The
 * polling loop calls the same refresh and settlement functions as other callers. Starting a loop
 * first stops the old one, and a loop must end before the state it refers to goes away.
 */
#include "cmd/market/market_commands.hpp"

#include <optional>

#include "cmd/analysis/app_pnl.hpp"
#include "cmd/app_settings.hpp"
#include "cmd/market/missed_days.hpp"
#include "core/record.hpp"
#include "services/ledger/cycles.hpp"
#include "services/market_data/price_polling.hpp"
#include "services/market_data/day_snapshots.hpp"
#include "services/market_data/settlement.hpp"
#include "services/net/service_addresses.hpp"
#include "state/app_state.hpp"

namespace vorlane {

struct PricePollingInput {
  std::optional<std::uint64_t> interval_secs;
};
template <>
inline constexpr auto kRecord<PricePollingInput> =
    record<PricePollingInput>("PricePollingInput", field("intervalSecs", &PricePollingInput::interval_secs));

namespace {

// The shared pointers keep the client, flag and failure store alive through a long refresh, even
// if the state replaces its own meanwhile.
struct MarketHandles {
  LivePriceCacheHandle cache;
  std::shared_ptr<const RealtimeQuoteClient> client;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<SettlementFailure> failure;
};

MarketHandles market_handles(AppState& state) {
  auto market = state.market_data.lock();
  return MarketHandles{market->price_cache, market->quote_client, market->settlement_running,
                       market->last_settlement_failure};
}

// The static sink gives callers a valid reference when the app has no event sink. It lives until
// the program ends, so its address may be kept in a SettlementEnv.
EventSink& sink_of(AppHandle& app) {
  static NullEventSink nowhere;
  return app.events != nullptr ? *app.events : nowhere;
}

// Counts securities rather than rows: two positions in the same security count as one.
Result<std::int64_t> held_count(const DbPool& pool) {
  return pool.with_connection([](sqlite::Connection& conn) -> Result<std::int64_t> {
    auto stmt = conn.prepare("SELECT COUNT(DISTINCT security_id) FROM positions");
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    return *step == sqlite::Step::Row ? stmt->column_i64(0) : 0;
  });
}

}  // namespace

// The parsed day is both start and end of the request, so the days after it are not recalculated.
Status recalc_pnl_from_date(AppHandle& app, AppState& state, std::string_view date) {
  const auto day = parse_day_text(date);
  if (!day) return fail(AppError::date_parse(std::string(date)));
  auto run = run_pnl_recalculation(app, state, RecalcRequest{std::nullopt, *day, *day, true});
  if (!run) return fail(std::move(run.error()));
  return {};
}

namespace {

// The recalculation callbacks hold app and state by reference, so the environment must not outlive
// them. Holidays and the service address are read while it is built, so a later settings change is
// seen only by the next environment.
SettlementEnv app_settlement_env(AppHandle& app, AppState& state, const DbPool& securities) {
  const MarketHandles handles = market_handles(state);
  auto settings = current_system_settings(&state, state.known_folders());
  SettlementEnv env(securities);
  env.clock = app.clock;
  env.events = &sink_of(app);
  env.cache = handles.cache;
  env.fetch_quotes = [client = handles.client](std::span<const QuoteTarget> targets) { return client->fetch(targets); };
  env.holiday_pause_dates = settings ? settings->holiday_pause_dates : default_system_settings().holiday_pause_dates;
  env.kline_base = ServiceAddresses::from_environment().kline_base;
  env.recalc_pnl_for_date = [&app, &state](std::string_view date) { return recalc_pnl_from_date(app, state, date); };
  env.recalc_pnl_range = [&app, &state](std::string_view start, std::string_view end) -> Status {
    const auto from = parse_day_text(start);
    const auto until = parse_day_text(end);
    if (!from || !until) return fail(AppError::date_parse(std::string(!from ? start : end)));
    RecalcRequest request{std::nullopt, *from, *until, true};
    // The range run asks for gaps only and limits fetching to 20 seconds; the single-day run above
    // leaves both settings at their defaults.
    request.quotes = HistoryFetch::Gaps;
    request.fetch_budget = std::chrono::seconds(20);
    auto run = run_pnl_recalculation(app, state, request);
    if (!run) return fail(std::move(run.error()));
    return {};
  };
  env.running = handles.running;
  env.failure = handles.failure;
  return env;
}

}  // namespace

Status app_refresh_and_settle(AppHandle& app, AppState& state, const DbPool& securities) {
  return refresh_and_settle(app_settlement_env(app, state, securities));
}

Status app_make_up_missed_days(AppHandle& app, AppState& state, const DbPool& securities) {
  return make_up_missed_days(app_settlement_env(app, state, securities), format_date(today_cst(*app.clock)));
}

Result<std::uint64_t> app_refresh_held_prices(AppHandle& app, AppState& state, const DbPool& securities) {
  const MarketHandles handles = market_handles(state);
  return refresh_held_prices(securities, *handles.client, *handles.cache, sink_of(app));
}

// The thread is moved out under the lock and waited for after it. The loop's refresh takes the
// same lock in market_handles, so waiting while holding it could block both threads forever.
void stop_price_polling_task(AppState& state) {
  std::optional<std::jthread> task;
  {
    auto market = state.market_data.lock();
    task = std::move(market->polling_task);
    // Moving from an optional leaves it engaged with an empty thread, so the reset is what marks
    // that no loop is installed.
    market->polling_task.reset();
  }
  stop_polling_thread(task);
}

void start_price_polling_task(AppHandle& app, AppState& state, const DbPool& securities, std::uint64_t interval_secs,
                              const std::function<void()>& while_stopped) {
  stop_price_polling_task(state);
  // Runs after the previous loop has ended and before the new one starts, so the caller can change
  // what a loop relies on.
  if (while_stopped) while_stopped();
  PollingEnv env;
  env.session_state = [&app, &state] { return trading_session_status(&state, *app.clock); };
  // The pool is captured by value, so this loop stays on the pool it was started with until a
  // restart passes another.
  env.refresh = [&app, &state, securities] { return app_refresh_held_prices(app, state, securities); };
  env.settle = [&app, &state, securities] { return app_refresh_and_settle(app, state, securities); };
  env.held_count = [securities] { return held_count(securities); };
  std::optional<std::jthread> raced;  // a loop another start put in meanwhile
  {
    auto market = state.market_data.lock();
    market->polling_interval_secs = std::max<std::uint64_t>(interval_secs, 1);
    // Two starts can both get past the stop above. The later one takes out the earlier one's loop
    // here, so the assignment below finds no live thread to join under the lock, and that loop is
    // stopped once the lock is released.
    raced = std::move(market->polling_task);
    market->polling_task = start_polling_thread(std::move(env), market->polling_interval_secs);
  }
  stop_polling_thread(raced);
}

void install_price_polling_restart(AppState& state) {
  state.set_price_polling_restart([&state](AppHandle& app, const DbPool& securities, std::uint64_t interval_secs,
                                           const std::function<void()>& while_stopped) {
    start_price_polling_task(app, state, securities, interval_secs, while_stopped);
  });
}

void stop_price_polling_at_exit(AppState& state) { stop_price_polling_task(state); }

void register_market_commands(CommandTable& table) {
  table.add("get_latest_settlement_sync_at", [](CommandContext& ctx) -> Result<std::optional<std::string>> {
    if (ctx.state == nullptr) return fail(AppError::invalid_argument("应用状态不可用，无法读取最近收盘同步时间"));
    return ctx.state->securities_pool().with_connection(
        [](sqlite::Connection& conn) -> Result<std::optional<std::string>> {
          // Among rows with the same settled_at the highest id wins. An empty log replies with no
          // value, not an error.
          auto stmt =
              conn.prepare("SELECT settled_at FROM market_settlement_log ORDER BY settled_at DESC, id DESC LIMIT 1");
          if (!stmt) return fail(std::move(stmt.error()));
          auto step = stmt->step();
          if (!step) return fail(std::move(step.error()));
          if (*step == sqlite::Step::Done) return std::optional<std::string>();
          return std::optional<std::string>(std::string(stmt->column_text(0)));
        });
  });
  table.add("get_settlement_sync_status", [](CommandContext& ctx) -> Result<RawJson> {
    if (ctx.state == nullptr) return fail(AppError::invalid_argument("应用状态不可用，无法读取收盘同步状态"));
    const MarketHandles handles = market_handles(*ctx.state);
    return RawJson{serialize_settlement_sync_status(settlement_sync_status(*handles.running, *handles.failure))};
  });
  table.add("refresh_prices_once", [](CommandContext& ctx) -> Result<std::uint64_t> {
    if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
    return app_refresh_held_prices(*ctx.app, *ctx.state, ctx.state->securities_pool());
  });
  table.add("stop_price_polling", [](CommandContext& ctx) -> Status {
    // Without a state there is no loop to stop, so this still succeeds.
    if (ctx.state != nullptr) stop_price_polling_task(*ctx.state);
    return {};
  });
  table.add("start_price_polling", arg<PricePollingInput>("input"),
            [](CommandContext& ctx, PricePollingInput input) -> Status {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              start_price_polling_task(*ctx.app, *ctx.state, ctx.state->securities_pool(),
                                       input.interval_secs.value_or(1));
              return {};
            });
}

}  // namespace vorlane
