// File-system helpers of the backups: private folders and files (a backup holds the
// whole ledger, so no other account may read it).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/row.hpp"  // is_valid_utf8

namespace vorlane {

// Creates the folder and its missing parents, each new one with mode 0700; folders that
// exist keep their mode. The error is the system's text.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// Writes the bytes into a new file of mode 0600 (replacing a file of that name, never
// following a link there), synced before it is closed. The error is the system's text.
std::expected<void, std::string> write_private_file(const std::filesystem::path& file, std::string_view bytes);

// The whole file. The error is the system's text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace vorlane
