#include "cmd/updater/updater_commands.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "cmd/system/window_commands.hpp"
#include "services/net/service_addresses.hpp"
#include "services/system/data_dir.hpp"
#include "services/updater/installer_handover.hpp"
#include "services/updater/update_download.hpp"

namespace vorlane {

void register_updater_commands(CommandTable& table) {
  table.add("download_update_package", arg<std::vector<std::string>>("urls"),
            [](CommandContext& ctx, std::vector<std::string> urls) -> Result<std::string> {
              NullEventSink no_events;
              UpdateDownloadEnv env;
              env.events = ctx.app != nullptr && ctx.app->events != nullptr ? ctx.app->events : &no_events;
              env.manifest_url = ServiceAddresses::from_environment().update_manifest_url;
              auto path = download_update_package(env, urls);
              if (!path) return fail(path.error());
              return path_text(*path);
            });

  table.add("launch_installer_and_exit", arg<std::string>("filePath"),
            [](CommandContext& ctx, std::string file_path) -> Status {
              InstallerHandoverEnv env;
              if (ctx.app != nullptr) {
                env.public_key = ctx.app->update_public_key;
                env.exit_process = ctx.app->exit_process;
              }
              // The per-user install: the program file in the folder of the running executable.
              if (auto exe = current_executable()) env.program = exe->parent_path() / std::string(kProgramFileName);
              env.wait_pid = static_cast<int>(::getpid());
              return launch_installer_and_exit(env, file_path);
            });
}

}  // namespace vorlane
