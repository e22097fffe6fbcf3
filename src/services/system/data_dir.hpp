// Where a user's files live.
//
//   app roaming folder   $XDG_DATA_HOME/com.vorlane.desk (else ~/.local/share/...):
//                        the default data root, the window-state file, and a pointer
//                        file left by an older installation
//   app local folder     $XDG_CONFIG_HOME/com.vorlane.desk (else ~/.config/...):
//                        the primary "storage_path.json" and "pending_cleanup.json"
//   data root            the folder named by "storage_path.json", else the roaming folder
//   user folder          data root / "users" / folder name of the user id ("default")
//
// Nothing is cached: every call resolves the folders anew and proves them writable, so
// a changed pointer takes effect at the next file access. Every failure is an
// AppError::invalid_argument with the texts given below.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "core/record.hpp"

namespace vorlane {

inline constexpr std::string_view kAppIdentifier = "com.vorlane.desk";
inline constexpr std::string_view kStoragePathFileName = "storage_path.json";
inline constexpr std::string_view kPendingCleanupFileName = "pending_cleanup.json";

// The seam through which the desktop's per-user folders are found, so a test can
// point them anywhere or make them unresolvable.
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The folder below which programs keep their data (XDG_DATA_HOME).
  virtual Result<std::filesystem::path> roaming_data_base() const = 0;
  // The folder below which programs keep their per-machine settings (XDG_CONFIG_HOME).
  virtual Result<std::filesystem::path> local_data_base() const = 0;
};

// The XDG base directories, read from the environment at every call: a variable that
// is unset, empty or not absolute falls back to its default below HOME.
class XdgKnownFolders final : public KnownFolders {
 public:
  Result<std::filesystem::path> roaming_data_base() const override;
  Result<std::filesystem::path> local_data_base() const override;
};

const KnownFolders& xdg_known_folders();

struct StoragePathConfig {
  std::optional<std::string> data_directory;
};
template <>
inline constexpr auto kRecord<StoragePathConfig> =
    record<StoragePathConfig>("StoragePathConfig", field("dataDirectory", &StoragePathConfig::data_directory));

// "pending_cleanup.json" names one old root in "cleanupDirectory", as older versions
// wrote it; several moves before a restart leave several, kept in "cleanupDirectories".
struct PendingCleanupConfig {
  std::optional<std::string> cleanup_directory;
};
template <>
inline constexpr auto kRecord<PendingCleanupConfig> = record<PendingCleanupConfig>(
    "PendingCleanupConfig", field("cleanupDirectory", &PendingCleanupConfig::cleanup_directory));

struct PendingCleanupList {
  std::optional<std::vector<std::string>> cleanup_directories;
};
template <>
inline constexpr auto kRecord<PendingCleanupList> = record<PendingCleanupList>(
    "PendingCleanupList", field("cleanupDirectories", &PendingCleanupList::cleanup_directories));

struct PendingCleanupRecord {
  std::optional<std::string> cleanup_directory;
  std::optional<std::vector<std::string>> cleanup_directories;
};
template <>
inline constexpr auto kRecord<PendingCleanupRecord> =
    record<PendingCleanupRecord>("PendingCleanupConfig", field("cleanupDirectory", &PendingCleanupRecord::cleanup_directory),
                                 field("cleanupDirectories", &PendingCleanupRecord::cleanup_directories));

// The app roaming folder (not created). The app local folder must differ from it and
// neither may lie inside the other: the clean-up of an old default data root deletes
// "storage_path.json", "users" and "backups" directly below it, which must never reach
// the pointer files.
Result<std::filesystem::path> resolve_app_data_dir(const KnownFolders& folders);
// The app local folder (not created), checked as above.
Result<std::filesystem::path> resolve_app_local_dir(const KnownFolders& folders);
Result<std::filesystem::path> storage_path_file(const KnownFolders& folders);
Result<std::filesystem::path> pending_cleanup_file(const KnownFolders& folders);
// Older places of "storage_path.json" (the roaming folder), sorted, without duplicates.
Result<std::vector<std::filesystem::path>> storage_path_candidates(const KnownFolders& folders);

