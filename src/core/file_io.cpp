/*
 * Reads small files under a size cap and writes them through a synced temporary in the target's
 * own folder. The temporary then gets its final name by rename, which replaces, or by link, which
 * refuses an existing name, and the folder is synced last. Failures keep the errno of the call
 * that failed, so callers can tell a full disk from other errors. The temporary's name carries the
 * writer's process id, which the functions at the end parse back to learn whether a leftover still
 * has a living writer.
 */
#include "core/file_io.hpp"

#include <signal.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

namespace vorlane {
namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Shared by all threads; the atomic increment alone makes each number unique within the process,
// so relaxed order is enough.
std::atomic<std::uint64_t> temp_counter{0};

std::filesystem::path temp_path_for(const std::filesystem::path& file) {
  // Staying in the target's folder keeps both names on one filesystem, which rename() and link()
  // require.
  return file.parent_path() / fmt::format(".{}.{}.{}.tmp", file.filename().string(), ::getpid(),
                                          temp_counter.fetch_add(1, std::memory_order_relaxed));
}

// write() may take only part of the data: if 4 of 10 bytes go out, the next call starts at offset
// 4 with 6 left. On false, errno holds the reason; empty input succeeds without a call.
bool write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, and the caller reads errno on failure, so one is supplied
      // here.
      if (n == 0) errno = EIO;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// A fresh temporary beside `file` holding `bytes` with `mode`, synced. Removed again on
// failure.
std::expected<std::filesystem::path, FileWriteError> write_temp_beside(const std::filesystem::path& file,
                                                                       std::string_view bytes, mode_t mode) {
  const std::filesystem::path temp = temp_path_for(file);
  // O_EXCL makes an existing name fail with EEXIST instead of writing into a file someone else may
  // be using.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected(FileWriteError::from_errno(errno));
  // The umask applied at creation; the mode asked for is the mode meant.
  const bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  // Saved before close(), which can overwrite errno.
  const int err = errno;
  if (::close(fd) != 0 || !ok) {
    // A failed close() counts as a failed write even when all went well before; its errno is used
    // only then, otherwise the earlier error wins.
    const int close_err = ok ? errno : err;
    ::unlink(temp.c_str());
    return std::unexpected(FileWriteError::from_errno(close_err));
  }
  return temp;
}

// A bare name such as "a.json" has an empty parent path, which open() would reject, so the current
// folder stands in.
std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

}  // namespace

bool FileReadError::not_found() const { return error_number == ENOENT; }

std::expected<FileContent, FileReadError> read_regular_file(const std::filesystem::path& file, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Copied at once, since building the message or closing the descriptor may change errno.
    const int err = errno;
    return std::unexpected(FileReadError{err, errno_text(err)});
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(FileReadError{err, errno_text(err)});
  }
  // The type is checked on the open descriptor, so the file examined is the very one read below,
  // even if its name is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(FileReadError{EISDIR, errno_text(EISDIR)});
    return std::unexpected(FileReadError{EINVAL, "not a regular file"});
  }
  FileContent out;
  // Keeps the set-uid, set-gid and sticky bits along with the nine permission bits, and drops the
  // file type.
  out.mode = st.st_mode & 07777;
  out.owner = st.st_uid;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(FileReadError{err, errno_text(err)});
    }
    if (n == 0) break;
    // Counts bytes actually read instead of trusting st_size, so a file that grows during the read
    // is still capped. Exactly `max_bytes` passes; one byte more is refused.
    if (out.bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return std::unexpected(FileReadError{EFBIG, fmt::format("larger than {} bytes", max_bytes)});
    }
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& file, std::size_t max_bytes) {
  auto content = read_regular_file(file, max_bytes);
  if (!content) return std::unexpected(std::move(content.error().text));
  return std::move(content->bytes);
}

bool FileWriteError::no_space() const { return is_out_of_space(error_number); }

FileWriteError FileWriteError::from_errno(int err) { return FileWriteError{err, errno_text(err)}; }

std::expected<void, FileWriteError> sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileWriteError::from_errno(errno));
  const bool ok = ::fsync(fd) == 0;
  // Taken before close() can change it; it is only meaningful when fsync() failed.
  const int err = errno;
  ::close(fd);
  if (!ok) return std::unexpected(FileWriteError::from_errno(err));
  return {};
}

std::expected<void, FileWriteError> write_file_replacing(const std::filesystem::path& file, std::string_view bytes,
                                                         mode_t mode) {
  auto temp = write_temp_beside(file, bytes, mode);
  if (!temp) return std::unexpected(std::move(temp.error()));
  // The temporary is already synced here, so the new name can never point at content that has not
  // reached the disk.
  if (::rename(temp->c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp->c_str());
    return std::unexpected(FileWriteError::from_errno(err));
  }
  return sync_directory(folder_of(file));
}

