#include "services/updater/installer_handover.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "core/json_text.hpp"
#include "services/system/private_temp.hpp"
#include "services/system/process_spawn.hpp"
#include "services/updater/file_descriptor.hpp"
#include "services/updater/update_archive.hpp"
#include "services/updater/update_download.hpp"
#include "services/updater/update_signature.hpp"

namespace vorlane {

namespace fs = std::filesystem;

namespace {

// Waits up to 30 s for the old process to be gone, starts the program detached from the
// script with nothing on its standard streams, and removes the script.
constexpr std::string_view kRestartScript = R"sh(#!/bin/sh
pid="$1"
program="$2"
i=0
while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 150 ]; do
  sleep 0.2
  i=$((i + 1))
done
"$program" </dev/null >/dev/null 2>&1 &
rm -f -- "$0"
exit 0
)sh";

AppError invalid(std::string text) { return AppError::invalid_argument(std::move(text)); }

bool has_unsafe_char(std::string_view text) { return text.find_first_of("\"%\r\n") != std::string_view::npos; }

// Opens a file for reading without waiting on a FIFO's writer, and only when it is a
// regular file; the descriptor is left blocking for the reads.
std::expected<UniqueFd, std::string> open_regular_file(const fs::path& path, int extra_flags) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags));
  if (!fd) return std::unexpected(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("不是普通文件");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(std::strerror(errno));
  return fd;
}

std::expected<std::string, std::string> read_small_file(const fs::path& path, std::size_t cap) {
  auto opened = open_regular_file(path, O_NOFOLLOW);
  if (!opened) return std::unexpected(opened.error());
  UniqueFd fd = std::move(*opened);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::strerror(errno));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > cap) return std::unexpected("file too large");
  }
}

std::expected<void, std::string> verify_package(int fd, const std::string& file_path, const std::string& public_key) {
  if (public_key.empty()) return std::unexpected("no public key is built in");
  auto key = parse_minisign_public_key(public_key);
  if (!key) return std::unexpected(key.error());
  auto signature = read_small_file(file_path + ".minisig", 8192);
  if (!signature) return std::unexpected(signature.error());
  return verify_minisign_fd(fd, *signature, *key);
}

bool folder_is_ours_and_writable(const fs::path& folder) {
  struct stat st {};
  if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The mode is checked besides access(): root may write anywhere, but a folder its owner
  // made read-only is not one to change behind their back.
  return st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) != 0 && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Moves every unpacked file onto its place below `folder`, the program file last, all or
