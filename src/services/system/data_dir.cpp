/*
 * Turns the environment and two small JSON files into the folders the program works in. A request
 * for a user folder first settles the data root, from the pointer file or the default, then
 * appends the user's folder name, and each folder is probed by a real write before it is returned.
 * The same file keeps the record of old roots awaiting deletion, which is loaded, changed and
 * stored as a whole. Private folder creation and the overlap check between the two app folders
 * underlie both. The only state changing in memory between calls is the counter for probe names.
 */
#include "services/system/data_dir.hpp"

#include "core/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/json_codec.hpp"
#include "core/utf8.hpp"
#include "db/unicode_text.hpp"

namespace vorlane {

namespace fs = std::filesystem;

namespace {

AppError invalid(std::string text) { return AppError::invalid_argument(std::move(text)); }

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// A relative or empty HOME is passed over like an unset one, so the result is absolute.
Result<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home);
  // No usable HOME: ask the password database, as a login shell would have.
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r returns 0 with a null result when the user has no entry, so both must be tested.
  if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    // pw_dir points into the local buffer; the path returned is a copy that outlives it.
    return fs::path(found->pw_dir);
  }
  return fail(invalid("无法确定用户主目录: HOME 未设置"));
}

Result<fs::path> xdg_base(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return fs::path(value);
  auto home = home_dir();
  if (!home) return fail(std::move(home.error()));
  return *home / fallback_below_home;
}

// Together with the process id this makes each probe name unique among running processes and
// threads. Relaxed order is enough because only the number's uniqueness matters.
std::atomic<std::uint64_t> g_probe_sequence{0};

std::string os_error_text(const std::error_code& ec) { return ec.message(); }

// Follows links, so a link whose target is gone counts as absent, and so does a path whose status
// cannot be read for most reasons.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

}  // namespace

// weakly_canonical resolves links in the part that exists and normalises the rest by text, so a
// folder not yet created can be compared too.
fs::path comparable_path(const fs::path& p) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(p, ec), ec);
  // When links cannot be resolved, for instance in a loop of links, the comparison falls back to
  // the absolute path as written.
  if (ec) resolved = fs::absolute(p, ec);
  resolved = resolved.lexically_normal();
  // "/a/b/" is the folder "/a/b".
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

// Walks the components of `outer` and demands the same ones at the front of `inner`. /data/a/b
// against /data/a matches to the end and is inside; the other way round, `inner` runs out at "b"
// and the answer is false. An empty `outer` matches everything.
bool is_same_or_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;  // the empty last component of a trailing separator
    while (i != inner.end() && i->empty()) ++i;
    if (i == inner.end() || *i != *o) return false;
    ++i;
  }
  return true;
}

Result<fs::path> XdgKnownFolders::roaming_data_base() const { return xdg_base("XDG_DATA_HOME", ".local/share"); }

Result<fs::path> XdgKnownFolders::local_data_base() const { return xdg_base("XDG_CONFIG_HOME", ".config"); }

// Built on first use, once even under concurrent calls; the reference stays valid until the
// program exits.
const KnownFolders& xdg_known_folders() {
  static const XdgKnownFolders instance;
  return instance;
}

Result<fs::path> resolve_app_data_dir(const KnownFolders& folders) {
  auto base = folders.roaming_data_base();
  if (!base) return fail(std::move(base.error()));
  return *base / kAppIdentifier;
}

// storage_path_file and pending_cleanup_file both go through here, so they fail as well when the
// folders overlap. That happens, for example, when XDG_CONFIG_HOME and XDG_DATA_HOME name the same
// folder.
Result<fs::path> resolve_app_local_dir(const KnownFolders& folders) {
  auto base = folders.local_data_base();
  if (!base) return fail(std::move(base.error()));
  const fs::path local = *base / kAppIdentifier;
  auto roaming = resolve_app_data_dir(folders);
  if (!roaming) return fail(std::move(roaming.error()));
  // The check uses resolved paths, so a link cannot hide an overlap, while the caller gets the
  // path as it was composed.
  const fs::path a = comparable_path(local);
  const fs::path b = comparable_path(*roaming);
  if (is_same_or_inside(a, b) || is_same_or_inside(b, a)) {
    return fail(invalid(fmt::format("应用配置目录与应用数据目录不能重叠: {} / {}", path_text(local), path_text(*roaming))));
  }
  return local;
}

