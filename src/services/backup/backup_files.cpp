#include "services/backup/backup_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "core/file_io.hpp"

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
    const int err = errno;
    if (err != EEXIST) return std::unexpected(errno_text(err));
    std::error_code ec;
    if (!fs::is_directory(fs::status(current, ec))) {
      return std::unexpected(errno_text(ec ? ec.value() : ENOTDIR));
    }
  }
  return {};
}

std::expected<void, std::string> write_private_file(const fs::path& file, std::string_view bytes) {
  ::unlink(file.c_str());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(file.c_str());
      return std::unexpected(errno_text(err));
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const int sync_err = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    const int err = synced ? errno : sync_err;
    ::unlink(file.c_str());
    return std::unexpected(errno_text(err));
  }
  return {};
}

std::expected<std::string, std::string> read_whole_file(const fs::path& file) {
  // A database snapshot is as large as the database: the small-file cap of the program's
  // own settings files must not apply here.
  return read_text_file(file, std::numeric_limits<std::size_t>::max());
}

}  // namespace vorlane
