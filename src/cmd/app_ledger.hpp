// The ledger's services as the commands (and the statement import) call them: with the
// application handle and the managed state, from which each takes the current user's
// pool, the clock, the settings and the live prices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "cmd/context.hpp"
#include "core/error.hpp"
#include "domain/models/ledger.hpp"
#include "domain/models/ledger_inputs.hpp"
#include "domain/models/settings.hpp"
#include "services/ledger/reference_price.hpp"
#include "services/ledger/transactions.hpp"

namespace vorlane {

class AppState;

// The current user's settings as the ledger reads them (dividend-tax brackets, trading
// sessions), read afresh from the user's settings file at every call.
Result<SystemSettings> ledger_system_settings(AppHandle& app, AppState& state);

// The live side of the reference price over the state's price cache, the trading clock
// of the app's clock and the user's sessions, and `fetch` for the quote service (the
// program's quote-list client when empty). Price updates go to the app's event sink.
std::unique_ptr<LivePrices> app_live_prices(AppHandle& app, AppState& state, QuoteFetch fetch = {});

Result<Decimal> trade_reference_price(AppHandle& app, AppState& state, std::int64_t security_id);

LedgerEnv ledger_env(AppHandle& app, AppState& state);

Result<Transaction> record_transaction(AppHandle& app, AppState& state, const CreateTransactionInput& input);

}  // namespace vorlane
