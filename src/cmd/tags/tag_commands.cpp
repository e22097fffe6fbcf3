/*
 * Registers the commands for the tag catalogue and for the tags on transactions and trade cycles.
 * Each handler checks the managed state, takes the securities pool and calls one service function.
 * Errors use the plain types here, not AppError, so a new command in this group should return
 * PlainResult or PlainStatus as well.
 */
#include "cmd/tags/tag_commands.hpp"

#include "state/app_state.hpp"
#include "services/tags/tag_catalogue.hpp"
#include "services/tags/tag_links.hpp"

namespace vorlane {

namespace {

// Returns the std::unexpected itself, which converts to a PlainResult of any value type and to
// PlainStatus, so one helper serves handlers with different replies and needs no fail() around it.
std::unexpected<PlainError> no_state() { return plain_fail("the managed state is not registered"); }

using Ids = std::vector<std::int64_t>;

}  // namespace

void register_tag_commands(CommandTable& table) {
  table.add("get_tags", arg<std::optional<std::string>>("category"),
            [](CommandContext& ctx, std::optional<std::string> category) -> PlainResult<std::vector<Tag>> {
              if (ctx.state == nullptr) return no_state();
              // An absent category is passed on as an empty optional; the catalogue decides which
              // tags that selects.
              return list_tags(ctx.state->securities_pool(), category);
            });
  table.add("create_tag", arg<CreateTagInput>("input"),
            [](CommandContext& ctx, CreateTagInput input) -> PlainResult<Tag> {
              if (ctx.state == nullptr) return no_state();
              // Creation gets the clock along with the input, while update and delete below get
              // none.
              return create_tag(ctx.state->securities_pool(), ctx.clock(), input);
            });
  table.add("update_tag", arg<UpdateTagInput>("input"), [](CommandContext& ctx, UpdateTagInput input) -> PlainStatus {
    if (ctx.state == nullptr) return no_state();
    return update_tag(ctx.state->securities_pool(), input);
  });
  table.add("delete_tag", arg<std::int64_t>("tagId"), [](CommandContext& ctx, std::int64_t tag_id) -> PlainStatus {
    if (ctx.state == nullptr) return no_state();
    return delete_tag(ctx.state->securities_pool(), tag_id);
  });
  table.add("batch_set_transaction_tags", arg<Ids>("transactionIds"), arg<Ids>("tagIds"),
            arg<std::optional<std::string>>("mode"),
            [](CommandContext& ctx, Ids transaction_ids, Ids tag_ids, std::optional<std::string> mode) -> PlainStatus {
              if (ctx.state == nullptr) return no_state();
              // Both lists have the same type, so the compiler would not notice if they were
              // swapped: transactions come first, then tags. The optional mode is not checked
              // here; the service receives it as sent, or empty when absent.
              return batch_set_transaction_tags(ctx.state->securities_pool(), ctx.clock(), transaction_ids, tag_ids,
                                                mode);
            });
  table.add("get_transaction_tags", arg<Ids>("transactionIds"),
            [](CommandContext& ctx, Ids transaction_ids) -> PlainResult<std::vector<TransactionTags>> {
              if (ctx.state == nullptr) return no_state();
              // Takes a whole list of transactions in one call and returns a list of
              // TransactionTags, whereas the cycle command below takes a single id and returns the
              // tags directly.
              return get_transaction_tags(ctx.state->securities_pool(), transaction_ids);
            });
  table.add("get_trade_cycle_tags", arg<std::int64_t>("cycleId"),
            [](CommandContext& ctx, std::int64_t cycle_id) -> PlainResult<std::vector<Tag>> {
              if (ctx.state == nullptr) return no_state();
              return get_trade_cycle_tags(ctx.state->securities_pool(), cycle_id);
            });
}

}  // namespace vorlane
