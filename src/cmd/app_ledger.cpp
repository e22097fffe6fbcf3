/*
 * Connects the ledger services to the running application. ledger_env packs the pool, settings,
 * reference price and recalculation into callbacks that look up the state when called, and
 * AppLivePrices supplies the live side of the reference price. Recording a transaction has two
 * phases: the write under the shared side of ledger_writes, then, with that lock released, a
 * recalculation that takes the exclusive side.
 */
#include "cmd/app_ledger.hpp"

#include <shared_mutex>

#include "cmd/analysis/app_pnl.hpp"
#include "state/app_state.hpp"
#include "services/mod/events.hpp"
#include "cmd/app_settings.hpp"

namespace vorlane {

namespace {

// How long the history requests of one ledger change's recalculation may take in all;
// past it the stored closes value the days.
constexpr std::chrono::milliseconds kLedgerChangeFetchBudget{3'000};

// Serves prices from the cache and quote client found at construction. It refers to app and state
// without owning them, so both must outlive it.
class AppLivePrices final : public LivePrices {
 public:
  AppLivePrices(AppHandle& app, AppState& state, QuoteFetch fetch)
      : app_(app), state_(state), fetch_(std::move(fetch)) {
    // The market-state lock is held only while the handles are copied.
    auto market = state_.market_data.lock();
    // Later calls use these copies without the market-state lock; a client put into the state
    // afterwards is not seen by this object.
    cache_ = market->price_cache;
    client_ = market->quote_client;
  }

  SessionState session_state() const override {
    // A settings file that cannot be read must not stop trading: the default sessions apply.
    auto read = ledger_system_settings(app_, state_);
    const SystemSettings settings = read ? std::move(*read) : default_system_settings();
    const TradingSessionSettings sessions{settings.morning_start, settings.morning_end, settings.afternoon_start,
                                          settings.afternoon_end, settings.holiday_pause_dates};
    return trading_session_status(*app_.clock, sessions);
  }

  // Gives nullopt for a security the cache does not hold; the age of a cached price is not looked
  // at here.
  std::optional<Decimal> cached_price(std::int64_t security_id) const override {
    auto quote = cache_->get(security_id);
    if (!quote) return std::nullopt;
    return quote->current_price;
  }

  Result<std::vector<RealtimeQuote>> fetch_quotes(std::span<const QuoteTarget> targets) const override {
    // A fetch function passed in replaces the quote client entirely; there is no falling back from
    // one to the other.
    if (fetch_) return fetch_(targets);
    return client_->fetch(targets);
  }

  Status store_and_announce(std::span<const RealtimeQuote> quotes) override {
    // Without an event sink the prices are still cached; only the announcement is left out.
    if (app_.events == nullptr) {
      cache_->update(quotes);
      return {};
    }
    return store_and_announce_quotes(*cache_, *app_.events, quotes);
  }

 private:
  AppHandle& app_;
  AppState& state_;
  QuoteFetch fetch_;
  LivePriceCacheHandle cache_;
  std::shared_ptr<const RealtimeQuoteClient> client_;
};

}  // namespace

Result<SystemSettings> ledger_system_settings(AppHandle&, AppState& state) {
  return current_system_settings(&state, state.known_folders());
}

std::unique_ptr<LivePrices> app_live_prices(AppHandle& app, AppState& state, QuoteFetch fetch) {
  return std::make_unique<AppLivePrices>(app, state, std::move(fetch));
}

Result<Decimal> trade_reference_price(AppHandle& app, AppState& state, std::int64_t security_id) {
  auto live = app_live_prices(app, state);
  // The pool as first argument selects the service's overload, not this function again.
  return trade_reference_price(state.securities_pool(), *live, security_id);
}

// The callbacks keep references to app and state, so the returned environment must not outlive
// either.
LedgerEnv ledger_env(AppHandle& app, AppState& state) {
  LedgerEnv env;
  env.securities_pool = [&state] { return state.securities_pool(); };
  env.clock = app.clock;
  env.settings = [&app, &state] { return ledger_system_settings(app, state); };
  env.reference_price = [&app, &state](std::int64_t security_id) {
    return trade_reference_price(app, state, security_id);
  };
  env.recalculate_pnl = [&app, &state](std::int64_t platform_id, std::chrono::local_days start,
                                       std::chrono::local_days end, HistoryFetch quotes) -> Status {
    // `true` asks for overwriting, because a changed ledger makes the stored rows from `start` on
    // out of date.
    RecalcRequest request{platform_id, start, end, true};
    request.quotes = quotes;
    request.fetch_budget = kLedgerChangeFetchBudget;
    return run_ledger_change_recalculation(app, state, request);
  };
  return env;
}

Result<Transaction> record_transaction(AppHandle& app, AppState& state, const CreateTransactionInput& input) {
  const LedgerEnv env = ledger_env(app, state);
  RecalcStarts starts;
  auto recorded = [&] {
    // The shared side lets recordings run side by side but keeps them apart from a replay. The
    // lambda's end releases it, which must happen before the recalculation below: ReplayLock wants
    // the same lock exclusively and would wait for this thread's own shared hold.
    std::shared_lock writing(state.ledger_writes);
    return record_transaction(env, input, std::nullopt, &starts);
  }();
  if (!recorded) return recorded;
  // Adds the new transaction's account and day to whatever starts the recording itself reported.
  keep_earliest_date(starts, recorded->platform_id, recorded->txn_date.day());
  // The transaction is already recorded, so it is returned whatever becomes of the recalculation.
  recalc_if_before_last_row(env.recalculate_pnl, state.securities_pool(), *app.clock, starts, env.log);
  return recorded;
}

}  // namespace vorlane
