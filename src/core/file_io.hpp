// Reading and crash-safe replacement of the small files the program keeps its own state
// in (settings, pointer files, records, the secret store). Errors are the system's text.
//
// Reads never block and never run away: the file is opened without waiting on a FIFO,
// must be a regular file (a link to one is followed; a link to a device or a FIFO is
// refused), and is read up to a size cap.
//
// Writes go through a temporary file beside the target, named
// ".{name}.{pid}.{counter}.tmp" so that no two writers of one process collide and a
// leftover is recognisable (is_own_temp_file_name). The temporary is created with the
// mode given, set explicitly so the process umask neither widens nor narrows it, written,
// synced, renamed over the target, and then the folder is synced so the rename survives
// a power loss. A reader sees the old file or the new one, never half of one; a failed
// write removes its temporary and leaves the previous content.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error.hpp"

namespace vorlane {

// Owner-only modes for what holds the user's data.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirMode = 0700;

// The cap for settings, pointer and record files.
inline constexpr std::size_t kSmallFileMaxBytes = 1024 * 1024;

struct FileReadError {
  int error_number = 0;  // errno of the failing call; ENOENT when the file is missing
  std::string text;      // the system's text, or why the file is refused

  bool not_found() const;
};

struct FileContent {
  std::string bytes;
  mode_t mode = 0;  // permission bits
  uid_t owner = 0;
};

// The whole file, refused when it is a folder (EISDIR), another file that is not a
// regular one (EINVAL), or larger than `max_bytes` (EFBIG).
std::expected<FileContent, FileReadError> read_regular_file(const std::filesystem::path& file,
                                                            std::size_t max_bytes = kSmallFileMaxBytes);

// read_regular_file's bytes with the error's text.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& file,
                                                       std::size_t max_bytes = kSmallFileMaxBytes);

// Why a write failed: the errno of the failing call and the system's text for it.
struct FileWriteError {
  int error_number = 0;
  std::string text;

  // The disk (or the quota) had no room left.
  bool no_space() const;

  // The error of a failed call that set errno to `err`, with the system's text for it.
  static FileWriteError from_errno(int err);
};

inline std::ostream& operator<<(std::ostream& os, const FileWriteError& e) { return os << e.text; }

// Replaces `file` with `bytes`, created with `mode` (see above).
std::expected<void, FileWriteError> write_file_replacing(const std::filesystem::path& file, std::string_view bytes,
                                                         mode_t mode);

// write_file_replacing for the program's own text files, owner-only unless told otherwise.
std::expected<void, FileWriteError> write_text_file_replacing(const std::filesystem::path& file, std::string_view text,
                                                              mode_t mode = kPrivateFileMode);

// Creates `file` with `bytes` and `mode` unless it exists. The content appears whole or
// not at all, and of two processes creating it at once exactly one succeeds: true when
// this call created it, false when it was already there.
std::expected<bool, FileWriteError> create_file_once(const std::filesystem::path& file, std::string_view bytes,
                                                     mode_t mode);

// Moves a damaged file out of the way, keeping it for the person to look at: renamed to
// the first free "{stem}.damaged-{n}{extension}" beside it (n from 1), never replacing a
// file already there, and the folder synced. Returns the new path.
std::expected<std::filesystem::path, FileWriteError> set_damaged_file_aside(const std::filesystem::path& file,
                                                                            std::string_view stem,
                                                                            std::string_view extension);

// Syncs a folder, so the names created, renamed or removed in it are on disk.
std::expected<void, FileWriteError> sync_directory(const std::filesystem::path& dir);

// The error of a failed write: the disk-full error when there was no room (its message
// kept as the hidden cause), else AppError::invalid_argument(message).
AppError file_write_failure(const FileWriteError& error, std::string message);

// The same for a database file written or copied: a database error (`cause` hidden)
// unless there was no room.
AppError database_write_failure(const FileWriteError& error, std::string cause);

// The process id in a name of the form write_file_replacing gives its temporary files,
// or a database copy its own (".{name}.{pid}.{n}.copy.tmp"), either perhaps followed by
// a journal file's "-journal", "-wal" or "-shm"; none for any other name.
std::optional<pid_t> own_temp_file_writer(std::string_view name);
bool is_own_temp_file_name(std::string_view name);
// True for such a name whose writing process has ended (never this process).
bool temp_file_writer_has_ended(std::string_view name);

}  // namespace vorlane

// A write error formats as the system's text, as the plain string errors did before.
template <>
struct fmt::formatter<vorlane::FileWriteError> : fmt::formatter<std::string_view> {
  auto format(const vorlane::FileWriteError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};
