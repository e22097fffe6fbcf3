// Whole-file reads and crash-safe replacement of small text files (settings, pointer
// files, records). Errors are the system's text.
#pragma once

#include <expected>
#include <filesystem>
#include <sys/types.h>
#include <string>
#include <string_view>

namespace vorlane {

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& file);

// Writes through a temporary beside the target, syncs it and renames it into place, so a
// reader never sees half a file and a failed write leaves the previous content. The new
// file has exactly `mode` (the temporary is made with it, so a private file is never
// readable by others, not even for a moment).
std::expected<void, std::string> write_text_file_replacing(const std::filesystem::path& file, std::string_view text,
                                                           mode_t mode = 0644);

}  // namespace vorlane
