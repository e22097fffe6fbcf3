/*
 * Registers the command that syncs the securities list over HTTP into the current user's pool. It
 * gathers the event sink, clock, client and service addresses into one SyncRun for the service.
 */
#include "cmd/market/security_sync_commands.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "state/app_state.hpp"
#include "services/security_sync/sync.hpp"
#include "cmd/app_settings.hpp"
#include "services/system/settings_file.hpp"

namespace vorlane {

void register_security_sync_commands(CommandTable& table) {
  table.add("update_securities_list", [](CommandContext& ctx) -> Result<SyncSummary> {
    if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
    AppState& state = *ctx.state;
    // The run keeps writing into the pool it copied here, whatever user is current later.
    const DbPool pool = state.securities_pool();
    // The run holds only a pointer to this client, so it must stay in scope until
    // sync_securities_list returns.
    const HttpClient http(sync_http_options());
    SyncRun run;
    run.events = ctx.app->events;
    run.clock = ctx.app->clock;
    run.http = &http;
    run.addresses = ServiceAddresses::from_environment();
    // Settings are read when the sync asks for them, with the defaults used if that read fails.
    auto summary = sync_securities_list(run, pool, [&state] {
      auto settings = current_system_settings(&state, state.known_folders());
      return settings ? std::move(*settings) : default_system_settings();
    });
    if (!summary) std::fputs(fmt::format("[update_securities_list] failed: {}\n", summary.error().text()).c_str(), stderr);
    return summary;
  });
}

}  // namespace vorlane
