/*
 * Backs up a user's two SQLite databases as a pair of files sharing one time stamp, in month
 * folders under "backups", and prunes, lists and cleans up such pairs by that stamp. Copies are
 * made under temporary names first and then installed while a marker file exists, so an install
 * cut short can be recognised later. run_backup does everything in one call under the folder's
 * mutex. PreparedBackup splits the work: copy() runs without the mutex, and keep() takes it to
 * name, install and prune. Choosing a free stamp and installing under it must stay within one hold
 * of that mutex.
 */
#include "services/backup/local_backup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "core/utf8.hpp"
#include "db/sqlite_copy.hpp"
#include "services/backup/backup_files.hpp"
#include "services/backup/backup_time.hpp"
#include "services/system/settings_file.hpp"

namespace vorlane {

namespace fs = std::filesystem;

namespace {

AppError invalid(std::string text) { return AppError::invalid_argument(std::move(text)); }

// One mutex per backups folder, for as long as the process runs (a handful of users).
std::shared_ptr<std::mutex> folder_mutex(const fs::path& backups_dir) {
  // registry_mutex guards only the map lookup. The returned folder mutex is locked by the caller
  // afterwards, so a long backup in one folder does not hold up a backup in another. Entries are
  // not erased, so callers naming the same folder keep meeting on the same mutex.
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> registry;
  const std::string key = comparable_path(backups_dir).native();
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// The time stamp of a backup file name, or none for any other name.
std::optional<std::string> stamp_of(std::string_view name, bool& securities) {
  // The text between prefix and ending is returned unchecked: "securities_X.db" gives "X", and
  // "securities_.db" gives an empty stamp, which is still a value and not nullopt. `securities` is
  // written only on a match, so read it only when a stamp came back.
  constexpr std::string_view kSecurities = "securities_";
  constexpr std::string_view kFinance = "finance_";
  constexpr std::string_view kEnding = ".db";
  if (!name.ends_with(kEnding)) return std::nullopt;
  if (name.starts_with(kSecurities) && name.size() >= kSecurities.size() + kEnding.size()) {
    securities = true;
    return std::string(name.substr(kSecurities.size(), name.size() - kSecurities.size() - kEnding.size()));
  }
  if (name.starts_with(kFinance) && name.size() >= kFinance.size() + kEnding.size()) {
    securities = false;
    return std::string(name.substr(kFinance.size(), name.size() - kFinance.size() - kEnding.size()));
  }
  return std::nullopt;
}

// Callers treat a failed progress event as a failure of the backup and stop there.
Status emit(const BackupEnv& env, std::uint8_t percent, std::string_view message) {
  return emit_task_progress(*env.events, kBackupTask, percent, message);
}

// A name that is not valid UTF-8 becomes an empty string, so the text handed to callers is valid
// UTF-8 throughout.
std::string name_text(const fs::path& p) {
  const std::string name = p.filename().native();
  return utf8::is_valid(name) ? name : std::string();
}

// Marker names start with this head and end in ".tmp", so stamp_of does not take them for backups
// and neither pruning nor listing counts them.
constexpr std::string_view kPairMarkerHead = ".backup_pair_";

// The copies of one backup, made under temporary names and put in place together; the
// temporaries not put in place are removed with it.
class PairCopies {
 public:
  // Not copyable because the destructor discards the temporaries: two objects holding the same
  // entries would remove each other's files.
  PairCopies() = default;
  PairCopies(const PairCopies&) = delete;
  PairCopies& operator=(const PairCopies&) = delete;
  ~PairCopies() {
    // Only entries still in copies_ are discarded; install() erases each one as soon as it is in
    // place.
    for (const auto& c : copies_) discard_sqlite_copy(c.temp);
  }

  // A missing source copies nothing.
  Status copy(const fs::path& source, const fs::path& target) {
    // fs::status follows links, so a database reached through a symbolic link is copied too.
    // Success with nothing added lets a user who has only one of the databases still be backed up.
    std::error_code ec;
    if (!fs::exists(fs::status(source, ec)) || ec) return {};
    auto temp = copy_sqlite_database_beside(source, target);
    if (!temp) {
      std::string cause = fmt::format("copy {} -> {}: {}", source.native(), target.native(), temp.error());
      return fail(database_write_failure(temp.error(), std::move(cause)));
    }
    copies_.push_back({std::move(*temp), target});
    return {};
  }

  // Every copy's final name in `month_dir` with `stamp` in place of its time stamp.
  void name_for(const fs::path& month_dir, const std::string& stamp) {
    // Must run before install(), which uses the targets as they stand. keep() needs it because the
    // stamp picked at copy time may be taken by now: "securities_X.db" then becomes
    // "securities_X_002.db", while the temporary file keeps its name.
    for (Copy& c : copies_) {
      const std::string name = c.target.filename().native();
      c.target = month_dir / ((name.starts_with("securities_") ? "securities_" : "finance_") + stamp + ".db");
    }
  }

  // Puts the copies in place one after another, with the marker present from before the first
  // until after the last. A process that ends in between leaves the marker behind, and
  // remove_unfinished_backups reads the stamp back from its name, so the name's layout must match
  // the parsing there.
  Status install(const fs::path& month_dir, std::string_view stamp) {
    static std::atomic<unsigned> sequence{1};
    // The process id and the counter keep marker names apart, between processes and between
    // installs of this one; O_EXCL makes a clash an error instead of reusing a marker that belongs
    // to another install.
    const fs::path marker = month_dir / fmt::format("{}{}.{}.{}.tmp", kPairMarkerHead, stamp, ::getpid(), sequence++);
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int err = errno;
      const FileWriteError error = FileWriteError::from_errno(err);
      return fail(file_write_failure(error, error.text));
    }
    ::close(fd);
    (void)sync_directory(month_dir);
    // The directory was synced just before, so the marker's entry is pushed to disk ahead of the
    // first half.
    for (auto it = copies_.begin(); it != copies_.end();) {
      if (auto placed = install_sqlite_copy(it->temp, it->target); !placed) {
        ::unlink(marker.c_str());
        std::string cause = fmt::format("copy -> {}: {}", it->target.native(), placed.error());
        return fail(database_write_failure(placed.error(), std::move(cause)));
      }
      // Dropping the entry takes the installed copy out of the destructor's reach; erase returns
      // the next element, which is why the loop header has no increment.
      it = copies_.erase(it);
    }
    ::unlink(marker.c_str());
    return {};
  }

 private:
  struct Copy {
    // Owned by the enclosing PairCopies until installed.
    fs::path temp;
    fs::path target;
  };
  std::vector<Copy> copies_;
};

// The second's time stamp, or when a backup of that second is there already (the
// folder's lock is held), the first of "{stamp}_002", "{stamp}_003", ... that is free:
// a later backup of the same second never replaces an earlier one, and the names sort
// in the order the backups were made.
std::string unused_stamp(const fs::path& month_dir, const std::string& stamp) {
  // One existing half is enough to make a stamp taken, and symlink_status counts even a dangling
  // link. With "securities_X.db" and "finance_X_002.db" present, X and X_002 are both refused and
  // X_003 is returned.
  auto taken = [&](const std::string& candidate) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(month_dir / ("securities_" + candidate + ".db"), ec)) ||
           fs::exists(fs::symlink_status(month_dir / ("finance_" + candidate + ".db"), ec));
  };
  for (unsigned n = 1;; ++n) {
    std::string candidate = same_second_stamp(stamp, n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace

// Cleans up after installs whose process ended midway; markers of writers still running are left
// alone. The count returned includes the markers: one stranded half plus its marker gives 2.
std::size_t remove_unfinished_backups(const fs::path& month_dir) {
  std::size_t removed = 0;
  std::error_code ec;
  // Markers are collected first and handled afterwards, so no file is deleted while the directory
  // is being read.
  std::vector<fs::path> markers;
  for (fs::directory_iterator it(month_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with(kPairMarkerHead) && temp_file_writer_has_ended(name)) markers.push_back(it->path());
  }
  for (const fs::path& marker : markers) {
    // ".backup_pair_{stamp}.{pid}.{n}.tmp"
    std::string stamp = marker.filename().native().substr(kPairMarkerHead.size());
    // Cuts from the right, one field per round: "X.4711.3.tmp" becomes "X.4711.3", then "X.4711",
    // then "X". Dots inside the stamp itself would survive.
    for (int dots = 0; dots < 3; ++dots) stamp.erase(stamp.rfind('.'));
    const fs::path halves[2] = {month_dir / ("securities_" + stamp + ".db"), month_dir / ("finance_" + stamp + ".db")};
    std::error_code a, b;
    // With both halves there, the process ended after the last install but before the marker was
    // removed: the backup is whole and only the marker goes. Otherwise whichever half exists is
    // removed.
    const bool both = fs::is_regular_file(fs::symlink_status(halves[0], a)) &&
                      fs::is_regular_file(fs::symlink_status(halves[1], b));
    if (!both) {
      for (const fs::path& half : halves) {
        if (fs::is_regular_file(fs::symlink_status(half, a)) && ::unlink(half.c_str()) == 0) ++removed;
      }
    }
    if (::unlink(marker.c_str()) == 0) ++removed;
  }
  return removed;
}

// Keeps the newest `keep` stamps, not files: both halves of a stamp count as one and are deleted
// together, and a lone half counts as a stamp too. A missing backups folder is an error here,
// whereas list_complete_backups returns an empty list for it.
Status prune_backups(const fs::path& backups_dir, std::uint64_t keep, std::optional<std::string_view> protect) {
  std::map<std::string, std::vector<fs::path>> by_stamp;
  std::vector<fs::path> month_dirs;
  std::error_code ec;
  fs::directory_iterator months(backups_dir, ec);
  if (ec) return fail(invalid(ec.message()));
  for (; months != fs::directory_iterator(); months.increment(ec)) {
    if (ec) return fail(invalid(ec.message()));
    const auto status = months->symlink_status(ec);
    if (ec) return fail(invalid(ec.message()));
    if (!fs::is_directory(status)) continue;  // links to folders too
    month_dirs.push_back(months->path());
    fs::directory_iterator files(months->path(), ec);
    if (ec) return fail(invalid(ec.message()));
    for (; files != fs::directory_iterator(); files.increment(ec)) {
      if (ec) return fail(invalid(ec.message()));
      const auto file_status = files->symlink_status(ec);
      if (ec) return fail(invalid(ec.message()));
      // Links are neither counted nor deleted, although list_complete_backups follows them and can
      // list them.
      if (!fs::is_regular_file(file_status)) continue;
      const std::string name = files->path().filename().native();
      if (!utf8::is_valid(name)) continue;
      bool securities = false;
      if (auto stamp = stamp_of(name, securities)) by_stamp[*stamp].push_back(files->path());
    }
  }

  // The guard also keeps the unsigned subtraction below from wrapping when there are fewer stamps
  // than `keep`.
  if (by_stamp.size() > keep) {
    std::uint64_t to_delete = by_stamp.size() - keep;
    for (const auto& [stamp, paths] : by_stamp) {  // ascending byte order: oldest first
      if (to_delete == 0) break;
      // Skipped before the counter goes down, so another stamp is deleted in its place. With
      // stamps A, B, C, keep 1 and A protected, to_delete is 2 and B and C go. This matters when
      // the clock was set back and the backup just made sorts as the oldest.
      if (protect && stamp == *protect) continue;
      --to_delete;
      for (const fs::path& p : paths) {
        std::error_code exists_ec;
        if (!fs::exists(fs::symlink_status(p, exists_ec)) || exists_ec) continue;
        fs::remove(p, ec);
        if (ec) return fail(invalid(ec.message()));
      }
    }
  }

  // Runs after the deletions so that month folders they emptied are removed as well; folders that
  // were already empty go too.
  for (const fs::path& dir : month_dirs) {
    const bool empty = fs::is_empty(dir, ec);
    if (ec) return fail(invalid(ec.message()));
    if (!empty) continue;
    fs::remove(dir, ec);
    if (ec) return fail(invalid(ec.message()));
  }
  return {};
}

namespace {

// The user folder and its backups folder, made when missing.
Result<std::pair<fs::path, fs::path>> backup_folders(const BackupEnv& env, std::optional<std::string_view> user_id) {
  auto user_dir = resolve_user_data_dir(*env.folders, user_id);
  if (!user_dir) return fail(user_dir.error());
  fs::path backups_dir = *user_dir / "backups";
  // Refused before any folder is made: on most file systems a new folder needs room too.
  if (auto room = ensure_room_in_dir(*user_dir); !room) return fail(std::move(room.error()));
  if (auto made = create_private_dirs(backups_dir); !made) return fail(invalid(made.error()));
  return std::pair{std::move(*user_dir), std::move(backups_dir)};
}

}  // namespace

// Wraps PairCopies, which is local to this source file, so that the class can hold it through a
// pointer to a type it only declares.
struct PreparedBackup::Copies {
  PairCopies pair;
};

// Defaulted here, where Copies is complete, because the owning pointer must be able to delete it.
// The moved-from object is left with a null copies_, which makes its destructor do nothing.
PreparedBackup::PreparedBackup(PreparedBackup&&) noexcept = default;

PreparedBackup::~PreparedBackup() {
  if (!copies_) return;
  // The order matters: discarding the temporaries first lets the month folder become empty, and
  // that folder must go before the backups folder containing it. Only folders this object made,
  // and that are empty, are removed.
  copies_.reset();
  std::error_code ec;
  if (made_month_dir_ && fs::is_empty(month_dir_, ec) && !ec) fs::remove(month_dir_, ec);
  if (made_backups_dir_ && fs::is_empty(backups_dir_, ec) && !ec) fs::remove(backups_dir_, ec);
}

Result<PreparedBackup> PreparedBackup::copy(const BackupEnv& env, std::optional<std::string_view> user_id) {
  PreparedBackup prepared;
  if (auto user_dir = resolve_user_data_dir(*env.folders, user_id)) {
    std::error_code ec;
    // Has to be read before backup_folders creates the folder; afterwards it would exist in either
    // case.
    prepared.made_backups_dir_ = !fs::exists(*user_dir / "backups", ec);
  }
  auto folders = backup_folders(env, user_id);
  if (!folders) return fail(folders.error());
  prepared.env_ = env;
  prepared.backups_dir_ = folders->second;
  // The backup is named after the moment of copying, however much later keep() is called.
  const LocalBackupStamp stamp = local_backup_stamp(env.clock->now_utc());
  prepared.month_dir_ = prepared.backups_dir_ / stamp.month;
  prepared.stamp_ = stamp.timestamp;
  std::error_code ec;
  prepared.made_month_dir_ = !fs::exists(prepared.month_dir_, ec);
  if (auto made = create_private_dirs(prepared.month_dir_); !made) return fail(invalid(made.error()));
  // From here on an early return destroys `prepared`, which discards the copies made so far and
  // the empty folders it created.
  prepared.copies_ = std::make_unique<Copies>();
  PairCopies& copies = prepared.copies_->pair;
  for (const char* db : {"securities", "finance"}) {
    const std::string name = fmt::format("{}_{}.db", db, prepared.stamp_);
    if (auto s = copies.copy(folders->first / (std::string(db) + ".db"), prepared.month_dir_ / name); !s) {
      return fail(s.error());
    }
  }
  return prepared;
}

// Needs an object that copy() returned and that has not been moved from, since copies_ is used
// without a null check.
Result<fs::path> PreparedBackup::keep(std::uint64_t keep) {
  if (auto s = emit(env_, 5, "开始备份数据库"); !s) return fail(s.error());
  if (auto s = emit(env_, 20, "备份目录准备完成"); !s) return fail(s.error());
  const auto serial = folder_mutex(backups_dir_);
  std::lock_guard lock(*serial);
  // A pruning since the copy may have taken the month folder away.
  if (auto made = create_private_dirs(month_dir_); !made) return fail(invalid(made.error()));
  // copy() took its stamp without the lock, so another backup may have used it meanwhile. Choosing
  // again under the lock, which is held through install(), keeps the name free until it is used.
  const std::string stamp = unused_stamp(month_dir_, stamp_);
  PairCopies& copies = copies_->pair;
  copies.name_for(month_dir_, stamp);
  if (auto s = emit(env_, 55, "证券库备份完成"); !s) return fail(s.error());
  if (auto s = copies.install(month_dir_, stamp); !s) return fail(s.error());
  // The folders now belong to the installed backup, so the destructor must leave them. A failed
  // event or pruning after this point is returned as an error while the backup stays in place.
  made_month_dir_ = false;
  made_backups_dir_ = false;
  if (auto s = emit(env_, 80, "理财库备份完成"); !s) return fail(s.error());
  if (auto s = prune_backups(backups_dir_, keep, stamp); !s) return fail(s.error());
  if (auto s = emit(env_, 100, "备份任务完成"); !s) return fail(s.error());
  return month_dir_;
}

Result<fs::path> run_backup(const BackupEnv& env, std::optional<std::string_view> user_id, std::uint64_t keep) {
  if (auto s = emit(env, 5, "开始备份数据库"); !s) return fail(s.error());
  auto folders = backup_folders(env, user_id);
  if (!folders) return fail(folders.error());
  const auto& [user_dir, backups_dir] = *folders;
  if (auto s = emit(env, 20, "备份目录准备完成"); !s) return fail(s.error());

  const auto serial = folder_mutex(backups_dir);
  std::lock_guard lock(*serial);
  // The clock is read only once the lock is held, so a backup that had to wait is stamped when its
  // turn comes, not when it was requested.
  LocalBackupStamp stamp = local_backup_stamp(env.clock->now_utc());
  const fs::path month_dir = backups_dir / stamp.month;
  if (auto made = create_private_dirs(month_dir); !made) return fail(invalid(made.error()));
  stamp.timestamp = unused_stamp(month_dir, stamp.timestamp);

  // Declared after the lock and so destroyed before it is released: on a failure the temporaries
  // are gone before the next backup in this folder starts.
  PairCopies copies;
  const fs::path targets[2] = {month_dir / ("securities_" + stamp.timestamp + ".db"),
                               month_dir / ("finance_" + stamp.timestamp + ".db")};
  if (auto s = copies.copy(user_dir / "securities.db", targets[0]); !s) return fail(s.error());
  if (auto s = emit(env, 55, "证券库备份完成"); !s) return fail(s.error());
  if (auto s = copies.copy(user_dir / "finance.db", targets[1]); !s) return fail(s.error());
  if (auto s = copies.install(month_dir, stamp.timestamp); !s) return fail(s.error());
  if (auto s = emit(env, 80, "理财库备份完成"); !s) return fail(s.error());
  // Passing the new stamp as the protected one keeps this backup even if others sort after it.
  if (auto s = prune_backups(backups_dir, keep, stamp.timestamp); !s) return fail(s.error());
  if (auto s = emit(env, 100, "备份任务完成"); !s) return fail(s.error());
  return month_dir;
}

// Falls back to the default settings when the user's cannot be loaded, and raises 0 to 1 so that
// pruning is asked to keep at least one backup.
std::uint64_t backup_keep_setting(const KnownFolders& folders, std::optional<std::string_view> user_id) {
  auto settings = load_system_settings(folders, user_id);
  const std::uint64_t keep = settings ? settings->backup_keep : default_system_settings().backup_keep;
  return keep == 0 ? 1 : keep;
}

Result<std::vector<LocalBackupEntry>> list_complete_backups(const fs::path& backups_dir) {
  std::error_code ec;
  (void)fs::status(backups_dir, ec);
  // A folder whose status cannot be read, a missing one included, gives an empty list; one that
  // exists but cannot be opened is an error.
  if (ec || !fs::exists(fs::symlink_status(backups_dir, ec))) return std::vector<LocalBackupEntry>{};
  std::map<std::string, LocalBackupEntry> by_stamp;
  fs::directory_iterator months(backups_dir, ec);
  if (ec) return fail(invalid(ec.message()));
  for (; months != fs::directory_iterator(); months.increment(ec)) {
    if (ec) return fail(invalid(ec.message()));
    std::error_code status_ec;
    const auto status = fs::status(months->path(), status_ec);  // links followed
    if (status_ec || !fs::is_directory(status)) continue;
    fs::directory_iterator files(months->path(), ec);
    if (ec) return fail(invalid(ec.message()));
    for (; files != fs::directory_iterator(); files.increment(ec)) {
      if (ec) return fail(invalid(ec.message()));
      const auto file_status = fs::status(files->path(), status_ec);
      if (status_ec || !fs::is_regular_file(file_status)) continue;
      const std::string name = files->path().filename().native();
      if (!utf8::is_valid(name)) continue;
      bool securities = false;
      auto stamp = stamp_of(name, securities);
      if (!stamp) continue;
      // The halves arrive in whatever order the directory yields them. The first creates the entry
      // and sets its month folder, the second only adds its file.
      auto [it, added] = by_stamp.try_emplace(*stamp);
      if (added) {
        it->second.timestamp = *stamp;
        it->second.month_dir = months->path();
      }
      (securities ? it->second.securities_file : it->second.finance_file) = files->path();
    }
  }
  // A stamp with a single half is left out. The map is ordered by stamp, so the result runs in
  // ascending byte order, and list_local_backups relies on that when it walks it backwards.
  std::vector<LocalBackupEntry> complete;
  for (auto& [stamp, entry] : by_stamp) {
    if (!entry.securities_file.empty() && !entry.finance_file.empty()) complete.push_back(std::move(entry));
  }
  return complete;
}

Result<std::vector<LocalBackupItem>> list_local_backups(const KnownFolders& folders,
                                                        std::optional<std::string_view> user_id) {
  auto user_dir = resolve_user_data_dir(folders, user_id);
  if (!user_dir) return fail(user_dir.error());
  auto entries = list_complete_backups(*user_dir / "backups");
  if (!entries) return fail(entries.error());
  std::vector<LocalBackupItem> items;
  items.reserve(entries->size());
  for (auto it = entries->rbegin(); it != entries->rend(); ++it) {  // newest first
    // Hands out bare names, not paths; a month folder whose name is not UTF-8 appears as an empty
    // string.
    items.push_back(LocalBackupItem{it->timestamp, name_text(it->month_dir), name_text(it->securities_file),
                                    name_text(it->finance_file)});
  }
  return items;
}

}  // namespace vorlane