// nothing: the kind of every target is checked before the first change (a folder where
// the package has a file, or the reverse, refuses the package), each replaced file is
// first linked into `keep` (a folder inside the staging one, so on the same file
// system), and when a step fails every file moved so far is put back, the files that
// were new are removed again and so are the folders made.
std::expected<void, std::string> move_into_place(const fs::path& staging, const fs::path& keep, const fs::path& folder,
                                                 const fs::path& program_rel, const std::function<void()>& after_move) {
  std::error_code ec;
  std::vector<fs::path> dirs;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(staging);
    if (it->path() == keep) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::path target = folder / rel;
    const bool is_dir = it->is_directory(ec);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      if (is_dir && !S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{}: 不是目录", target.string()));
      if (!is_dir && !S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{}: 不是普通文件", target.string()));
    } else if (errno != ENOENT) {
      return std::unexpected(fmt::format("{}: {}", target.string(), std::strerror(errno)));
    }
    if (is_dir) {
      dirs.push_back(rel);
    } else if (rel != program_rel) {
      files.push_back(rel);
    }
  }
  if (ec) return std::unexpected(ec.message());
  // Parents before children; the files in a fixed order, the program last.
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  files.push_back(program_rel);

  struct Step {
    fs::path target;
    std::optional<fs::path> kept;  // the file it replaced
  };
  // Before the first change the plan is on disk: a process killed while moving leaves
  // it for the next start (finish_interrupted_update), which puts every file back.
  {
    Json plan_files = Json::array();
    std::size_t n = 0;
    for (const auto& rel : files) {
      struct stat st {};
      const bool had = ::lstat((folder / rel).c_str(), &st) == 0;
      plan_files.push_back(Json{{"path", rel.string()}, {"kept", had ? Json(std::to_string(n)) : Json(nullptr)}});
      ++n;
    }
    Json plan_dirs = Json::array();
    for (const auto& rel : dirs) {
      struct stat st {};
      if (::lstat((folder / rel).c_str(), &st) != 0) plan_dirs.push_back(rel.string());
    }
    const Json journal{{"pid", static_cast<long long>(::getpid())},
                       {"staging", staging.filename().string()},
                       {"program", program_rel.string()},
                       {"dirs", std::move(plan_dirs)},
                       {"files", std::move(plan_files)}};
    if (auto written = write_text_file_replacing(folder / kUpdateJournalFileName, journal.dump(2) + "\n"); !written) {
      return std::unexpected(written.error().text);
    }
  }
  std::vector<fs::path> made_dirs;
  std::vector<Step> done;
  auto roll_back = [&] {
    for (auto step = done.rbegin(); step != done.rend(); ++step) {
      if (step->kept) {
        (void)::rename(step->kept->c_str(), step->target.c_str());
      } else {
        (void)::unlink(step->target.c_str());
      }
    }
    for (auto dir = made_dirs.rbegin(); dir != made_dirs.rend(); ++dir) (void)::rmdir(dir->c_str());
  };
  auto failed = [&](const fs::path& what) {
    std::string text = fmt::format("{}: {}", what.string(), std::strerror(errno));
    roll_back();
    return std::unexpected(std::move(text));
  };
  for (const auto& rel : dirs) {
    const fs::path target = folder / rel;
    if (::mkdir(target.c_str(), 0755) == 0) {
      made_dirs.push_back(target);
    } else if (errno != EEXIST) {
      return failed(target);
    }
  }
  std::size_t number = 0;
  for (const auto& rel : files) {
    const fs::path target = folder / rel;
    Step step{target, std::nullopt};
    const fs::path kept = keep / std::to_string(number++);
    if (::link(target.c_str(), kept.c_str()) == 0) {
      step.kept = kept;
    } else if (errno != ENOENT) {
      return failed(target);
    }
    if (::rename((staging / rel).c_str(), target.c_str()) != 0) {
      const int err = errno;
      if (step.kept) (void)::unlink(step.kept->c_str());  // the old file is still in place
      errno = err;
      return failed(target);
    }
    done.push_back(std::move(step));
    if (after_move) after_move();
  }
  return {};
}

