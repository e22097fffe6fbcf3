#include "cmd/updater/updater_commands.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "cmd/system/window_commands.hpp"
#include "services/net/charset.hpp"
#include "services/net/http_client.hpp"
#include "services/net/service_addresses.hpp"
#include "services/system/data_dir.hpp"
#include "services/updater/installer_handover.hpp"
#include "services/updater/update_download.hpp"

namespace vorlane {

namespace {

constexpr std::size_t kManifestMaxBytes = 64 * 1024;

// The page's update check reads the manifest through here: its address is this build's
// setting, unseen by the page, and the page's policy allows no plain http. Null when no
// manifest is named; otherwise the status and body of one GET, whatever the status, for
// the page to judge. Only a request that got no answer rejects, with the client's words.
std::expected<Json, PlainError> get_update_manifest() {
  const std::string url = ServiceAddresses::from_environment().update_manifest_url;
  if (url.empty()) return Json(nullptr);
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(6);
  options.timeout = std::chrono::seconds(6);
  options.max_idle_connections = 0;
  options.default_headers = {{"User-Agent", std::string(kUpdateUserAgent)}};
  const HttpClient client(options);
  HttpRequest request;
  request.url = url;
  request.headers = {{"Cache-Control", "no-cache"}, {"Accept", "application/json"}};
  std::string body;
  bool too_large = false;
  request.on_body = [&](const HttpResponse&, std::string_view chunk) {
    if (body.size() + chunk.size() > kManifestMaxBytes) return !(too_large = true);
    body.append(chunk);
    return true;
  };
  auto reply = client.send(request);
  if (too_large) return std::unexpected(PlainError{fmt::format("升级清单超过 {} 字节", kManifestMaxBytes)});
  if (!reply) return std::unexpected(PlainError{reply.error().message});
  return Json{{"status", reply->status}, {"body", decode_utf8_lossy(body)}};
}

}  // namespace

void register_updater_commands(CommandTable& table) {
  table.add("get_update_manifest", [](CommandContext&) { return get_update_manifest(); });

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
