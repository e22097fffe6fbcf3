// Downloading an update package from the sources the front end lists, checked against
// the update manifest.
//
// The manifest (VORLANE_UPDATE_MANIFEST_URL) names the package's exact size, its SHA-256
// and its detached signature. A download is complete only when the file holds exactly
// that many bytes with that digest, whatever the server announced or however the body
// ended; a resume that would join two versions is caught by the digest and started over.
// Every download gets a folder of its own (mode 0700) in the private temporary folder,
// so no other account can plant the partial file or a link, and two downloads never share
// a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "services/net/http_client.hpp"
#include "services/mod/events.hpp"

namespace vorlane {

inline constexpr std::string_view kUpdatePackageName = "vorlane-update.tar.gz";
inline constexpr std::string_view kUpdateUserAgent = "Vorlane-Updater/2.0";

// The largest package a manifest may announce (VORLANE_UPDATE_MAX_BYTES).
std::uint64_t update_max_bytes();
// The build's minisign public key text (VORLANE_UPDATE_PUBLIC_KEY); empty when none.
std::string build_update_public_key();

struct UpdateManifestPackage {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
  std::string minisig;  // text of the detached signature file
};

// The limits of one download; the defaults are the program's, tests shorten them.
struct UpdateDownloadLimits {
  std::chrono::milliseconds manifest_connect_timeout{5'000};
  std::chrono::milliseconds manifest_timeout{10'000};
  std::size_t manifest_max_bytes = 64 * 1024;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds attempt_timeout{30 * 60 * 1000};
  StallLimit stall{};
  std::chrono::milliseconds retry_wait_unit{800};
  std::uint64_t max_bytes = update_max_bytes();
};

struct UpdateDownloadEnv {
  EventSink* events = nullptr;
  std::string manifest_url;  // empty: no update check is configured
  UpdateDownloadLimits limits{};
  // The waits between attempts; a real sleep unless a test records them.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Reads and checks the manifest's package keys.
Result<UpdateManifestPackage> read_update_manifest(const HttpClient& client, const UpdateDownloadEnv& env);

// Downloads from the sources in order (three attempts each) and replies the package's
// path; "<path>.minisig" holds the manifest's signature beside it. A failed download
// removes its folder.
Result<std::filesystem::path> download_update_package(const UpdateDownloadEnv& env, const std::vector<std::string>& urls);

}  // namespace vorlane
