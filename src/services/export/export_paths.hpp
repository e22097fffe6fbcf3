// Where exported files go: a path the user picked in a save dialog, or a default
// exports folder; and the report image the front end renders and sends as Base64.
//
// A picked path with a ".." component, a relative one, one that exists as anything but a
// regular file (a device, a FIFO, a folder, a dangling link), and a file name that holds
// "/" or is "." or "..", are refused before any folder is made, so an export never lands
// outside the folder it names and never replaces what is not a file of the user's. Files are written to a temporary beside the target and renamed over it: a
// failure leaves the old file intact and no partial one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "services/system/data_dir.hpp"

namespace vorlane {

struct SaveImageInput {
  std::optional<std::string> file_name;
  std::string base64_data;  // alone or as a data URL
  std::optional<std::string> export_path;
};

template <>
inline constexpr auto kRecord<SaveImageInput> = record<SaveImageInput>(
    "SaveImageInput", field("fileName", &SaveImageInput::file_name),
    field("base64Data", &SaveImageInput::base64_data), field("exportPath", &SaveImageInput::export_path));

// InvalidArgument "导出路径非法: {exportPath}" or "导出文件名非法: {fileName}".
Status check_export_target(const std::optional<std::string>& export_path,
                           const std::optional<std::string>& file_name);

// The file a target the user named is written to: the path itself when nothing is there
// or a regular file is, the file a link names when that is a regular file. InvalidArgument
// "导出路径必须是绝对路径: {path}" for a relative path and "不是普通文件: {path}" for anything
// else that exists. Nothing is created.
Result<std::filesystem::path> resolve_user_file_target(const std::filesystem::path& target);

// "exports" beside the executable when that folder can be created and written; else the
// default user's folder's "exports". Not created here.
Result<std::filesystem::path> resolve_exports_dir(const KnownFolders& folders);

// The user's own "exports", created. A failure to create is InvalidArgument with the
// system's text alone.
Result<std::filesystem::path> user_exports_dir(const KnownFolders& folders,
                                               std::optional<std::string_view> user_id);

// The target: `export_path` as sent, else the default exports folder (created) joined
// with `file_name`, or with the default name made of `prefix`, the local time
// "%Y%m%d_%H%M%S" and `extension`. The target's folder is created.
Result<std::filesystem::path> prepare_export_target(const KnownFolders& folders, const Clock& clock,
                                                    const std::optional<std::string>& export_path,
                                                    const std::optional<std::string>& file_name,
                                                    std::string_view prefix, std::string_view extension);

// Decodes the image (after a "base64," head, trimmed) before anything is made, writes it
// and returns the written path. "Base64解码失败: {}", "写入图片失败: {}".
Result<std::string> save_base64_image(const KnownFolders& folders, const Clock& clock,
                                      const SaveImageInput& input);

}  // namespace vorlane
