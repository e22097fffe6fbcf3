/*
 * Registers the finance commands as thin bodies that all take the same path: with_finance_pool
 * gets the pool from the managed state, and the lambda it is given passes that pool and the
 * decoded arguments to one service function. A missing state ends the command with a database
 * error before any service runs. The service's result or error goes back unchanged, and
 * CommandTable turns it into the reply.
 */
#include "cmd/finance/finance_commands.hpp"

#include <optional>
#include <vector>

#include "state/app_state.hpp"
#include "services/finance/categories.hpp"
#include "services/finance/dashboard.hpp"
#include "services/finance/transaction_query.hpp"
#include "services/finance/transactions.hpp"

namespace vorlane {

namespace {

Result<DbPool> finance_pool(const CommandContext& ctx) {
  if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
  return ctx.state->finance_pool();
}

// Runs fn(pool) on the current user's finance pool.
template <class Fn>
auto with_finance_pool(const CommandContext& ctx, Fn&& fn) -> decltype(fn(std::declval<const DbPool&>())) {
  // The return type is whatever fn returns, and the failure below has to convert to it, so fn must
  // return a Result-like type; one returning a plain value would not compile.
  auto pool = finance_pool(ctx);
  if (!pool) return fail(std::move(pool.error()));
  // The pool is a local that lives until fn returns, so fn must not keep a reference to it.
  return fn(*pool);
}

}  // namespace

void register_finance_commands(CommandTable& table) {
  // With no arguments declared, nothing is decoded and the payload is not looked at, whatever it
  // holds.
  table.add("get_finance_categories", [](CommandContext& ctx) {
    return with_finance_pool(ctx, [](const DbPool& pool) { return list_finance_categories(pool); });
  });
  table.add("create_finance_category", arg<CreateFinanceCategoryInput>("input"),
            [](CommandContext& ctx, CreateFinanceCategoryInput input) {
              // Capturing the input by reference holds only because with_finance_pool calls the
              // lambda before it returns; a deferred call would need a copy.
              return with_finance_pool(
                  ctx, [&](const DbPool& pool) { return create_finance_category(pool, input); });
            });
  table.add("update_finance_category", arg<UpdateFinanceCategoryInput>("input"),
            [](CommandContext& ctx, UpdateFinanceCategoryInput input) {
              return with_finance_pool(
                  ctx, [&](const DbPool& pool) { return update_finance_category(pool, input); });
            });
  table.add("delete_finance_category", arg<std::int64_t>("id"), [](CommandContext& ctx, std::int64_t id) {
    return with_finance_pool(ctx, [&](const DbPool& pool) { return delete_finance_category(pool, id); });
  });
  table.add(
      "set_default_finance_category", arg<std::int64_t>("id"), [](CommandContext& ctx, std::int64_t id) {
        return with_finance_pool(ctx, [&](const DbPool& pool) { return apply_default_category(pool, id); });
      });

  // Creating and updating a record take the context's clock along, so the time they work with
  // comes from the application handle and can be set by whoever builds it.
  table.add("create_finance_transaction", arg<CreateFinanceTransactionInput>("input"),
            [](CommandContext& ctx, CreateFinanceTransactionInput input) {
              return with_finance_pool(ctx, [&](const DbPool& pool) {
                return create_finance_transaction(pool, ctx.clock(), input);
              });
            });
  table.add("update_finance_transaction", arg<UpdateFinanceTransactionInput>("input"),
            [](CommandContext& ctx, UpdateFinanceTransactionInput input) {
              return with_finance_pool(ctx, [&](const DbPool& pool) {
                return update_finance_transaction(pool, ctx.clock(), input);
              });
            });
  table.add("delete_finance_transaction", arg<std::int64_t>("id"), [](CommandContext& ctx, std::int64_t id) {
    return with_finance_pool(ctx, [&](const DbPool& pool) { return delete_finance_transaction(pool, id); });
  });
  // Without a "query" key the service gets nullopt and decides itself what that selects. A value
  // that does not decode is rejected before the body runs, with a text starting "invalid args
  // `query` for command `get_finance_transactions`".
  table.add("get_finance_transactions", arg<std::optional<FinanceTransactionQuery>>("query"),
            [](CommandContext& ctx, std::optional<FinanceTransactionQuery> query) {
              return with_finance_pool(
                  ctx, [&](const DbPool& pool) { return query_finance_transactions(pool, query); });
            });
  // Takes the same query type as the record list, so one query object can be sent to both
  // commands.
  table.add("get_finance_dashboard", arg<std::optional<FinanceTransactionQuery>>("query"),
            [](CommandContext& ctx, std::optional<FinanceTransactionQuery> query) {
              return with_finance_pool(ctx,
                                       [&](const DbPool& pool) { return finance_dashboard(pool, query); });
            });
}

}  // namespace vorlane
