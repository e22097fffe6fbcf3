#include "services/system/data_root_move.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite_copy.hpp"
#include "core/json_codec.hpp"
#include "db/unicode_text.hpp"
#include "services/mod/events.hpp"
#include "services/system/data_root_files.hpp"

namespace vorlane {

namespace fs = std::filesystem;

namespace {

AppError invalid(std::string text) { return AppError::invalid_argument(std::move(text)); }

// The files directly below a data root that a move copies, in order. Their -wal and
// -shm follow the database they belong to.
constexpr std::array<std::string_view, 10> kRootFiles = {
    "securities.db",      "securities.db-wal",      "securities.db-shm",    "finance.db",
    "finance.db-wal",     "finance.db-shm",         "system_settings.json", "export_field_mapping.json",
    "backup_schedule.json", ".window-state.json",
};

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// The database a "-wal" or "-shm" name belongs to, when it is one of ours.
std::optional<std::string_view> database_of_side_file(std::string_view name) {
  for (std::string_view suffix : {std::string_view("-wal"), std::string_view("-shm")}) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      const std::string_view base = name.substr(0, name.size() - suffix.size());
      if (is_database_file_name(base)) return base;
    }
  }
  return std::nullopt;
}

// A side file is left out when its database is copied by backup, which already holds
// what the side file held; a -wal copied beside a different main file could corrupt it.
bool skip_side_file(const fs::path& source_dir, std::string_view name) {
  const auto base = database_of_side_file(name);
  return base && is_plain_file(source_dir / std::string(*base));
}

std::string copy_failure(const fs::path& from, const fs::path& to, std::string_view why) {
  return fmt::format("迁移文件失败: {} -> {}: {}", path_text(from), path_text(to), why);
}

std::uint64_t file_bytes(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

Status copy_one_file(const fs::path& from, const fs::path& to, bool database, ExistingFiles existing,
                     MoveProgress* progress) {
  if (existing == ExistingFiles::Keep && entry_exists(to)) return {};
  // Measured before the copy: a database's backup may fold its -wal in and change the size.
  const std::uint64_t bytes = progress != nullptr ? file_bytes(from) : 0;
  if (database) {
    if (auto copied = copy_sqlite_database(from, to); !copied) {
      return fail(file_write_failure(copied.error(), copy_failure(from, to, copied.error().text)));
    }
  } else {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(file_write_failure(FileWriteError{ec.value(), ec.message()}, copy_failure(from, to, ec.message())));
  }
  if (progress != nullptr) progress->copied(bytes);
  return {};
}

// The bytes copy_dir_recursive would copy (the same walk, without writing).
std::uint64_t tree_copy_bytes(const fs::path& source, const fs::path& dest, ExistingFiles existing, bool databases) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(source, ec))) return 0;
  std::uint64_t total = 0;
  fs::directory_iterator it(source, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path from = it->path();
    const fs::path to = dest / from.filename();
    const auto status = fs::symlink_status(from, ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      total += tree_copy_bytes(from, to, existing, databases);
    } else if (fs::is_regular_file(status)) {
      if (databases && skip_side_file(source, from.filename().string())) continue;
      if (existing == ExistingFiles::Keep && entry_exists(to)) continue;
      total += file_bytes(from);
    }
  }
  return total;
}

// The first file below `source` (as the copy would take it) whose counterpart already
// exists below `dest`.
std::optional<fs::path> first_collision(const fs::path& source, const fs::path& dest, bool databases) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(source, ec)) || !entry_exists(dest)) return std::nullopt;
  fs::directory_iterator it(source, ec);
  if (ec) return std::nullopt;  // the copy itself reports what cannot be read
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path from = it->path();
    const fs::path to = dest / from.filename();
    const auto status = it->symlink_status(ec);
    if (ec) return std::nullopt;
    if (fs::is_directory(status)) {
      if (auto found = first_collision(from, to, databases)) return found;
    } else if (fs::is_regular_file(status)) {
      if (databases && skip_side_file(source, from.filename().native())) continue;
      if (entry_exists(to)) return to;
    }
  }
  return std::nullopt;
}

