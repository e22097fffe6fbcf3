/*
 * Runs the profit-and-loss engine for three callers: a request with text dates, a change of one
 * account's ledger, and the accounts left due for recalculation. Each path ends in run_with_lock,
 * which gathers pool, clock, settings and quote sources into one PnlEnv. A plain run hands
 * ReplayLock to the engine through that environment. A ledger change hands the lock to the state's
 * joining queue instead, so the run inside it gets a null lock and does not take the same one
 * twice.
 */
#include "cmd/analysis/app_pnl.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <string>

#include "cmd/app_settings.hpp"
#include "cmd/closed_day.hpp"
#include "db/unicode_text.hpp"
#include "state/app_state.hpp"
#include "services/ledger/cycles.hpp"
#include "services/market_data/trading_clock.hpp"
#include "services/net/service_addresses.hpp"
#include "services/pnl/pnl_recalculation.hpp"
#include "services/quote_history/kline_history.hpp"
#include "services/quote_history/missing_closes.hpp"

namespace vorlane {

namespace {

// Missing text and text of nothing but white space both mean `fallback`; other text must parse, or
// the caller gets an error instead of a silently replaced day.
Result<std::chrono::local_days> requested_day(const std::optional<std::string>& text, std::chrono::local_days fallback) {
  if (!text) return fallback;
  const std::string_view trimmed = trim_unicode_white_space(*text);
  if (trimmed.empty()) return fallback;
  auto day = parse_day_text(trimmed);
  if (!day) return fail(AppError::date_parse(std::string(trimmed)));
  return *day;
}

// The sizes are compared first because std::equal is given no end for the second range.
// "OverWrite" matches; "overwrite " has 10 characters against 9 and does not. No mode at all means
// no overwriting.
bool is_overwrite(const std::optional<std::string>& mode) {
  constexpr std::string_view kOverwrite = "overwrite";
  return mode && mode->size() == kOverwrite.size() &&
         std::equal(mode->begin(), mode->end(), kOverwrite.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// The recalculation lock, then the exclusive side of the ledger writes.
class ReplayLock final : public RecalcLock {
 public:
  explicit ReplayLock(AppState& state) : state_(state) {}
  void lock() override {
    // Code that takes both locks must keep this order, or two threads could each hold one and wait
    // for the other.
    state_.recalculation_lock.lock();
    state_.ledger_writes.lock();
  }
  void unlock() override {
    state_.ledger_writes.unlock();
    state_.recalculation_lock.unlock();
  }

 private:
  AppState& state_;
};

// `lock`: the recalculation lock the run takes; null when the caller holds it.
Result<RecalcOutcome> run_with_lock(AppHandle& app, AppState& state, const RecalcRequest& request, RecalcLock* lock) {
  // The addresses are read at each run, so a test or a person offline that points the
  // history service elsewhere needs no restart.
  const KlineQuoteHistory quote_history(ServiceAddresses::from_environment().kline_base,
                                        [&app, &state] { return last_closed_day_text(&state, *app.clock); });
  PnlEnv env;
  // A callback, so the engine gets the pool that is current when it asks, not the one at the time
  // the environment was built.
  env.securities_pool = [&state] { return state.securities_pool(); };
  env.clock = app.clock;
  env.events = app.events;
  env.recalculation_lock = lock;
  env.quote_history = &quote_history;
  // `base` is owned by the closure, while app and state are held by reference; that works because
  // env is a local that ends with this run.
  env.fetch_missing_closes = [base = ServiceAddresses::from_environment().kline_base, &app, &state](
                                 const DbPool& pool, std::int64_t security_id, std::string_view start,
                                 std::string_view end, std::chrono::milliseconds timeout) {
    return fetch_missing_closes(pool, security_id, start, end, base, last_closed_day_text(&state, *app.clock),
                                timeout);
  };
  auto settings = current_system_settings(&state, state.known_folders());
  env.holiday_pause_dates =
      settings ? settings->holiday_pause_dates : default_system_settings().holiday_pause_dates;
  env.last_closed_day = [&app, &state] {
    const std::string closed = last_closed_day_text(&state, *app.clock);
    // Should the text not parse, the day before today at UTC+8 stands in, so the engine gets a day
    // in either case.
    if (auto day = parse_day_text(closed)) return *day;
    return std::chrono::local_days(today_cst(*app.clock)) - std::chrono::days(1);
  };
  const LocalDate today = today_cst(*app.clock);
  // True on a trading day whose session last_session_day does not count yet: on a Wednesday for
  // which it still gives Tuesday, unopened_today becomes Wednesday. On a pause date the first test
  // fails and the field stays unset.
  if (is_trading_day(today, env.holiday_pause_dates) && last_session_day(*app.clock, settings) != today) {
    env.unopened_today = std::chrono::local_days(today);
  }
  return run_pnl_recalculation(env, request);
}

}  // namespace

Result<RecalcOutcome> run_pnl_recalculation(AppHandle& app, AppState& state, const RecalcRequest& request) {
  ReplayLock lock(state);
  return run_with_lock(app, state, request, &lock);
}

Status run_ledger_change_recalculation(AppHandle& app, AppState& state, const RecalcRequest& request) {
  ReplayLock lock(state);
  // The callback must use `joined`, not `request`, since the joined request may stand for several
  // waiting changes. The outcome is dropped here; callers learn only success or the error.
  return state.ledger_change_recalculations.run(lock, request, [&](const RecalcRequest& joined) -> Status {
    auto run = run_with_lock(app, state, joined, nullptr);
    if (!run) return fail(std::move(run.error()));
    return {};
  });
}

void recalculate_due_rows(AppHandle& app, AppState& state) {
  auto due = due_recalculations(state.securities_pool());
  if (!due) {
    write_error_line(fmt::format("读取待重算分析数据失败: {}", format_app_error(due.error())));
    return;
  }
  const auto today = std::chrono::local_days(today_cst(*app.clock));
  for (const auto& [platform_id, from] : *due) {
    // A start after today would make a range that ends before it begins. A start equal to today
    // still runs, for that one day.
    if (from > today) continue;
    // The final `true` is the overwrite flag: rows exist already and have to be replaced. A
    // failure is logged and the loop goes on to the next account.
    if (auto run = run_ledger_change_recalculation(app, state, RecalcRequest{platform_id, from, today, true}); !run) {
      write_error_line(fmt::format("收盘价补齐后重算分析数据失败，platform_id={}, start_date={}: {}", platform_id,
                                   day_text(from), format_app_error(run.error())));
    }
  }
}

Result<RecalcOutcome> recalculate_pnl(AppHandle& app, AppState& state, const RecalculatePnlInput& input) {
  auto start = requested_day(input.start_date, std::chrono::local_days(std::chrono::year{1970} / 1 / 1));
  if (!start) return fail(start.error());
  auto end = requested_day(input.end_date, std::chrono::local_days(today_cst(*app.clock)));
  if (!end) return fail(end.error());
  return run_pnl_recalculation(app, state, RecalcRequest{input.platform_id, *start, *end, is_overwrite(input.mode)});
}

}  // namespace vorlane