std::expected<fs::path, std::string> write_restart_script() {
  auto dir = private_temp_dir();
  if (!dir) return std::unexpected(dir.error());
  std::string pattern = (*dir / "restart-XXXXXX.sh").string();
  UniqueFd fd(::mkstemps(pattern.data(), 3));
  if (!fd) return std::unexpected(std::strerror(errno));
  std::string_view text = kRestartScript;
  while (!text.empty()) {
    const ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string error = std::strerror(errno);
      ::unlink(pattern.c_str());
      return std::unexpected(error);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return fs::path(pattern);
}

bool process_runs(long long pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// A name the journal may hold: a path below the program folder, never above it.
bool inside(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  for (const auto& part : fs::path(rel)) {
    if (part == "..") return false;
  }
  return true;
}

void log_update_line(const UpdateLog& log, std::string line) {
  if (log) log(std::move(line));
}

}  // namespace

void finish_interrupted_update(const fs::path& folder, const UpdateLog& log) {
  const fs::path journal_file = folder / kUpdateJournalFileName;
  struct stat st {};
  if (::lstat(journal_file.c_str(), &st) == 0) {
    auto text = read_text_file(journal_file);
    auto doc = text ? JsonDocument::parse(*text) : JsonResult<JsonDocument>(std::unexpected(JsonError{text.error(), {}}));
    const Json* j = doc ? &doc->root() : nullptr;
    const bool shaped = j != nullptr && j->is_object() && j->contains("staging") && (*j)["staging"].is_string() &&
                        j->contains("program") && (*j)["program"].is_string() && j->contains("files") &&
                        (*j)["files"].is_array() && j->contains("dirs") && (*j)["dirs"].is_array();
    if (!shaped) {
      log_update_line(log, fmt::format("[finish_interrupted_update] unreadable journal kept: {}", journal_file.string()));
      return;
    }
    if (process_runs(j->value("pid", 0LL))) return;  // an update still under way
    const std::string staging_name = (*j)["staging"].get<std::string>();
    const std::string program = (*j)["program"].get<std::string>();
    if (!inside(staging_name) || !inside(program) || staging_name.find('/') != std::string::npos) {
      log_update_line(log, fmt::format("[finish_interrupted_update] unreadable journal kept: {}", journal_file.string()));
      return;
    }
    const fs::path staging = folder / staging_name;
    const fs::path keep = staging / ".replaced";
    // The program file moves last: once it is in place, so is every other file and the
    // update stands. Otherwise the running program is the old one, and so is every file
    // again, in the reverse order of the moves.
    const bool complete = ::lstat((staging / program).c_str(), &st) != 0 && errno == ENOENT;
    if (!complete) {
      const Json& files = (*j)["files"];
      for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (!it->is_object() || !it->contains("path") || !(*it)["path"].is_string()) continue;
        const std::string rel = (*it)["path"].get<std::string>();
        if (!inside(rel)) continue;
        const fs::path target = folder / rel;
        if (it->contains("kept") && (*it)["kept"].is_string()) {
          const fs::path kept = keep / (*it)["kept"].get<std::string>();
          // Linked before the move: renaming it back is right whether the move ran or not.
          if (::lstat(kept.c_str(), &st) == 0) (void)::rename(kept.c_str(), target.c_str());
        } else if (::lstat((staging / rel).c_str(), &st) != 0 && errno == ENOENT) {
          (void)::unlink(target.c_str());  // a file the update added
        }
      }
      const Json& dirs = (*j)["dirs"];
      for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        if (it->is_string() && inside(it->get<std::string>())) (void)::rmdir((folder / it->get<std::string>()).c_str());
      }
    }
    (void)sync_directory(folder);
    std::error_code ec;
    fs::remove_all(staging, ec);
    ::unlink(journal_file.c_str());
    (void)sync_directory(folder);
    log_update_line(log, fmt::format("[finish_interrupted_update] {}: {}",
                                     complete ? "已完成中断的升级" : "已撤销中断的升级", folder.string()));
  }
  // Staging folders of updates that ended before their journal was written, and the
  // temporary of a journal whose writer ended before its rename. Only these names: the
  // program folder may be one the program shares with others.
  const std::string journal_temp_head = fmt::format(".{}.", kUpdateJournalFileName);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (name.starts_with(journal_temp_head) && temp_file_writer_has_ended(name)) {
      struct stat file_st {};
      if (::lstat(it->path().c_str(), &file_st) == 0 && S_ISREG(file_st.st_mode) && file_st.st_uid == ::geteuid()) {
        (void)::unlink(it->path().c_str());
      }
      continue;
    }
    if (!name.starts_with(".vorlane-update-") || name == kUpdateJournalFileName) continue;
    if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
    if (::lstat(journal_file.c_str(), &st) == 0) break;  // a running update's
    struct stat dir_st {};
    if (::lstat(it->path().c_str(), &dir_st) != 0 || dir_st.st_uid != ::geteuid()) continue;
    std::error_code rm_ec;
    fs::remove_all(it->path(), rm_ec);
  }
}

std::string_view restart_script_text() { return kRestartScript; }