// Why the new root may not take the data of the old one, or none.
std::optional<std::string> refuse_new_root(const KnownFolders& folders, const fs::path& old_root,
                                           const fs::path& new_root, ExistingFiles& existing) {
  const fs::path old_resolved = comparable_path(old_root);
  const fs::path new_resolved = comparable_path(new_root);
  const std::string shown = path_text(new_root);
  const std::string current = path_text(old_root);
  const bool new_inside_old = is_same_or_inside(new_resolved, old_resolved);
  const bool old_inside_new = is_same_or_inside(old_resolved, new_resolved);
  if (new_inside_old && old_inside_new) {
    return fmt::format("新数据目录与当前数据目录是同一目录: {} (当前 {})", shown, current);
  }
  if (new_inside_old) return fmt::format("新数据目录不能位于当前数据目录之内: {} (当前 {})", shown, current);
  if (old_inside_new) return fmt::format("新数据目录不能包含当前数据目录: {} (当前 {})", shown, current);

  // The copy and a later clean-up of this root touch only what is ours, so a root whose
  // "users" or "backups" holds anything else is not taken at all.
  if (auto foreign = first_foreign_entry(new_root)) {
    return fmt::format("新数据目录的 users 或 backups 中有不是本程序写入的文件, 不能迁移: {}",
                       path_text(new_root / *foreign));
  }
  // A root that an earlier move left for clean-up holds stale copies of our files only.
  // (A record that cannot be read counts as none: the checks below then apply.)
  if (auto pending = load_pending_cleanups(folders)) {
    for (const fs::path& root : *pending) {
      if (comparable_path(root) == new_resolved) {
        existing = ExistingFiles::Replace;
        return std::nullopt;
      }
    }
  }
  existing = ExistingFiles::Keep;
  for (const char* folder : {"users", "backups"}) {
    const bool databases = std::string_view(folder) == "users";
    if (auto found = first_collision(old_root / folder, new_root / folder, databases)) {
      return fmt::format("新数据目录中已有用户数据, 迁移会覆盖或丢失数据: {}", path_text(*found));
    }
  }
  return std::nullopt;
}

Status delete_legacy_candidates(const std::vector<fs::path>& candidates, const fs::path& primary) {
  for (const fs::path& candidate : candidates) {
    if (candidate == primary || !entry_exists(candidate)) continue;
    std::error_code ec;
    fs::remove(candidate, ec);
    if (ec) return fail(invalid(fmt::format("清理旧版数据目录配置失败: {}", ec.message())));
  }
  return {};
}

// The pointer files of the new root. The primary pointer is written (or, for the
// default root, deleted) last: until then a failure leaves the old root in force.
Status write_pointer_files(const fs::path& new_root, bool is_default, const fs::path& primary,
                           const std::vector<fs::path>& candidates) {
  std::error_code ec;
  if (is_default) {
    if (auto s = delete_legacy_candidates(candidates, primary); !s) return s;
    if (entry_exists(primary)) {
      fs::remove(primary, ec);
      if (ec) return fail(invalid(fmt::format("清理数据目录配置失败: {}", ec.message())));
    }
    return {};
  }
  create_private_directories(primary.parent_path(), ec);
  if (ec) return fail(invalid(fmt::format("创建数据目录配置目录失败: {}", ec.message())));
  const std::string text = write_storage_path_config(path_text(new_root));
  if (auto w = write_text_file_replacing(new_root / kStoragePathFileName, text); !w) {
    return fail(file_write_failure(w.error(), fmt::format("写入数据目录镜像配置失败: {}", w.error())));
  }
  if (auto s = delete_legacy_candidates(candidates, primary); !s) return s;
  if (auto w = write_text_file_replacing(primary, text); !w) {
    return fail(file_write_failure(w.error(), fmt::format("写入数据目录配置失败: {}", w.error())));
  }
  return {};
}

// Gives the old root its databases back after a failed move, keeping the move's error.
AppError with_databases_back(OpenDatabases* open, const fs::path& old_root, AppError failure) {
  if (open == nullptr) return failure;
  if (auto back = open->open_below(old_root); !back) {
    return invalid(fmt::format("{}; 数据库重新打开失败: {}", failure.detail(), back.error().text()));
  }
  open->make_current();
  return failure;
}

struct MoveRecordFile {
  std::string new_root;
  std::string old_root;
  bool created_root = false;
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

}  // namespace

template <>
inline constexpr auto kRecord<MoveRecordFile> = record<MoveRecordFile>(
    "PendingMove", field("newRoot", &MoveRecordFile::new_root), field("oldRoot", &MoveRecordFile::old_root),
    field("createdRoot", &MoveRecordFile::created_root), field("files", &MoveRecordFile::files),
    field("folders", &MoveRecordFile::folders));

