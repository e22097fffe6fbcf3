/*
 * Serves one user's settings from memory, with a stat() of the file deciding whether the kept copy
 * still holds. get() drops the lock around that stat(), then confirms the kept entry is still the
 * same before it trusts the result. Otherwise it falls back to load_locked(), which empties the
 * entry first and fills it only after a complete read. load_locked() relies on its caller holding
 * mutex_.
 */
#include "services/system/settings_cache.hpp"

#include <cerrno>

#include "services/system/settings_file.hpp"

namespace vorlane {

namespace fs = std::filesystem;

bool SettingsCache::FileStamp::operator==(const FileStamp& o) const {
  return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
         modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
         changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

bool SettingsCache::stamp_of(const fs::path& file, FileStamp& out) {
  struct stat st{};
  out = FileStamp{};
  // An absent file is a valid answer: the stamp keeps its defaults with exists false, so two looks
  // at a missing file compare equal and the kept defaults go on being served.
  if (::stat(file.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  out.exists = true;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.size = st.st_size;
  out.modified = st.st_mtim;
  out.changed = st.st_ctim;
  return true;
}

Result<SystemSettings> SettingsCache::load_locked(const KnownFolders& folders,
                                                  std::optional<std::string_view> user_id) {
  kept_.reset();
  auto dir = resolve_user_data_dir(folders, user_id);
  if (!dir) return fail(std::move(dir.error()));
  Kept next;
  if (user_id) next.user_id = std::string(*user_id);
  next.file = *dir / kSystemSettingsFileName;
  // Stamped before reading: a write in between leaves a stamp older than the text, and
  // the next get() reads again.
  const bool stamped = stamp_of(next.file, next.stamp);
  auto settings = load_system_settings(folders, user_id);
  if (!settings) return settings;
  next.data_directory = settings->data_directory;
  next.settings = *settings;
  if (stamped) kept_ = std::move(next);
  return settings;
}

Result<SystemSettings> SettingsCache::get(const KnownFolders& folders, std::optional<std::string_view> user_id) {
  std::unique_lock lock(mutex_);
  if (!kept_ || kept_->user_id != user_id) return load_locked(folders, user_id);
  // Copied, since kept_ may be replaced or emptied once the lock is dropped.
  const fs::path file = kept_->file;
  lock.unlock();
  FileStamp now;
  const bool stamped = stamp_of(file, now);
  lock.lock();
  // A clear() or another user's read may have come in between.
  if (!kept_ || kept_->user_id != user_id || kept_->file != file) return load_locked(folders, user_id);
  if (!stamped) return load_locked(folders, user_id);
  if (now == kept_->stamp) return kept_->settings;
  auto settings = read_system_settings_file(file);
  if (!settings) {
    kept_.reset();
    return settings;
  }
  // The file reader always leaves this field empty, so the value the pointer gave at the last full
  // load is put back.
  settings->data_directory = kept_->data_directory;
  kept_->stamp = now;
  kept_->settings = *settings;
  return settings;
}

void SettingsCache::reload(const KnownFolders& folders, std::optional<std::string_view> user_id) {
  std::lock_guard lock(mutex_);
  (void)load_locked(folders, user_id);
}

void SettingsCache::clear() {
  std::lock_guard lock(mutex_);
  kept_.reset();
}

}  // namespace vorlane
