/*
 * Registers the market index and price alert commands. Index quotes come from a process-wide cache
 * that is given a fetch function and the command's clock, so that command needs no managed state.
 * Price alerts are loaded from and saved to the current user's data folder, and their commands
 * fail when there is no state or the folder does not resolve.
 */
#include "cmd/market/market_watch_commands.hpp"

#include "state/app_state.hpp"
#include "services/market_data/market_indices.hpp"
#include "services/market_data/price_alerts.hpp"

namespace vorlane {

namespace {

// Resolved anew for each command, so alerts follow the user who is current at that moment.
Result<std::filesystem::path> user_folder(const AppState& state) {
  return resolve_user_data_dir(state.known_folders(), state.current_user_id());
}

}  // namespace

void register_market_watch_commands(CommandTable& table) {
  table.add("get_market_indices", [](CommandContext& ctx) -> Result<std::vector<MarketIndexQuote>> {
    return process_market_index_cache().get(
        [] {
          // Built per refresh, so the service address is read where its client is made.
          const RealtimeQuoteClient client(market_index_quote_settings(ServiceAddresses::from_environment()));
          return client.request_list(market_index_symbols());
        },
        ctx.clock());
  });
  table.add("get_price_alerts", [](CommandContext& ctx) -> Result<std::vector<PriceAlertItem>> {
    if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
    auto folder = user_folder(*ctx.state);
    if (!folder) return fail(std::move(folder.error()));
    return load_price_alerts(*folder);
  });
  table.add("save_price_alerts", arg<std::vector<PriceAlertItem>>("alerts"),
            [](CommandContext& ctx, std::vector<PriceAlertItem> alerts) -> Status {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              auto folder = user_folder(*ctx.state);
              if (!folder) return fail(std::move(folder.error()));
              return save_price_alerts(*folder, alerts);
            });
}

}  // namespace vorlane
