/*
 * Registers the command that reads transactions as JSON through the securities pool, refusing when
 * there is no state.
 */
#include "cmd/trade/transaction_list_commands.hpp"

#include <optional>

#include "state/app_state.hpp"
#include "services/ledger/transaction_query.hpp"

namespace vorlane {

void register_transaction_list_commands(CommandTable& table) {
  table.add(
      "get_transactions", arg<std::optional<TransactionQuery>>("query"),
      [](CommandContext& ctx, std::optional<TransactionQuery> query) -> Result<RawJson> {
        if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
        // The optional query is passed on as received, so list_transactions_json also handles its
        // absence.
        return list_transactions_json(ctx.state->securities_pool(), query);
      });
}

}  // namespace vorlane
