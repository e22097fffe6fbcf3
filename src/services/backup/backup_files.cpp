/*
 * Builds a folder path from its first component down, one mkdir per level, and stops at the first
 * level that can be neither made nor used.
 */
#include "services/backup/backup_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vorlane {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::expected<void, std::string> create_private_dirs(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (part == current.root_path() || part.empty()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    // Saved before a later call can change errno.
    const int err = errno;
    if (err != EEXIST) return std::unexpected(errno_text(err));
    std::error_code ec;
    // EEXIST also comes back for a plain file, which is answered with ENOTDIR; status follows
    // links, so a link to a folder passes.
    if (!fs::is_directory(fs::status(current, ec))) {
      return std::unexpected(errno_text(ec ? ec.value() : ENOTDIR));
    }
  }
  return {};
}

}  // namespace vorlane