Result<fs::path> storage_path_file(const KnownFolders& folders) {
  auto local = resolve_app_local_dir(folders);
  if (!local) return fail(std::move(local.error()));
  return *local / kStoragePathFileName;
}

Result<fs::path> pending_cleanup_file(const KnownFolders& folders) {
  auto local = resolve_app_local_dir(folders);
  if (!local) return fail(std::move(local.error()));
  return *local / kPendingCleanupFileName;
}

Result<std::vector<fs::path>> storage_path_candidates(const KnownFolders& folders) {
  std::vector<fs::path> candidates;
  auto base = folders.roaming_data_base();
  if (base) candidates.push_back(*base / kAppIdentifier / kStoragePathFileName);
  auto roaming = resolve_app_data_dir(folders);
  if (!roaming) return fail(std::move(roaming.error()));
  candidates.push_back(*roaming / kStoragePathFileName);
  // std::unique drops only neighbouring duplicates, hence the sort. When both lookups give the
  // same base, one candidate remains.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

void create_private_directories(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  // The folders missing on the way, outermost first; the ones that exist are the
  // user's and keep their modes.
  std::vector<fs::path> missing;
  // Climbs until something exists. With only /home/u present, /home/u/.local/share collects
  // "share" and then ".local", which is why the creation loop runs backwards. symlink_status makes
  // a dangling link count as existing, and the comparison with the parent stops the climb at "/".
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    std::error_code st;
    if (fs::exists(fs::symlink_status(p, st)) || p == p.parent_path()) break;
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateDirMode) != 0) {
      // Another process or thread made the folder in the meantime; it is accepted and its mode
      // left alone.
      if (errno == EEXIST) continue;
      ec = std::error_code(errno, std::generic_category());
      return;
    }
    // mkdir applied the umask; the mode meant is owner-only.
    ::chmod(it->c_str(), kPrivateDirMode);
  }
  // Catches what the loop lets pass: a plain file or a dangling link standing where the folder
  // should be. A link to a folder is accepted.
  if (!fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
}

void tighten_private_folder(const fs::path& dir) {
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder fails the directory test and its target
  // is not touched.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  // The mask includes the setuid, setgid and sticky bits, so a folder carrying one of them is
  // reset as well. A failed chmod is ignored.
  if ((st.st_mode & 07777) != kPrivateDirMode) ::chmod(dir.c_str(), kPrivateDirMode);
}

