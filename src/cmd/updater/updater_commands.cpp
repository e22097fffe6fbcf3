#include "cmd/updater/updater_commands.hpp"

#include "services/net/service_addresses.hpp"
#include "services/updater/update_download.hpp"

namespace vorlane {

void register_updater_commands(CommandTable& table) {
  table.add("download_update_package", arg<std::vector<std::string>>("urls"),
            [](CommandContext& ctx, std::vector<std::string> urls) -> Result<std::string> {
              UpdateDownloadEnv env;
              env.events = ctx.app->events;
              env.manifest_url = ServiceAddresses::from_environment().update_manifest_url;
              env.max_bytes = configured_update_max_bytes();
              return download_update_package(env, std::move(urls));
            });
}

}  // namespace vorlane
