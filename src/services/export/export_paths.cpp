/*
 * Settles the path an export is written to, and writes decoded report images there.
 * prepare_export_target runs the chain: check_export_target looks at the texts alone,
 * resolve_user_file_target looks at what exists on disk, and only then is the parent folder made.
 * Without a picked path the default folder is made before the file in it is looked at.
 * save_base64_image decodes first and enters that chain only with valid bytes.
 */
#include "services/export/export_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/base64.hpp"
#include "core/executable_path.hpp"
#include "core/file_io.hpp"
#include "core/local_time.hpp"
#include "db/unicode_text.hpp"

namespace vorlane {

namespace {

namespace fs = std::filesystem;

// A folder that already exists is no error, so callers need not look first.
Status create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(AppError::invalid_argument(ec.message()));
  return {};
}

}  // namespace

Status check_export_target(const std::optional<std::string>& export_path,
                           const std::optional<std::string>& file_name) {
  if (export_path) {
    // Goes by path components, not by searching the text: "a/../b.xlsx" is refused, while
    // "a..b/c.xlsx" passes.
    for (const fs::path& part : fs::path(*export_path)) {
      if (part == "..") return fail(AppError::invalid_argument("导出路径非法: " + *export_path));
    }
  }
  // The name is later joined to the default folder; a "/" in it could lead to another folder, and
  // an absolute name would replace the folder altogether.
  if (file_name && (file_name->find('/') != std::string::npos || *file_name == "." || *file_name == "..")) {
    return fail(AppError::invalid_argument("导出文件名非法: " + *file_name));
  }
  return {};
}

Result<fs::path> resolve_user_file_target(const fs::path& target) {
  if (!target.is_absolute()) {
    return fail(AppError::invalid_argument("导出路径必须是绝对路径: " + path_text(target)));
  }
  struct stat entry {};
  // lstat sees the link itself, so a dangling link is found as a link and refused further down
  // instead of passing as a free name.
  if (::lstat(target.c_str(), &entry) != 0) {
    // Kept at once, because later calls may overwrite errno.
    const int err = errno;
    // Nothing there yet (its folder may not exist either): the file is made.
    if (err == ENOENT) return target;
    return fail(AppError::invalid_argument(std::error_code(err, std::generic_category()).message()));
  }
  if (S_ISREG(entry.st_mode)) return target;
  struct stat named {};
  // stat follows the link and fails on a dangling one, which then falls through to the refusal, as
  // does a link to a folder.
  if (S_ISLNK(entry.st_mode) && ::stat(target.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
    // The rename of the write would replace the link itself; the file it names is meant.
    std::error_code ec;
    fs::path file = fs::canonical(target, ec);
    if (!ec) return file;
  }
  return fail(AppError::invalid_argument("不是普通文件: " + path_text(target)));
}

Result<fs::path> resolve_exports_dir(const KnownFolders& folders) {
  // The last test rules out a path that is its own parent, as "/" is.
  if (auto exe = current_executable(); exe && exe->has_parent_path() && exe->parent_path() != *exe) {
    const fs::path beside = exe->parent_path() / "exports";
    // An installed program's folder is often read-only: then the user's folder serves.
    if (ensure_writable_dir(beside)) return beside;
  }
  auto user = resolve_user_data_dir(folders, std::nullopt);
  if (!user) return fail(std::move(user.error()));
  return *user / "exports";
}

Result<fs::path> user_exports_dir(const KnownFolders& folders, std::optional<std::string_view> user_id) {
  auto user = resolve_user_data_dir(folders, user_id);
  if (!user) return fail(std::move(user.error()));
  const fs::path dir = *user / "exports";
  if (auto made = create_folder(dir); !made) return fail(std::move(made.error()));
  return dir;
}

Result<fs::path> prepare_export_target(const KnownFolders& folders, const Clock& clock,
                                       const std::optional<std::string>& export_path,
                                       const std::optional<std::string>& file_name, std::string_view prefix,
                                       std::string_view extension) {
  if (auto ok = check_export_target(export_path, file_name); !ok) return fail(std::move(ok.error()));
  fs::path target;
  if (export_path) {
    auto named = resolve_user_file_target(*export_path);
    if (!named) return fail(std::move(named.error()));
    target = std::move(*named);
  } else {
    auto dir = resolve_exports_dir(folders);
    if (!dir) return fail(std::move(dir.error()));
    if (auto made = create_folder(*dir); !made) return fail(std::move(made.error()));
    // A given name is used as it stands, without an extension added. The default for prefix
    // "复盘报告_" and ".png" at 09:30:07 on 2024-03-05 is "复盘报告_20240305_093007.png".
    target = *dir / (file_name ? *file_name
                               : std::string(prefix) + local_time_text(clock, "%Y%m%d_%H%M%S") +
                                     std::string(extension));
    // A folder, device or link may already bear this name in the exports folder, so the default
    // path passes the same test as a picked one.
    auto named = resolve_user_file_target(target);
    if (!named) return fail(std::move(named.error()));
    target = std::move(*named);
  }
  if (target.has_parent_path()) {
    if (auto made = create_folder(target.parent_path()); !made) return fail(std::move(made.error()));
  }
  return target;
}

Result<std::string> save_base64_image(const KnownFolders& folders, const Clock& clock,
                                      const SaveImageInput& input) {
  std::string_view data = input.base64_data;
  constexpr std::string_view kHead = "base64,";
  // "data:image/png;base64,AAAA" leaves "AAAA"; text without the head is decoded whole.
  if (auto at = data.find(kHead); at != std::string_view::npos) data.remove_prefix(at + kHead.size());
  auto bytes = base64_decode(trim_unicode_white_space(data));
  if (!bytes) return fail(AppError::invalid_argument("Base64解码失败: " + bytes.error()));

  auto target =
      prepare_export_target(folders, clock, input.export_path, input.file_name, "复盘报告_", ".png");
  if (!target) return fail(std::move(target.error()));
  // A view with an explicit size, since image bytes may include zeros that would end a C string.
  const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = write_text_file_replacing(*target, content); !written) {
    return fail(file_write_failure(written.error(), "写入图片失败: " + written.error().text));
  }
  return path_text(*target);
}

}  // namespace vorlane