namespace {

Result<fs::path> move_record_file(const KnownFolders& folders) {
  auto local = resolve_app_local_dir(folders);
  if (!local) return fail(std::move(local.error()));
  return *local / kPendingMoveFileName;
}

// What the new root held of ours before the copy, so that undoing the copy removes
// exactly what it wrote.
Status write_move_record(const fs::path& file, const fs::path& old_root, const fs::path& new_root, bool created) {
  MoveRecordFile record{path_text(new_root), path_text(old_root), created, {}, {}};
  const OwnEntries before = list_own_entries(new_root);
  for (const fs::path& f : before.files) record.files.push_back(f.string());
  for (const fs::path& d : before.folders) record.folders.push_back(d.string());
  std::error_code ec;
  create_private_directories(file.parent_path(), ec);
  if (ec) return fail(invalid(fmt::format("写入迁移记录失败: {}: {}", path_text(file), ec.message())));
  if (auto w = write_text_file_replacing(file, to_json_text(record, true)); !w) {
    return fail(file_write_failure(w.error(), fmt::format("写入迁移记录失败: {}: {}", path_text(file), w.error())));
  }
  return {};
}

Result<MoveRecordFile> read_move_record(const fs::path& file) {
  auto text = read_text_file(file);
  if (!text) return fail(invalid(fmt::format("{}: {}", path_text(file), text.error())));
  auto record = read_json_text<MoveRecordFile>(*text);
  if (!record) return fail(invalid(fmt::format("{}: {}", path_text(file), record.error().text())));
  return std::move(*record);
}

void delete_move_record(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// Removes what the copy wrote below the new root, and the root itself when the move
// made it and nothing else is in it.
void undo_copy(const MoveRecordFile& record, const std::function<void(std::string)>& log) {
  const fs::path root(record.new_root);
  OwnEntries keep;
  for (const std::string& f : record.files) keep.files.emplace_back(f);
  for (const std::string& d : record.folders) keep.folders.emplace_back(d);
  remove_own_entries(root, keep, [&](const fs::path& p, const std::error_code& ec) {
    if (log) log(fmt::format("[undo_data_dir_copy] skip file cleanup due to error: {} ({})", path_text(p), ec.message()));
  });
  remove_own_temp_files(root);
  if (record.created_root) ::rmdir(root.c_str());
}

}  // namespace

void recover_interrupted_move(const KnownFolders& folders, const std::function<void(std::string)>& log) {
  auto file = move_record_file(folders);
  if (!file) return;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*file, ec))) return;
  auto record = read_move_record(*file);
  if (!record) {
    if (log) log(fmt::format("[recover_interrupted_move] unreadable record kept: {}", record.error().text()));
    return;
  }
  const fs::path new_root(record->new_root);
  auto current = read_storage_path_config(folders);
  auto roaming = resolve_app_data_dir(folders);
  if (!current || !roaming) return;  // nothing can be decided now; the next start tries again
  const fs::path in_force = *current ? **current : *roaming;
  if (comparable_path(in_force) == comparable_path(new_root)) {
    // The move got as far as the pointer: only its bookkeeping was cut short.
    if (auto s = save_pending_cleanup(folders, fs::path(record->old_root)); !s) {
      if (log) log(fmt::format("[recover_interrupted_move] {}", s.error().text()));
      return;
    }
  } else {
    const fs::path a = comparable_path(in_force);
    const fs::path b = comparable_path(new_root);
    if (!new_root.is_absolute() || is_same_or_inside(a, b) || is_same_or_inside(b, a)) {
      if (log) log(fmt::format("[recover_interrupted_move] not undone, overlaps the data root: {}", path_text(new_root)));
    } else {
      undo_copy(*record, log);
    }
  }
  delete_move_record(*file);
}

bool is_database_file_name(std::string_view name) { return name == "securities.db" || name == "finance.db"; }

