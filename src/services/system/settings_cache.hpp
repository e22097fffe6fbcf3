// The current user's settings kept in memory for the commands, which read them on every
// sale and every session check.
//
// The first get() for a user resolves the user folder (proving it writable) and reads
// the data-root pointer, as load_system_settings does; later ones cost one stat() of the
// settings file and a copy. The file is read again only when its identity, size or
// modification or change time differs from the read kept, so a hand edit of the file
// counts at the next command. The pointer and the folder are not looked at again: they
// change only through a move of the data root, and whoever moves it, or switches the
// user, calls reload() or clear().
//
// Safe for use from many threads; a failed read is returned and not kept.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "domain/models/settings.hpp"
#include "services/system/data_dir.hpp"

namespace vorlane {

class SettingsCache {
 public:
  // The settings of the user (none = the default user), as load_system_settings gives them.
  Result<SystemSettings> get(const KnownFolders& folders, std::optional<std::string_view> user_id);
  // Reads the user's settings afresh, folder and pointer included: after a save, so the
  // command that follows pays one stat() only.
  void reload(const KnownFolders& folders, std::optional<std::string_view> user_id);
  // Forgets what is kept; the next get() reads everything afresh.
  void clear();

 private:
  struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& other) const;
  };
  struct Kept {
    std::optional<std::string> user_id;
    std::filesystem::path file;
    std::optional<std::string> data_directory;  // from the pointer
    FileStamp stamp;
    SystemSettings settings;
  };

  // False when the file cannot be looked at (other than being absent).
  static bool stamp_of(const std::filesystem::path& file, FileStamp& out);
  Result<SystemSettings> load_locked(const KnownFolders& folders, std::optional<std::string_view> user_id);

  std::mutex mutex_;
  std::optional<Kept> kept_;
};

}  // namespace vorlane
