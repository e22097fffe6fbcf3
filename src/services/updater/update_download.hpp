// Downloading the installer archive of a new version, checked against the update
// manifest: the archive must hold exactly the manifest's `size` bytes with its
// `sha256` digest, whatever the mirrors announce, and resumes only what is proven to be
// a prefix of it.
//
// Each download lives in a folder of its own (mkdtemp) inside the program's private
// temporary folder, its files created exclusively and never through a link, so no other
// account can plant or swap them and two downloads never share a file. A failed
// download removes its folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "services/mod/events.hpp"

namespace vorlane {

inline constexpr std::string_view kUpdateArchiveName = "vorlane-update.tar.gz";

// What the manifest promises about the archive.
struct UpdateManifestArchive {
  std::uint64_t size = 0;
  std::string sha256;   // lower-case hex
  std::string minisig;  // the detached signature file's text
};

// The private temporary folder of the platform layer: "vorlane" below
// $XDG_RUNTIME_DIR, else "vorlane-<uid>" below $TMPDIR or /tmp; created 0700, and refused
// when it is a link, not a folder or not ours.
Result<std::filesystem::path> private_temp_dir();

struct UpdateDownloadEnv {
  EventSink* events = nullptr;
  std::string manifest_url;  // empty: updates are not configured
  std::uint64_t max_bytes = 0;
  // The program's private temporary folder; asked only once the manifest is read.
  std::function<Result<std::filesystem::path>()> temp_root = private_temp_dir;
  // Waits between attempts; the real sleep unless a test replaces it.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds attempt_timeout{30 * 60 * 1000};
  long stall_seconds = 30;
};

// VORLANE_UPDATE_MAX_BYTES of the build.
std::uint64_t configured_update_max_bytes();

// The manifest's archive fields; errors "读取升级清单失败: {}" and "升级清单无效: {key}".
Result<UpdateManifestArchive> read_update_manifest(const UpdateDownloadEnv& env);

// Tries the sources in order, three attempts each (waits 800, 1600, 2400 ms), resuming
// with a range request; replies the archive's path, with "<path>.minisig" written beside
// it. Progress goes out as update_download_progress.
Result<std::string> download_update_package(const UpdateDownloadEnv& env, std::vector<std::string> urls);

}  // namespace vorlane