Status copy_dir_recursive(const fs::path& source, const fs::path& dest, ExistingFiles existing, bool databases,
                          MoveProgress* progress) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(source, ec))) return {};
  create_private_directories(dest, ec);
  if (ec) return fail(invalid(fmt::format("创建迁移目录失败: {}: {}", path_text(dest), ec.message())));
  fs::directory_iterator it(source, ec);
  if (ec) return fail(invalid(fmt::format("读取迁移目录失败: {}: {}", path_text(source), ec.message())));
  // The listing is taken first: opening a database for its backup creates and removes
  // its -wal and -shm, which must not disturb the walk.
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  if (ec) return fail(invalid(fmt::format("读取迁移目录项失败: {}: {}", path_text(source), ec.message())));
  for (const fs::directory_entry& entry : entries) {
    const fs::path from = entry.path();
    const fs::path to = dest / from.filename();
    const auto status = fs::symlink_status(from, ec);
    if (ec == std::errc::no_such_file_or_directory) continue;  // gone since the listing: nothing to copy
    if (ec) return fail(invalid(fmt::format("读取迁移目录项失败: {}: {}", path_text(source), ec.message())));
    if (fs::is_directory(status)) {
      if (auto s = copy_dir_recursive(from, to, existing, databases, progress); !s) return s;
    } else if (fs::is_regular_file(status)) {
      const std::string name = from.filename().string();
      if (databases && skip_side_file(source, name)) continue;
      if (auto s = copy_one_file(from, to, databases && is_database_file_name(name), existing, progress); !s) return s;
    }
    // Symbolic links, sockets and pipes are not ours to copy (reading a pipe would block).
  }
  return {};
}

std::uint64_t data_directory_copy_bytes(const fs::path& old_root, const fs::path& new_root, ExistingFiles existing) {
  if (old_root == new_root) return 0;
  std::uint64_t total = 0;
  for (std::string_view name : kRootFiles) {
    const fs::path from = old_root / name;
    if (!is_plain_file(from) || skip_side_file(old_root, name)) continue;
    total += file_bytes(from);
  }
  return total + tree_copy_bytes(old_root / "backups", new_root / "backups", existing, false) +
         tree_copy_bytes(old_root / "users", new_root / "users", existing, true);
}

Status copy_data_directory(const fs::path& old_root, const fs::path& new_root, ExistingFiles existing,
                           MoveProgress* progress) {
  if (old_root == new_root) return {};
  if (auto s = ensure_writable_dir(new_root); !s) return s;
  for (std::string_view name : kRootFiles) {
    const fs::path from = old_root / name;
    if (!is_plain_file(from) || skip_side_file(old_root, name)) continue;
    const fs::path to = new_root / name;
    std::error_code ec;
    create_private_directories(to.parent_path(), ec);
    if (ec) return fail(invalid(fmt::format("创建迁移目录失败: {}", ec.message())));
    // The files directly below the root always replace those at the destination.
    if (auto s = copy_one_file(from, to, is_database_file_name(name), ExistingFiles::Replace, progress); !s) return s;
  }
  if (auto s = copy_dir_recursive(old_root / "backups", new_root / "backups", existing, false, progress); !s) return s;
  return copy_dir_recursive(old_root / "users", new_root / "users", existing, true, progress);
}

void MoveProgress::begin(std::uint64_t total_bytes) {
  total_ = total_bytes;
  done_ = 0;
  last_percent_ = -1;
  send(0);
}

void MoveProgress::copied(std::uint64_t bytes) {
  done_ += bytes;
  const std::uint64_t part = total_ == 0 ? 0 : std::min(done_, total_) * 99 / total_;
  send(static_cast<int>(std::max<std::uint64_t>(1, part)));
}

void MoveProgress::finish() { send(100); }

void MoveProgress::send(int percent) {
  if (sink_ == nullptr || percent == last_percent_) return;
  last_percent_ = percent;
  constexpr double kMiB = 1024.0 * 1024.0;
  std::string message;
  if (percent == 0) {
    message = fmt::format("开始迁移数据目录 (共 {:.1f} MB)", static_cast<double>(total_) / kMiB);
  } else if (percent == 100) {
    message = "数据目录迁移完成";
  } else {
    message = fmt::format("已复制 {:.1f} MB / {:.1f} MB", static_cast<double>(done_) / kMiB,
                          static_cast<double>(total_) / kMiB);
  }
  // A window that misses an event still gets the save's reply: the move goes on.
  (void)emit_task_progress(*sink_, kMoveDataRootTask, static_cast<std::uint8_t>(percent), message);
}

