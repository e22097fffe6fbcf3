/*
 * Settles on one temporary folder per user, makes or checks it, and hands out fresh subfolders
 * inside it; the checks run again on each call because no result is kept.
 */
#include "services/system/private_temp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorlane {

namespace fs = std::filesystem;

namespace {

fs::path private_temp_location() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return fs::path(runtime) / "com.vorlane.desk";
  }
  fs::path base = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') base = tmp;
  return base / ("vorlane-" + std::to_string(::getuid()));
}

}  // namespace

std::expected<fs::path, std::string> private_temp_dir() {
  const fs::path dir = private_temp_location();
  // EEXIST is the normal case after the first run, so it passes here and the checks below decide
  // whether what is there can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::strerror(errno));
  struct stat st {};
  // lstat does not follow links, so a link at this path shows up as a link and fails the folder
  // test.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::getuid()) return std::unexpected(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) {
    // Ours but opened up (by hand or by an old umask): close it again rather than refuse.
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(std::strerror(errno));
  }
  return dir;
}

std::expected<fs::path, std::string> make_private_temp_subdir(const std::string& prefix) {
  auto dir = private_temp_dir();
  if (!dir) return std::unexpected(dir.error());
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable string; afterwards
  // it holds the real name.
  std::string pattern = (*dir / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::strerror(errno));
  return fs::path(pattern);
}

}  // namespace vorlane
