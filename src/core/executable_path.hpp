// Where the running program lies.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vorlane {

// The running executable (the target of /proc/self/exe; a binary replaced by an update
// is found at its old path again). The error is the system's text.
std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace vorlane