Result<SettledDataRoot> settle_data_root(const KnownFolders& folders, std::optional<std::string_view> requested,
                                         OpenDatabases* open, EventSink* events) {
  auto old_root = resolve_data_root(folders);
  if (!old_root) return fail(std::move(old_root.error()));
  auto roaming = resolve_app_data_dir(folders);
  if (!roaming) return fail(std::move(roaming.error()));
  auto primary = storage_path_file(folders);
  if (!primary) return fail(std::move(primary.error()));
  auto candidates = storage_path_candidates(folders);
  if (!candidates) return fail(std::move(candidates.error()));

  SettledDataRoot settled{*roaming, true};
  const std::string_view wanted = trim_unicode_white_space(requested.value_or(std::string_view()));
  if (!wanted.empty()) {
    settled.root = fs::path(std::string(wanted));
    // Relative to whatever folder the program happened to start in: never guess.
    if (!settled.root.is_absolute()) return fail(invalid(fmt::format("数据目录必须是绝对路径: {}", wanted)));
  }
  // The current root written with a trailing separator or a "." or ".." on the way is
  // the current root: nothing moves and the pointer keeps its text. (A link to it is
  // another folder's name and refused below.)
  auto spelled_alike = [](const fs::path& a, const fs::path& b) {
    auto lexical = [](const fs::path& p) {
      fs::path n = p.lexically_normal();
      if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
      return n;
    };
    return lexical(a) == lexical(b);
  };
  if (spelled_alike(settled.root, *old_root)) settled.root = *old_root;
  if (spelled_alike(settled.root, *roaming)) settled.root = *roaming;
  settled.is_default = settled.root == *roaming;
  const bool moving = !(settled.root == *old_root);

  ExistingFiles existing = ExistingFiles::Keep;
  if (moving) {
    if (auto reason = refuse_new_root(folders, *old_root, settled.root, existing)) return fail(invalid(*reason));
  }
  const bool root_existed = entry_exists(settled.root);

  if (!moving) {
    if (auto s = ensure_writable_dir(settled.root); !s) return fail(std::move(s.error()));
    if (auto s = write_pointer_files(settled.root, settled.is_default, *primary, *candidates); !s) {
      return fail(std::move(s.error()));
    }
    // Keeping the root withdraws a clean-up still pending.
    if (auto s = clear_pending_cleanup(folders); !s) return fail(std::move(s.error()));
    return settled;
  }

  // What the new root holds of ours is written down before the first byte is copied, so
  // a failed move, or one cut short by a crash (see recover_interrupted_move), can take
  // back exactly what it wrote and a retry finds the folder as it was.
  // The record and the pointer are written in the settings folder: without room there
  // the move could not end, so it does not begin, and the new root is not even made.
  // The record is written before the new root is made or probed, so that a move cut
  // short there leaves nothing behind (its write probe included) that the next start
  // does not take back.
  auto record_file = move_record_file(folders);
  if (!record_file) return fail(std::move(record_file.error()));
  if (auto s = ensure_room_in_dir(record_file->parent_path()); !s) return fail(std::move(s.error()));
  if (auto s = write_move_record(*record_file, *old_root, settled.root, !root_existed); !s) {
    return fail(std::move(s.error()));
  }
  if (auto s = ensure_writable_dir(settled.root); !s) {
    if (auto record = read_move_record(*record_file)) undo_copy(*record, {});
    delete_move_record(*record_file);
    return fail(std::move(s.error()));
  }
  auto failed = [&](AppError failure) -> AppError {
    AppError reported = with_databases_back(open, *old_root, std::move(failure));
    if (auto record = read_move_record(*record_file)) undo_copy(*record, {});
    delete_move_record(*record_file);
    return reported;
  };

  // The data is copied while the pointer still names the old root, so that any failure
  // up to the pointer's rewrite leaves the old root in force with its databases open.
  if (open != nullptr) {
    if (auto s = open->close_below(*old_root); !s) return fail(failed(s.error()));
  }
  MoveProgress progress(events);
  progress.begin(data_directory_copy_bytes(*old_root, settled.root, existing));
  if (auto s = copy_data_directory(*old_root, settled.root, existing, &progress); !s) {
    return fail(failed(std::move(s.error())));
  }
  // The copies are opened before the pointer names them, so that a copy that cannot be
  // opened leaves the old root in force.
  if (open != nullptr) {
    if (auto s = open->open_below(settled.root); !s) return fail(failed(std::move(s.error())));
  }
  if (auto s = write_pointer_files(settled.root, settled.is_default, *primary, *candidates); !s) {
    return fail(failed(std::move(s.error())));
  }
  // From here on the new root is in force, and the databases follow it before the reply.
  if (open != nullptr) open->make_current();
  // A root left pending by an earlier move and now taken again is no longer to delete.
  if (auto s = remove_pending_cleanup(folders, settled.root); !s) return fail(std::move(s.error()));
  if (auto s = save_pending_cleanup(folders, *old_root); !s) return fail(std::move(s.error()));
  delete_move_record(*record_file);
  progress.finish();
  return settled;
}

}  // namespace vorlane
