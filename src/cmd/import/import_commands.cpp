/*
 * Registers the commands that turn a statement file or pasted text into preview rows, record the
 * rows the page sends back, and write a template file. The previews work with the current user's
 * pool and the command's clock, while recording runs in the ledger environment built from the
 * application and its state. The handlers hold nothing between a preview and the recording, so the
 * rows travel through the caller.
 */
#include "cmd/import/import_commands.hpp"

#include "cmd/app_ledger.hpp"
#include "services/export/export_paths.hpp"
#include "services/import/import_execute.hpp"
#include "services/import/import_template.hpp"
#include "services/import/pasted_statement.hpp"
#include "services/import/statement_file.hpp"
#include "state/app_state.hpp"

namespace vorlane {

namespace {

AppError no_state() { return AppError::db("the managed state is not registered"); }

}  // namespace

void register_import_commands(CommandTable& table) {
  table.add("parse_import_file", arg<std::string>("filePath"), arg<std::optional<std::string>>("defaultPlatform"),
            [](CommandContext& ctx, std::string path, std::optional<std::string> platform) -> Result<ImportPreview> {
              if (ctx.state == nullptr) return fail(no_state());
              return parse_statement_file(path, ctx.state->securities_pool(), ctx.clock(), platform);
            });
  table.add("parse_clipboard_text", arg<std::string>("text"), arg<std::optional<std::string>>("defaultPlatform"),
            [](CommandContext& ctx, std::string text, std::optional<std::string> platform) -> Result<ImportPreview> {
              if (ctx.state == nullptr) return fail(no_state());
              return parse_statement_text(text, platform, ctx.state->securities_pool(), ctx.clock());
            });
  table.add("execute_import_transactions", arg<std::vector<ImportParsedRow>>("validRows"),
            arg<bool>("autoCreatePlatform"),
            [](CommandContext& ctx, std::vector<ImportParsedRow> rows, bool auto_create) -> Result<ImportResult> {
              // An empty list is answered first, so it succeeds even without a state. Rows without
              // a state are not an error either: three rows give ImportResult{0, 3, {}, {}}, with
              // the row count in the second field.
              if (rows.empty()) return ImportResult{};
              if (ctx.state == nullptr) return ImportResult{0, static_cast<std::int64_t>(rows.size()), {}, {}};
              return execute_import_transactions(ledger_env(*ctx.app, *ctx.state), rows, auto_create);
            });
  table.add("download_import_template", arg<std::string>("outputPath"), [](CommandContext&, std::string path) -> Status {
    // Needs no state; a path that does not resolve ends the command before the template is
    // written.
    auto target = resolve_user_file_target(path);
    if (!target) return fail(std::move(target.error()));
    return write_import_template(*target);
  });
}

}  // namespace vorlane
