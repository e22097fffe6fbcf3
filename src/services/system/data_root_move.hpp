// Settling the data root of a settings save: choosing the new root, rewriting the
// pointer files, copying the old root's data into the new one, recording the old root
// for deletion at the next start, and moving the open databases along.
//
// The databases are the one part of a data root that changes while it is copied. So a
// move first closes the pools that have files below the old root (every write already
// acknowledged is then on disk and no later one can land there), copies each database
// with SQLite's own backup (a consistent copy, whatever its -wal file held), and opens
// the pools again on the copies before the save replies. Commands that reach a closed
// pool in between fail with a database error rather than writing into a root that the
// next start deletes.
//
// The primary pointer is rewritten only once the copy is complete and its databases
// open, so every failure before that point leaves the old root in force with its
// databases open again; the new folder may keep the files copied so far.
//
// A new root is refused, before anything is written, when it is relative, when it is
// the current root under another spelling (a symbolic link, "..", a trailing
// separator), when one of the two lies inside the other (the copy would reach its own
// output and the clean-up of the old root would reach the new one), and when it already
// holds files of the user folders or backups that the copy would have to keep in place
// of the current ones (the current ones are deleted with the old root at the next
// start). A root still recorded for clean-up by an earlier move holds only stale copies
// of this program's files: moving back to it replaces them.
//
// Every failure is an AppError::invalid_argument.
#pragma once

#include "core/file_io.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite_copy.hpp"
#include "services/system/data_dir.hpp"

namespace vorlane {

class EventSink;

// The task name of a move's task_progress events.
inline constexpr std::string_view kMoveDataRootTask = "move_data_root";

// Progress of a move by bytes copied: the bytes of every file the copy will take are
// counted first, then each copied file adds its size. Events go out as task_progress
// "move_data_root": 0 at the start, 1 to 99 while copying (one event per per cent
// reached), 100 once the new root is in force. A lost event does not fail the move.
class MoveProgress {
 public:
  explicit MoveProgress(EventSink* sink) : sink_(sink) {}
  void begin(std::uint64_t total_bytes);
  void copied(std::uint64_t bytes);
  void finish();
  std::uint64_t total() const { return total_; }
  std::uint64_t done() const { return done_; }

 private:
  void send(int percent);
  EventSink* sink_;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  int last_percent_ = -1;
};

// The databases this process holds open, as a move sees them.
class OpenDatabases {
 public:
  virtual ~OpenDatabases() = default;
  // Closes the databases whose files lie below `root`, waiting for the work in flight
  // on them. Must not be called by a thread that holds a connection of them.
  virtual Status close_below(const std::filesystem::path& root) = 0;
  // Opens what close_below closed at the same place below `root` (the new root after a
  // copy, the old one again when the move failed), without putting it in use yet; a
  // second call drops what the first one opened. Does nothing when nothing was closed.
  virtual Status open_below(const std::filesystem::path& root) = 0;
  // Puts what open_below opened in use.
  virtual void make_current() = 0;
};

// What a copy does with a file that exists at the destination.
enum class ExistingFiles {
  Keep,     // a folder chosen by the user: its own files stay
  Replace,  // a root recorded for clean-up: its files are stale copies of ours
};

// The files of the database program kept below a root ("securities.db", "finance.db").
bool is_database_file_name(std::string_view name);

// Copies a folder tree. A missing source (or one that is not a folder) copies nothing.
// Symbolic links and entries that are neither files nor folders are skipped. With
// `databases`, a database file is copied by copy_sqlite_database and its -wal and -shm
// are not copied (the backup holds their content). Errors: "创建迁移目录失败: {}: {}",
// "读取迁移目录失败: {}: {}", "读取迁移目录项失败: {}: {}", "迁移文件失败: {} -> {}: {}".
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& dest,
                          ExistingFiles existing = ExistingFiles::Keep, bool databases = false,
                          MoveProgress* progress = nullptr);

// Copies the files of the old root to the new one: the ten known files directly below
// the root (replacing those at the destination), then the folders "backups" and
// "users". Equal roots copy nothing. Errors: those of ensure_writable_dir,
// "创建迁移目录失败: {}", "迁移文件失败: {} -> {}: {}", and those of copy_dir_recursive.
Status copy_data_directory(const std::filesystem::path& old_root, const std::filesystem::path& new_root,
                           ExistingFiles existing = ExistingFiles::Keep, MoveProgress* progress = nullptr);

// The bytes copy_data_directory would copy from `old_root` to `new_root`.
std::uint64_t data_directory_copy_bytes(const std::filesystem::path& old_root, const std::filesystem::path& new_root,
                                        ExistingFiles existing = ExistingFiles::Keep);


// The record of a move under way, in the app local folder beside the pointer.
inline constexpr std::string_view kPendingMoveFileName = "pending_move.json";

// Finishes what a move cut short by a crash left behind, once, at start-up: when the
// pointer already names the new root the old one is recorded for clean-up; otherwise
// the partial copy (only what the move wrote there) is removed, so a retry is taken.
// Problems are lines for `log`; nothing here fails the start.
void recover_interrupted_move(const KnownFolders& folders, const std::function<void(std::string)>& log);

struct SettledDataRoot {
  std::filesystem::path root;
  bool is_default = false;  // the app roaming folder
};

// The data-root step of a save, for the requested folder text (trimmed here; none or
// blank = the default root). Ends with the open databases in use below the new root
// and the old root recorded for clean-up, or, when the root is unchanged, with a pending
// clean-up withdrawn. With `events`, a move reports its progress (MoveProgress).
Result<SettledDataRoot> settle_data_root(const KnownFolders& folders, std::optional<std::string_view> requested,
                                         OpenDatabases* open, EventSink* events = nullptr);

}  // namespace vorlane