std::expected<void, FileWriteError> write_text_file_replacing(const std::filesystem::path& file, std::string_view text,
                                                              mode_t mode) {
  return write_file_replacing(file, text, mode);
}

std::expected<bool, FileWriteError> create_file_once(const std::filesystem::path& file, std::string_view bytes,
                                                     mode_t mode) {
  auto temp = write_temp_beside(file, bytes, mode);
  if (!temp) return std::unexpected(std::move(temp.error()));
  // link() fails when the name exists, where rename() would replace it.
  const int linked = ::link(temp->c_str(), file.c_str());
  const int err = errno;
  ::unlink(temp->c_str());
  // The temporary's name is gone by now in either case; after a successful link the content lives
  // on under `file`. EEXIST means another writer was first, which is an answer and not an error.
  if (linked != 0) {
    if (err == EEXIST) return false;
    return std::unexpected(FileWriteError::from_errno(err));
  }
  if (auto s = sync_directory(folder_of(file)); !s) return std::unexpected(std::move(s.error()));
  return true;
}

std::expected<std::filesystem::path, FileWriteError> set_damaged_file_aside(const std::filesystem::path& file,
                                                                            std::string_view stem,
                                                                            std::string_view extension) {
  const std::filesystem::path folder = folder_of(file);
  // renameat2 refuses to replace an existing file, so two callers never overwrite each
  // other's copy.
  for (int n = 1; n < 10'000; ++n) {
    // With stem "settings" and extension ".json" the first try is "settings.damaged-1.json", then
    // "settings.damaged-2.json".
    const std::filesystem::path target = folder / fmt::format("{}.damaged-{}{}", stem, n, extension);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      if (auto s = sync_directory(folder); !s) return std::unexpected(std::move(s.error()));
      return target;
    }
    // Only a taken name is worth another number; any other error would repeat for each one.
    if (errno != EEXIST) return std::unexpected(FileWriteError::from_errno(errno));
  }
  // All 9999 numbers are taken.
  return std::unexpected(FileWriteError::from_errno(EEXIST));
}

AppError file_write_failure(const FileWriteError& error, std::string message) {
  // On a full disk the message becomes the hidden cause, so the person reads only the disk-full
  // label.
  if (error.no_space()) return AppError::disk_full(std::move(message));
  return AppError::invalid_argument(std::move(message));
}

AppError database_write_failure(const FileWriteError& error, std::string cause) {
  if (error.no_space()) return AppError::disk_full(std::move(cause));
  return AppError::db(std::move(cause));
}

// Parses from the right, because the file's own name may contain dots and digits:
// ".settings.json.4321.7.tmp" yields counter 7, then pid 4321, and leaves "settings.json".
std::optional<pid_t> own_temp_file_writer(std::string_view name) {
  // ".{name}.{pid}.{counter}.tmp", ".{name}.{pid}.{counter}.copy.tmp", each perhaps
  // with a journal file's suffix
  for (std::string_view side : {"-journal", "-wal", "-shm"}) {
    if (name.ends_with(side)) {
      name.remove_suffix(side.size());
      break;
    }
  }
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return std::nullopt;
  // Drops the leading dot and ".tmp", five characters. For the bare name ".tmp" the length wraps
  // to npos, leaving "tmp", which has no dot and is rejected below.
  std::string_view rest = name.substr(1, name.size() - 5);
  if (rest.ends_with(".copy")) rest.remove_suffix(5);
  std::uint64_t numbers[2] = {0, 0};
  // The first pass fills the counter, the second the process id.
  for (auto& number : numbers) {
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = rest.substr(dot + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Digits too large for 64 bits end here as an out-of-range error.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    rest = rest.substr(0, dot);
  }
  // The pid must be positive and fit pid_t: kill() reads 0 and negative values as process groups,
  // not as one process.
  if (rest.empty() || numbers[1] == 0 || numbers[1] > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
  return static_cast<pid_t>(numbers[1]);
}

bool is_own_temp_file_name(std::string_view name) { return own_temp_file_writer(name).has_value(); }

bool temp_file_writer_has_ended(std::string_view name) {
  const auto writer = own_temp_file_writer(name);
  // A temporary of a process that still runs (a second runner on the same data) is its
  // writer's to finish.
  if (!writer || *writer == ::getpid()) return false;
  // Signal 0 delivers nothing and only tests for existence. Only ESRCH proves the process is gone;
  // EPERM means it runs under another user. A pid since reused by another program counts as still
  // running, so the leftover is kept.
  return ::kill(*writer, 0) != 0 && errno == ESRCH;
}

}  // namespace vorlane
