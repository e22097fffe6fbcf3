/*
 * Connects the export commands to the export services. Each handler needs the managed state, from
 * which it takes the known folders and, where the export calls for them, the current user and the
 * database pools. The path helper and the services do the work and return a result with text or an
 * error, which becomes the reply.
 */
#include "cmd/system/export_commands.hpp"

#include <optional>
#include <string>

#include "state/app_state.hpp"
#include "services/export/custom_table_export.hpp"
#include "services/export/export_paths.hpp"
#include "services/export/table_export.hpp"

namespace vorlane {

void register_export_commands(CommandTable& table) {
  table.add("get_default_export_directory", [](CommandContext& ctx) -> Result<std::string> {
    if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
    const std::optional<std::string> user = ctx.state->current_user_id();
    // The user id may be empty when passed on; user_exports_dir settles the folder for that case
    // and its error is returned as it is.
    auto dir = user_exports_dir(ctx.state->known_folders(), user);
    if (!dir) return fail(std::move(dir.error()));
    return path_text(*dir);
  });
  table.add("save_base64_image_data", arg<SaveImageInput>("input"),
            [](CommandContext& ctx, SaveImageInput input) -> Result<std::string> {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              // The folders, the clock and the input are passed here, but not the current user's
              // id, unlike in the two system exports.
              return save_base64_image(ctx.state->known_folders(), ctx.clock(), input);
            });
  table.add("export_custom_table_data", arg<CustomExportTableInput>("input"),
            [](CommandContext& ctx, CustomExportTableInput input) -> Result<std::string> {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              return export_custom_table_data(ctx.state->known_folders(), ctx.clock(), input);
            });
  table.add("export_all_system_data", arg<std::optional<std::string>>("exportPath"),
            [](CommandContext& ctx, std::optional<std::string> export_path) -> Result<std::string> {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              const auto user = ctx.state->current_user_id();
              // This export takes both pools, securities first and then finance. An absent
              // exportPath stays an empty optional, so the service chooses what to do without one.
              return export_all_system_data(ctx.state->known_folders(), ctx.clock(), user,
                                            ctx.state->securities_pool(), ctx.state->finance_pool(),
                                            export_path);
            });
  table.add("export_finance_system_data", arg<std::optional<std::string>>("exportPath"),
            arg<std::optional<FinanceExportFilter>>("filter"),
            [](CommandContext& ctx, std::optional<std::string> export_path,
               std::optional<FinanceExportFilter> filter) -> Result<std::string> {
              if (ctx.state == nullptr) return fail(AppError::db("the managed state is not registered"));
              const auto user = ctx.state->current_user_id();
              // Only the finance pool is handed over, so this export cannot reach the securities
              // database through its arguments. The filter and the path are independent optionals;
              // either may be absent.
              return export_finance_system_data(ctx.state->known_folders(), ctx.clock(), user,
                                                ctx.state->finance_pool(), export_path, filter);
            });
}

}  // namespace vorlane
