#include "cmd/app_ledger.hpp"

#include <mutex>
#include <shared_mutex>

#include "cmd/analysis/app_pnl.hpp"
#include "state/app_state.hpp"
#include "services/mod/events.hpp"
#include "cmd/app_settings.hpp"

namespace vorlane {

namespace {

class AppLivePrices final : public LivePrices {
 public:
  AppLivePrices(AppHandle& app, AppState& state, QuoteFetch fetch)
      : app_(app), state_(state), fetch_(std::move(fetch)) {
    // The market-state lock is held only while the handle is copied.
    cache_ = state_.market_data.lock()->price_cache;
  }

  SessionState session_state() const override {
    // A settings file that cannot be read must not stop trading: the default sessions apply.
    auto read = ledger_system_settings(app_, state_);
    const SystemSettings settings = read ? std::move(*read) : default_system_settings();
    const TradingSessionSettings sessions{settings.morning_start, settings.morning_end, settings.afternoon_start,
                                          settings.afternoon_end, settings.holiday_pause_dates};
    return trading_session_status(*app_.clock, sessions);
  }

  std::optional<Decimal> cached_price(std::int64_t security_id) const override {
    if (!cache_) return std::nullopt;
    std::shared_lock lock(cache_->mutex);
    const auto it = cache_->entries.find(security_id);
    if (it == cache_->entries.end()) return std::nullopt;
    return it->second.latest_price;
  }

  Result<std::vector<RealtimeQuote>> fetch_quotes(std::span<const QuoteTarget> targets) const override {
    if (fetch_) return fetch_(targets);
    static const RealtimeQuoteClient client;
    return client.fetch(targets);
  }

  Status store_and_announce(std::span<const RealtimeQuote> quotes) override {
    if (quotes.empty()) return {};
    PriceUpdate update;
    if (cache_) {
      std::unique_lock lock(cache_->mutex);
      for (const auto& q : quotes) cache_->entries[q.security_id] = PriceCacheEntry{q.current_price, q.prev_close};
    }
    for (const auto& q : quotes) update.items.push_back(PriceUpdateItem{q.security_id, q.code, q.current_price, q.prev_close});
    if (app_.events == nullptr) return {};
    auto sent = emit_price_update(*app_.events, update);
    if (!sent) return fail(AppError::invalid_argument(std::move(sent.error())));
    return {};
  }

 private:
  AppHandle& app_;
  AppState& state_;
  QuoteFetch fetch_;
  std::shared_ptr<PriceCache> cache_;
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
  return trade_reference_price(state.securities_pool(), *live, security_id);
}

LedgerEnv ledger_env(AppHandle& app, AppState& state) {
  LedgerEnv env;
  env.securities_pool = [&state] { return state.securities_pool(); };
  env.clock = app.clock;
  env.settings = [&app, &state] { return ledger_system_settings(app, state); };
  env.reference_price = [&app, &state](std::int64_t security_id) {
    return trade_reference_price(app, state, security_id);
  };
  env.recalculate_pnl = [&app, &state](std::int64_t platform_id, std::chrono::local_days start,
                                       std::chrono::local_days end) -> Status {
    auto run = run_pnl_recalculation(app, state, RecalcRequest{platform_id, start, end, true});
    if (!run) return fail(std::move(run.error()));
    return {};
  };
  return env;
}

Result<Transaction> record_transaction(AppHandle& app, AppState& state, const CreateTransactionInput& input) {
  return record_transaction(ledger_env(app, state), input);
}

}  // namespace vorlane