// Creates the folders missing on the way to `dir` with mode 0700 whatever the umask;
// folders that exist already keep their modes.
void create_private_directories(const std::filesystem::path& dir, std::error_code& ec);

// Sets mode 0700 on `dir` when it is a folder of this user (not a link): a folder of the
// user's data made by an older version or another tool is made private again.
void tighten_private_folder(const std::filesystem::path& dir);

// Removes the temporary files of the program's own naming (own_temp_file_writer; write
// probes share it) directly in `dir` whose writing process has ended: what a crash in
// the middle of a replace left behind. Returns how many were removed.
std::size_t remove_own_temp_files(const std::filesystem::path& dir);

// Creates the folder with its parents and proves it writable by writing and deleting a
// probe file ".tsl_write_probe.<process>.<sequence>.tmp". Each call uses a name of its
// own, so concurrent probes of one folder never delete each other's file. A probe that
// fails only for lack of room (a full disk, a quota used up) proves the folder writable
// but full: its files can still be read, exported and moved elsewhere.
// Errors: "创建目录失败: {}: {}", "目录不可写: {}: {}", "目录写入校验失败: {}: {}".
Status ensure_writable_dir(const std::filesystem::path& dir);
enum class DirRoom { Free, Full };
// ensure_writable_dir, telling whether the probe found room.
Result<DirRoom> probe_writable_dir(const std::filesystem::path& dir);
// ensure_writable_dir for a folder about to take a large write (a backup, a snapshot):
// a folder without room is refused at once with the disk-full error, before anything
// is copied.
Status ensure_room_in_dir(const std::filesystem::path& dir);

// The chosen data root, or none. A missing primary pointer is first restored from the
// roaming copy of an older installation. Errors: "创建数据目录配置目录失败: {}",
// "迁移数据目录配置失败: {}", "读取数据目录配置失败: {}", "数据目录配置格式非法: {}".
Result<std::optional<std::filesystem::path>> read_storage_path_config(const KnownFolders& folders);
// The pretty JSON text of a pointer naming `dir`, or naming nothing.
std::string write_storage_path_config(std::optional<std::string_view> dir);

// The data root, proven writable. A chosen folder that cannot be written is an error;
// there is no silent fall-back to the default.
Result<std::filesystem::path> resolve_data_root(const KnownFolders& folders);
// "default" for no id or a blank one; otherwise the trimmed id with every character that
// is neither a Unicode letter or digit nor '-' replaced by '_' ("../x" -> "___x").
std::string user_folder_name(std::optional<std::string_view> user_id);
// data root / "users" / user_folder_name(user_id), proven writable.
Result<std::filesystem::path> resolve_user_data_dir(const KnownFolders& folders,
                                                    std::optional<std::string_view> user_id);

// The path as it is compared with others: absolute, without "." and "..", symbolic
// links resolved as far as the path exists.
std::filesystem::path comparable_path(const std::filesystem::path& p);
// True when `inner` equals `outer` or lies below it, compared component by component
// (so /data/ab is not inside /data/a). Pass comparable paths.
bool is_same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Adds the old data root to those to delete at the next start (a root recorded already,
// under any spelling, is not added twice). Errors: "创建待清理目录配置目录失败: {}",
// "序列化待清理目录配置失败: {}", "写入待清理目录配置失败: {}", and those of loading.
Status save_pending_cleanup(const KnownFolders& folders, const std::filesystem::path& old_root);
// The recorded old data roots (trimmed, blank ones left out), none when there is no
// record. Errors: "读取待清理目录配置失败: {}", "待清理目录配置格式非法: {}".
Result<std::vector<std::filesystem::path>> load_pending_cleanups(const KnownFolders& folders);
// Rewrites the record with exactly `roots` (deleted when empty). Errors: those above
// and "清理待清理目录配置失败: {}".
Status store_pending_cleanups(const KnownFolders& folders, const std::vector<std::filesystem::path>& roots);
// Takes one root (under any spelling) off the record.
Status remove_pending_cleanup(const KnownFolders& folders, const std::filesystem::path& root);
// Deletes the record when there is one. Error: "清理待清理目录配置失败: {}".
Status clear_pending_cleanup(const KnownFolders& folders);

}  // namespace vorlane
