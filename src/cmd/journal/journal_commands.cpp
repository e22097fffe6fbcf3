/*
 * Registers the trade journal, journal image and performance note commands and opens journal
 * images for the page. Each handler checks for the managed state first, then fetches the current
 * user's pool or id and hands it to a service, so nothing about the user is remembered between
 * calls. The two groups reject with different error types, which is why two helpers carry the same
 * message.
 */
#include "cmd/journal/journal_commands.hpp"

#include "state/app_state.hpp"
#include "services/journal/performance_notes.hpp"
#include "services/journal/trade_journal.hpp"

namespace vorlane {

namespace {

// Already wrapped as std::unexpected, so a handler can return it as it is for PlainResult and
// PlainStatus alike.
std::unexpected<PlainError> no_state() { return plain_fail("the managed state is not registered"); }
// A bare AppError, which the handler still has to pass through fail().
AppError no_state_error() { return AppError::db("the managed state is not registered"); }

using OptText = std::optional<std::string>;

void register_trade_journal_commands(CommandTable& table) {
  table.add("save_trade_journal", arg<UpsertTradeJournalInput>("input"),
            [](CommandContext& ctx, UpsertTradeJournalInput input) -> PlainResult<TradeJournal> {
              if (ctx.state == nullptr) return no_state();
              return save_trade_journal(ctx.state->securities_pool(), ctx.clock(), input);
            });
  table.add("get_trade_journal_by_date", arg<std::string>("date"),
            [](CommandContext& ctx, std::string date) -> PlainResult<std::optional<TradeJournal>> {
              if (ctx.state == nullptr) return no_state();
              return get_trade_journal_by_date(ctx.state->securities_pool(), date);
            });
  // Either date may be left out; the service receives both as they came.
  table.add("get_trade_journals", arg<OptText>("startDate"), arg<OptText>("endDate"),
            [](CommandContext& ctx, OptText start, OptText end) -> PlainResult<std::vector<TradeJournal>> {
              if (ctx.state == nullptr) return no_state();
              return list_trade_journals(ctx.state->securities_pool(), start, end);
            });
  table.add("delete_trade_journal", arg<std::string>("date"), [](CommandContext& ctx, std::string date) -> PlainStatus {
    if (ctx.state == nullptr) return no_state();
    return delete_trade_journal(ctx.state->securities_pool(), date);
  });
  table.add("save_journal_image", arg<SaveJournalImageInput>("input"),
            [](CommandContext& ctx, SaveJournalImageInput input) -> PlainResult<SavedJournalImage> {
              if (ctx.state == nullptr) return no_state();
              // Images are placed by the known folders and the user id, not through the pool. The
              // id may be empty and is passed on that way, which leaves that case to the service.
              const std::optional<std::string> user = ctx.state->current_user_id();
              return save_journal_image(ctx.state->known_folders(), user, ctx.clock(), input);
            });
}

void register_performance_note_commands(CommandTable& table) {
  table.add("upsert_performance_note", arg<UpsertPerformanceNoteInput>("input"),
            [](CommandContext& ctx, UpsertPerformanceNoteInput input) -> Result<PerformanceNote> {
              if (ctx.state == nullptr) return fail(no_state_error());
              return upsert_performance_note(ctx.state->securities_pool(), ctx.clock(), input);
            });
  table.add("delete_performance_note", arg<DeletePerformanceNoteInput>("input"),
            [](CommandContext& ctx, DeletePerformanceNoteInput input) -> Status {
              if (ctx.state == nullptr) return fail(no_state_error());
              return delete_performance_note(ctx.state->securities_pool(), input);
            });
  // The query itself is optional: a call without one reaches the service as an empty optional, not
  // as a default query.
  table.add("get_performance_notes", arg<std::optional<PerformanceNoteQuery>>("query"),
            [](CommandContext& ctx, std::optional<PerformanceNoteQuery> query) -> Result<std::vector<PerformanceNote>> {
              if (ctx.state == nullptr) return fail(no_state_error());
              return list_performance_notes(ctx.state->securities_pool(), query);
            });
}

}  // namespace

void register_journal_commands(CommandTable& table) {
  register_trade_journal_commands(table);
  register_performance_note_commands(table);
}

std::optional<JournalImageFile> open_page_journal_image(const AppState* state, std::string_view uri) {
  if (state == nullptr) return std::nullopt;
  // Read at each request, from the same source save_journal_image takes it from, so an image is
  // looked up under the user who is current now, not the one who was current when it was saved.
  const std::optional<std::string> user = state->current_user_id();
  return open_journal_image(state->known_folders(), user, uri);
}

}  // namespace vorlane