std::size_t remove_own_temp_files(const fs::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  // A folder that cannot be opened yields 0, and an error midway ends the walk with the count so
  // far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Write probes share the naming.
    if (!temp_file_writer_has_ended(it->path().filename().string())) continue;
    std::error_code type_ec;
    // Only regular files go; a link or folder with a matching name stays, and a failed unlink is
    // not counted.
    if (it->symlink_status(type_ec).type() == fs::file_type::regular && ::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

Result<DirRoom> probe_writable_dir(const fs::path& dir) {
  std::error_code ec;
  create_private_directories(dir, ec);
  if (ec) return fail(invalid(fmt::format("创建目录失败: {}: {}", path_text(dir), os_error_text(ec))));

  // Process 4242's first probe is ".tsl_write_probe.4242.0.tmp". A probe left by a crash can be
  // recognised by remove_own_temp_files, so the name must keep this pattern.
  const fs::path probe =
      dir / fmt::format(".tsl_write_probe.{}.{}.tmp", getpid(), g_probe_sequence.fetch_add(1, std::memory_order_relaxed));
  // O_NOFOLLOW refuses a link under the probe's name instead of writing through it, and O_CLOEXEC
  // keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A folder on a full disk is writable: what is in it can still be read, exported and
  // moved away, and writes say why they fail. Only a refusal of another kind is
  // "not writable".
  if (fd < 0) {
    if (is_out_of_space(errno)) return DirRoom::Full;
    return fail(invalid(fmt::format("目录不可写: {}: {}", path_text(dir), errno_text(errno))));
  }
  constexpr std::string_view kProbe = "probe";
  std::size_t written = 0;
  int write_error = 0;
  // write may take only part of the text or be interrupted by a signal; the loop resumes at the
  // first unwritten byte.
  while (written < kProbe.size()) {
    const ssize_t n = ::write(fd, kProbe.data() + written, kProbe.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_error = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a full disk or quota only at close, so its result counts too, but an
  // earlier write error takes precedence.
  if (::close(fd) != 0 && write_error == 0) write_error = errno;
  if (write_error != 0) {
    ::unlink(probe.c_str());  // a full disk must not keep the probe
    if (is_out_of_space(write_error)) return DirRoom::Full;
    return fail(invalid(fmt::format("目录不可写: {}: {}", path_text(dir), errno_text(write_error))));
  }
  // A folder that lets files be created but not deleted is refused as well.
  if (::unlink(probe.c_str()) != 0) {
    return fail(invalid(fmt::format("目录写入校验失败: {}: {}", path_text(dir), errno_text(errno))));
  }
  return DirRoom::Free;
}

Status ensure_writable_dir(const fs::path& dir) {
  auto room = probe_writable_dir(dir);
  // Both Free and Full count as success here; callers that need space use ensure_room_in_dir.
  if (!room) return fail(std::move(room.error()));
  return {};
}

Status ensure_room_in_dir(const fs::path& dir) {
  auto room = probe_writable_dir(dir);
  if (!room) return fail(std::move(room.error()));
  if (*room == DirRoom::Full) return fail(AppError::disk_full(fmt::format("no room in {}", path_text(dir))));
  return {};
}

Result<std::optional<fs::path>> read_storage_path_config(const KnownFolders& folders) {
  auto primary = storage_path_file(folders);
  if (!primary) return fail(std::move(primary.error()));
  auto candidates = storage_path_candidates(folders);
  if (!candidates) return fail(std::move(candidates.error()));

  // The older places are consulted only while the primary is absent; once it exists, it alone
  // decides.
  if (!entry_exists(*primary)) {
    const auto legacy = std::find_if(candidates->begin(), candidates->end(), entry_exists);
    // No pointer anywhere is a normal state, not an error: resolve_data_root then takes the
    // default folder.
    if (legacy == candidates->end()) return std::optional<fs::path>();
    std::error_code ec;
    create_private_directories(primary->parent_path(), ec);
    if (ec) return fail(invalid(fmt::format("创建数据目录配置目录失败: {}", os_error_text(ec))));
    // A copy, not a move: the older file stays where it is, and the primary is read from now on.
    fs::copy_file(*legacy, *primary, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(invalid(fmt::format("迁移数据目录配置失败: {}", os_error_text(ec))));
  }

  auto text = read_text_file(*primary);
  if (!text) return fail(invalid(fmt::format("读取数据目录配置失败: {}: {}", path_text(*primary), text.error())));
  auto config = read_json_text<StoragePathConfig>(*text);
  if (!config) {
    return fail(invalid(fmt::format("数据目录配置格式非法: {}: {}", path_text(*primary), config.error().text())));
  }
  // A missing value and a blank one both mean that no folder was chosen. A named folder is
  // returned without checking that it exists, which is left to resolve_data_root.
  if (!config->data_directory) return std::optional<fs::path>();
  const std::string_view dir = trim_unicode_white_space(*config->data_directory);
  if (dir.empty()) return std::optional<fs::path>();
  return std::optional<fs::path>(fs::path(std::string(dir)));
}

// Only builds the text; storing it is the caller's task.
std::string write_storage_path_config(std::optional<std::string_view> dir) {
  StoragePathConfig config;
  if (dir) config.data_directory = std::string(*dir);
  return to_json_text(config, true);
}

Result<fs::path> resolve_data_root(const KnownFolders& folders) {
  auto app_dir = resolve_app_data_dir(folders);
  if (!app_dir) return fail(std::move(app_dir.error()));
  auto chosen = read_storage_path_config(folders);
  if (!chosen) return fail(std::move(chosen.error()));
  fs::path root = *chosen ? **chosen : *app_dir;
  if (*chosen) {
    // A chosen root is never made here: a missing one is a drive not mounted (whose
    // mount point may be there, empty) or a folder removed, and a fresh empty ledger in
    // its place would hide the real one. Only a move creates a chosen root.
    std::error_code ec;
    // An existing folder counts as a data root only if it holds a pointer file or a "users"
    // folder. An empty mount point has neither and is refused.
    const bool ours = fs::exists(fs::symlink_status(root / kStoragePathFileName, ec)) ||
                      fs::is_directory(root / "users", ec);
    if (!root.is_absolute() || !fs::is_directory(root, ec) || !ours) {
      return fail(invalid(fmt::format("数据目录不存在: {}", path_text(root))));
    }
  }
  // For the default root this also creates the folder on first use; a chosen one is known to exist
  // by now.
  if (auto s = ensure_writable_dir(root); !s) return fail(std::move(s.error()));
  return root;
}

// Letters keep their case and script. Because '.' and '/' both become '_', the result is a single
// path component and cannot lead out of "users".
std::string user_folder_name(std::optional<std::string_view> user_id) {
  const std::string_view id = trim_unicode_white_space(user_id.value_or(std::string_view()));
  if (id.empty()) return "default";
  std::string name;
  for (std::size_t pos = 0; pos < id.size();) {
    const utf8::Decoded d = utf8::decode_next(id, pos);
    pos += d.length;
    if (!d.valid) {
      // One '_' per byte, so the folder of an id with broken bytes keeps its name.
      name.append(d.length, '_');
    } else if (d.code_point == U'-' || is_unicode_alphanumeric(d.code_point)) {
      utf8::append(name, d.code_point);
    } else {
      name += '_';
    }
  }
  return name;
}

// Probes twice, first the root and then the user's folder. The second probe creates "users" and
// the folder below it when they are missing, but only after the root has been accepted.
Result<fs::path> resolve_user_data_dir(const KnownFolders& folders, std::optional<std::string_view> user_id) {
  auto root = resolve_data_root(folders);
  if (!root) return fail(std::move(root.error()));
  fs::path dir = *root / "users" / user_folder_name(user_id);
  if (auto s = ensure_writable_dir(dir); !s) return fail(std::move(s.error()));
  return dir;
}

std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t pos = 0; pos < raw.size();) {
    const utf8::Decoded d = utf8::decode_next(raw, pos);
    if (d.valid) {
      out.append(raw, pos, d.length);
    } else {
      // One replacement per byte: a broken run of two bytes becomes two U+FFFD.
      for (std::size_t k = 0; k < d.length; ++k) utf8::append(out, utf8::kReplacement);
    }
    pos += d.length;
  }
  return out;
}

namespace {

// Resolving both sides lets "/d/x/", "/d/y/../x" and a link to /d/x count as the same root.
bool same_root(const fs::path& a, const fs::path& b) { return comparable_path(a) == comparable_path(b); }

}  // namespace

Status store_pending_cleanups(const KnownFolders& folders, const std::vector<fs::path>& roots) {
  // An empty list is stored as no file at all, which load_pending_cleanups reads back as an empty
  // list.
  if (roots.empty()) return clear_pending_cleanup(folders);
  auto file = pending_cleanup_file(folders);
  if (!file) return fail(std::move(file.error()));
  std::error_code ec;
  create_private_directories(file->parent_path(), ec);
  if (ec) return fail(invalid(fmt::format("创建待清理目录配置目录失败: {}", os_error_text(ec))));
  // One root keeps the form older versions read.
  std::string text;
  if (roots.size() == 1) {
    text = to_json_text(PendingCleanupConfig{path_text(roots.front())}, true);
  } else {
    // Two or more roots go under the plural key; the loader accepts either key, so both forms can
    // be read back.
    std::vector<std::string> texts;
    for (const fs::path& root : roots) texts.push_back(path_text(root));
    text = to_json_text(PendingCleanupList{std::move(texts)}, true);
  }
  if (auto written = write_text_file_replacing(*file, text); !written) {
    return fail(file_write_failure(written.error(), fmt::format("写入待清理目录配置失败: {}", written.error())));
  }
  return {};
}

// Loading first keeps the roots of earlier moves. A record that cannot be read or parsed fails the
// call and is left as it is, not overwritten.
Status save_pending_cleanup(const KnownFolders& folders, const fs::path& old_root) {
  auto roots = load_pending_cleanups(folders);
  if (!roots) return fail(std::move(roots.error()));
  for (const fs::path& root : *roots) {
    // Already recorded: success without rewriting the file.
    if (same_root(root, old_root)) return {};
  }
  roots->push_back(old_root);
  return store_pending_cleanups(folders, *roots);
}

Status remove_pending_cleanup(const KnownFolders& folders, const fs::path& root) {
  auto roots = load_pending_cleanups(folders);
  if (!roots) return fail(std::move(roots.error()));
  const auto before = roots->size();
  std::erase_if(*roots, [&](const fs::path& r) { return same_root(r, root); });
  // Nothing matched, so the file is not rewritten. Removing the last root passes an empty list on,
  // which deletes the file.
  if (roots->size() == before) return {};
  return store_pending_cleanups(folders, *roots);
}

Result<std::vector<fs::path>> load_pending_cleanups(const KnownFolders& folders) {
  auto file = pending_cleanup_file(folders);
  if (!file) return fail(std::move(file.error()));
  std::vector<fs::path> roots;
  if (!entry_exists(*file)) return roots;
  auto text = read_text_file(*file);
  if (!text) return fail(invalid(fmt::format("读取待清理目录配置失败: {}: {}", path_text(*file), text.error())));
  auto config = read_json_text<PendingCleanupRecord>(*text);
  if (!config) {
    return fail(invalid(fmt::format("待清理目录配置格式非法: {}: {}", path_text(*file), config.error().text())));
  }
  // Drops blanks and repeats. The repeat test compares the paths as written, without resolving
  // links, so loading does not depend on whether the old roots still exist.
  auto add = [&](const std::string& given) {
    const std::string_view dir = trim_unicode_white_space(given);
    if (dir.empty()) return;
    fs::path root{std::string(dir)};
    for (const fs::path& r : roots) {
      if (r == root) return;
    }
    roots.push_back(std::move(root));
  };
  // Both keys are honoured if present, the single root first; a root named under both is listed
  // once.
  if (config->cleanup_directory) add(*config->cleanup_directory);
  if (config->cleanup_directories) {
    for (const std::string& dir : *config->cleanup_directories) add(dir);
  }
  return roots;
}

Status clear_pending_cleanup(const KnownFolders& folders) {
  auto file = pending_cleanup_file(folders);
  if (!file) return fail(std::move(file.error()));
  std::error_code ec;
  // Looks at the entry itself, unlike entry_exists, so even a dangling link is found and removed.
  // With nothing there, the call succeeds, so clearing twice is harmless.
  if (!fs::exists(fs::symlink_status(*file, ec))) return {};
  fs::remove(*file, ec);
  if (ec) return fail(invalid(fmt::format("清理待清理目录配置失败: {}", os_error_text(ec))));
  return {};
}

}  // namespace vorlane
