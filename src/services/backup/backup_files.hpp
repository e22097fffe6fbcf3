// File-system helpers of the backups: private folders and files (a backup holds the
// whole ledger, so no other account may read it).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "db/row.hpp"  // is_valid_utf8

namespace vorlane {

// Creates the folder and its missing parents, each new one with mode 0700; folders that
// exist keep their mode. The error is the system's text.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

}  // namespace vorlane