Status launch_installer_and_exit(const InstallerHandoverEnv& env, const std::string& file_path) {
  struct stat st {};
  if (::stat(file_path.c_str(), &st) != 0) return fail(invalid(fmt::format("安装包文件不存在: {}", file_path)));
  if (!S_ISREG(st.st_mode)) return fail(invalid(fmt::format("不是普通文件: {}", file_path)));

  // Opened without blocking: a FIFO put in the file's place since the check must not
  // hang the command.
  auto opened = open_regular_file(file_path, 0);
  if (!opened) return fail(invalid(fmt::format("不是普通文件: {}", file_path)));
  UniqueFd package = std::move(*opened);
  if (!verify_package(package.get(), file_path, env.public_key)) {
    return fail(invalid(fmt::format("安装包签名校验失败: {}", file_path)));
  }

  const std::string program = env.program.string();
  if (has_unsafe_char(file_path)) return fail(invalid(fmt::format("安装包路径包含不安全字符: {}", file_path)));
  if (has_unsafe_char(program)) return fail(invalid(fmt::format("安装包路径包含不安全字符: {}", program)));

  const fs::path folder = env.program.parent_path();
  if (!folder_is_ours_and_writable(folder)) {
    return fail(invalid(fmt::format("程序目录不可写，无法自动升级: {}", folder.string())));
  }

  std::string pattern = (folder / ".vorlane-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(invalid(fmt::format("程序目录不可写，无法自动升级: {}", folder.string())));
  }
  {
    // Removed when this block ends, before the process does: exit_process does not return.
    StagingFolder staging{fs::path(pattern)};
    // What the package unpacks to is capped as the download is: a signed package is
    // still not allowed to fill the program's disk.
    ArchiveLimits limits;
    limits.max_total_bytes = update_max_bytes();
    if (auto unpacked = unpack_tar_gz(package.get(), staging.path(), limits); !unpacked) {
      return fail(invalid(fmt::format("安装包内容无效: {}", unpacked.error())));
    }
    const fs::path program_rel = env.program.filename();
    struct stat top {};
    const fs::path staged_program = staging.path() / program_rel;
    if (::lstat(staged_program.c_str(), &top) != 0 || !S_ISREG(top.st_mode) || (top.st_mode & S_IXUSR) == 0) {
      return fail(invalid(fmt::format("安装包内容无效: 缺少可执行的 {}", program_rel.string())));
    }
    // Named so that no path of the package can be it.
    const fs::path keep = staging.path() / ".replaced";
    if (::mkdir(keep.c_str(), 0700) != 0) return fail(invalid(fmt::format("替换程序文件失败: {}", std::strerror(errno))));
    auto moved = move_into_place(staging.path(), keep, folder, program_rel, env.after_move);
    if (!moved) {
      // Every file is back in its place (move_into_place rolled back): the plan goes too.
      ::unlink((folder / kUpdateJournalFileName).c_str());
      return fail(invalid(fmt::format("替换程序文件失败: {}", moved.error())));
    }
    // The new files are in place: from here on the update stands.
    (void)sync_directory(folder);
    ::unlink((folder / kUpdateJournalFileName).c_str());
    (void)sync_directory(folder);
  }

  auto script = write_restart_script();
  if (!script) return fail(invalid(fmt::format("写入升级脚本失败: {}", script.error())));
  auto started = spawn_detached_process({"/bin/sh", script->string(), std::to_string(env.wait_pid), program},
                                        DetachedSpawnOptions{.search_path = false, .isolate_descriptors = true});
  if (!started) {
    ::unlink(script->c_str());
    return fail(invalid(fmt::format("启动升级流程失败: {}", started.error())));
  }

  const auto pause = std::chrono::milliseconds(500);
  if (env.sleep) {
    env.sleep(pause);
  } else {
    std::this_thread::sleep_for(pause);
  }
  if (env.exit_process) env.exit_process(0);
  return {};
}

}  // namespace vorlane
