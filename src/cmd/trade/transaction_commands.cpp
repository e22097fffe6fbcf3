/*
 * Connects the commands for recording, editing, deleting and pricing a trade to the ledger
 * services. Each handler checks the state pointer before dereferencing it, then returns the
 * service's result as its own. Nothing is kept between calls.
 */
#include "cmd/trade/transaction_commands.hpp"

#include "cmd/app_ledger.hpp"
#include "services/ledger/transaction_edit.hpp"
#include "state/app_state.hpp"

namespace vorlane {

namespace {

// One source for the missing-state error, so the handlers in this table fail with the same text.
AppError no_state() { return AppError::db("the managed state is not registered"); }

}  // namespace

void register_transaction_commands(CommandTable& table) {
  table.add("create_transaction", arg<CreateTransactionInput>("input"),
            [](CommandContext& ctx, CreateTransactionInput input) -> Result<Transaction> {
              if (ctx.state == nullptr) return fail(no_state());
              return record_transaction(*ctx.app, *ctx.state, input);
            });
  table.add("update_transaction", arg<UpdateTransactionInput>("input"),
            [](CommandContext& ctx, UpdateTransactionInput input) -> Result<Transaction> {
              if (ctx.state == nullptr) return fail(no_state());
              // Editing and deleting take the environment ledger_env builds from app and state,
              // while recording and pricing are handed both directly.
              return update_transaction(ledger_env(*ctx.app, *ctx.state), input);
            });
  table.add("delete_transaction", arg<std::int64_t>("id"), [](CommandContext& ctx, std::int64_t id) -> Status {
    if (ctx.state == nullptr) return fail(no_state());
    return delete_transaction(ledger_env(*ctx.app, *ctx.state), id);
  });
  table.add("get_trade_reference_price", arg<std::int64_t>("securityId"),
            [](CommandContext& ctx, std::int64_t security_id) -> Result<Decimal> {
              if (ctx.state == nullptr) return fail(no_state());
              return trade_reference_price(*ctx.app, *ctx.state, security_id);
            });
}

}  // namespace vorlane
