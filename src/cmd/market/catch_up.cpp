#include "cmd/market/catch_up.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "cmd/analysis/app_pnl.hpp"
#include "cmd/app_settings.hpp"
#include "cmd/closed_day.hpp"
#include "cmd/market/market_commands.hpp"
#include "cmd/market/missed_days.hpp"
#include "services/ledger/reference_price.hpp"
#include "services/market_data/recent_days_repair.hpp"
#include "services/net/service_addresses.hpp"
#include "services/pnl/pnl_recalculation.hpp"
#include "state/app_state.hpp"

namespace vorlane {

namespace {

using std::chrono::local_days;

std::vector<std::string> holidays_of(AppState& state) {
  auto settings = current_system_settings(&state, state.known_folders());
  return settings ? settings->holiday_pause_dates : default_system_settings().holiday_pause_dates;
}

QuoteRepairEnv quote_repair_env(AppHandle& app, AppState& state, std::vector<std::string> holidays) {
  QuoteRepairEnv env;
  env.securities_pool = [&state] { return state.securities_pool(); };
  env.refresh_held_prices = [&app, &state] { return app_refresh_held_prices(app, state, state.securities_pool()); };
  env.cache = state.market_data.lock()->price_cache;
  env.clock = app.clock;
  env.holiday_pause_dates = std::move(holidays);
  env.kline_base = ServiceAddresses::from_environment().kline_base;
  env.last_closed_day = last_closed_day_text(&state, *app.clock);
  env.events = app.events;
  return env;
}

// A stored date after today is a mistyped or future-dated row, not a reason to replay
// the calendar up to it.
LocalDate no_later_than_today(LocalDate date, const Clock& clock) {
  const LocalDate today = today_cst(clock);
  return local_days{date} > local_days{today} ? today : date;
}

// Recalculates from `after`'s next trading day (or 7 days before the latest data date)
// up to the latest data date; nothing when the data is up to date.
Status recalculate_since(AppHandle& app, AppState& state, std::optional<LocalDate> after,
                         std::span<const std::string> holidays) {
  auto latest = load_data_freshness(state.securities_pool());
  if (!latest) return fail(std::move(latest.error()));
  if (!*latest) return {};
  LocalDate end = no_later_than_today(**latest, *app.clock);
  auto start = recalculation_start(after, end, holidays);
  if (!start || local_days{*start} > local_days{end}) {
    // Up to date, but an account without rows, or whose rows stop short of the others'
    // (a make-up that ended before a settlement failed), still gets them, up to where
    // the others' reach: the run goes back to its first missing day.
    auto owed = active_account_behind_series(state.securities_pool());
    if (!owed) return fail(std::move(owed.error()));
    if (!*owed) return {};
    if (after && local_days{*after} > local_days{end}) end = no_later_than_today(*after, *app.clock);
    start = end;
  }
  auto run = run_pnl_recalculation(app, state, RecalcRequest{std::nullopt, local_days{*start}, local_days{end}, true});
  if (!run) return fail(std::move(run.error()));
  return {};
}

}  // namespace

Status repair_recent_days(AppHandle& app, AppState& state) {
  auto last_quote = query_max_date(state.securities_pool(), "SELECT MAX(trade_date) FROM quotes");
  if (!last_quote) return fail(std::move(last_quote.error()));
  auto holidays = holidays_of(state);
  repair_quote_history(quote_repair_env(app, state, holidays), "恢复后", *last_quote);
  return recalculate_since(app, state, *last_quote, holidays);
}

void startup_catch_up(AppHandle& app, AppState& state) {
  // The dates the gap is measured from are read before the settlement below writes
  // today's quotes and P&L, or the days before today would never be filled.
  auto last_quote = query_max_date(state.securities_pool(), "SELECT MAX(trade_date) FROM quotes");
  Result<std::optional<LocalDate>> last_pnl = std::optional<LocalDate>();
  if (last_quote) last_pnl = query_max_date(state.securities_pool(), "SELECT MAX(date) FROM daily_pnl");

  const bool closed = trading_session_status(&state, *app.clock) == SessionState::Closed;
  if (closed) {
    if (auto settled = app_refresh_and_settle(app, state, state.securities_pool()); !settled) {
      write_error_line(fmt::format("启动补跑收盘结算失败: {}", format_app_error(settled.error())));
    }
  }

  const auto part_b = [&]() -> Status {
    if (!last_quote) return fail(std::move(last_quote.error()));
    if (!last_pnl) return fail(std::move(last_pnl.error()));
    auto holidays = holidays_of(state);
    repair_quote_history(quote_repair_env(app, state, holidays), "启动", *last_quote);
    return recalculate_since(app, state, *last_pnl, holidays);
  };
  if (auto done = part_b(); !done) {
    write_error_line(fmt::format("启动补齐历史缺口并重算失败: {}", format_app_error(done.error())));
  }

  // Before the close the settlement does not run, so the evenings missed before today
  // are made up here: their snapshots and log rows, from the history the repair above
  // fetched, or the next morning's figures of "yesterday" would be an older day's.
  if (!closed) {
    if (auto made_up = app_make_up_missed_days(app, state, state.securities_pool()); !made_up) {
      write_error_line(fmt::format("启动补记错过的收盘日失败: {}", format_app_error(made_up.error())));
    }
  }
}

void start_startup_catch_up(AppHandle& app, AppState& state) {
  if (const char* skip = std::getenv("VORLANE_NO_CATCH_UP"); skip != nullptr && std::string_view(skip) == "1") return;
  state.run_in_background([&app, &state] { startup_catch_up(app, state); });
}

}  // namespace vorlane
