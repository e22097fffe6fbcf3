// The nine window and application commands: the mini window, the main window, the
// installation folder, restart and exit, web links and revealing files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/dispatcher.hpp"
#include "core/executable_path.hpp"

namespace vorlane {

void register_window_commands(CommandTable& table);

// True for an absolute http or https URL with a host and without spaces or control
// characters: the only links handed to the desktop's browser.
bool is_openable_web_url(std::string_view url);

// The argument list that reveals `path` in the file manager: its folder when it is not a
// folder itself, so a file is never opened or run. Error: the path does not exist.
std::expected<std::vector<std::string>, std::string> reveal_command(const std::filesystem::path& path);

// posix_spawnp in a session of its own; the child is reaped by a thread of its own so it
// never lingers as a zombie. The error is the system's text.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace vorlane
