/*
 * Registers the master-password commands and forwards them to the vault service. Every handler
 * gets its folders from one helper, so all of them work on the same vault location. The handlers
 * hold no unlocked state themselves; passwords come in as arguments of each call and results go
 * back as the service gives them.
 */
#include "cmd/system/vault_commands.hpp"

#include <optional>
#include <string>

#include "state/app_state.hpp"
#include "services/vault/vault.hpp"

namespace vorlane {

namespace {

// The vault follows the installation's folders, not the signed-in user.
const KnownFolders& folders_of(const CommandContext& ctx) {
  // Without a managed state the XDG folders are used, so these commands do not fail for lack of
  // it. Both branches must stay lvalues of lasting lifetime: if one returned by value, the
  // reference would dangle.
  return ctx.state != nullptr ? ctx.state->known_folders() : xdg_known_folders();
}

}  // namespace

void register_vault_commands(CommandTable& table) {
  table.add("get_vault_status", [](CommandContext& ctx) { return get_vault_status(folders_of(ctx)); });
  table.add("setup_master_password", arg<std::string>("password"), arg<bool>("remember"),
            [](CommandContext& ctx, std::string password, bool remember) {
              return setup_master_password(folders_of(ctx), ctx.clock(), password, remember);
            });
  table.add("verify_master_password", arg<std::string>("password"), arg<std::optional<bool>>("remember"),
            [](CommandContext& ctx, std::string password, std::optional<bool> remember) {
              // Here remember stays optional, so the service can tell an absent choice from false.
              // No clock is passed, unlike in the commands that set, change or remove the
              // password.
              return verify_master_password(folders_of(ctx), password, remember);
            });
  table.add("change_master_password", arg<std::string>("oldPassword"), arg<std::string>("newPassword"),
            [](CommandContext& ctx, std::string old_password, std::string new_password) {
              // Old and new password are both strings, so swapping them would still compile; keep
              // the order old, then new.
              return change_master_password(folders_of(ctx), ctx.clock(), old_password, new_password);
            });
  // A damaged vault file only: the new lock's password, or none for no lock.
  table.add("reset_master_password", arg<std::optional<std::string>>("password"), arg<std::optional<bool>>("remember"),
            [](CommandContext& ctx, std::optional<std::string> password, std::optional<bool> remember) {
              // An absent remember counts as false here, while an absent password is passed on as
              // such because it has a meaning of its own.
              return reset_damaged_vault(folders_of(ctx), ctx.clock(), password, remember.value_or(false));
            });
  table.add("disable_master_password", arg<std::string>("password"),
            [](CommandContext& ctx, std::string password) {
              return disable_master_password(folders_of(ctx), ctx.clock(), password);
            });
}

}  // namespace vorlane
