// Installing a downloaded update package and restarting into it.
//
// The package must carry a detached signature ("<package>.minisig") that verifies against
// the public key built into the program; it is checked on the very descriptor the files
// are then unpacked from. The files are unpacked into a private staging folder beside the
// program and renamed onto their places, the program file last; files the package does
// not hold stay. A small /bin/sh script in a session of its own, holding none of our
// descriptors, waits for this process to end, starts the new program and removes itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlane {

inline constexpr std::string_view kProgramFileName = "vorlane";

struct InstallerHandoverEnv {
  std::string public_key;          // minisign public key text; empty: nothing is installed
  std::filesystem::path program;   // the program file replaced and started again
  int wait_pid = 0;                // the process the restart waits for (this one)
  std::function<void(std::chrono::milliseconds)> sleep;  // a real sleep unless a test records it
  std::function<void(int)> exit_process;
  // Runs after each file moved into place (tests end the process there).
  std::function<void()> after_move;
};

// The plan of the moves, in the program folder while they run: the staging folder, the
// files in the order moved (the program file last) with the name each replaced file is
// kept under in the staging folder, and the folders the update makes.
inline constexpr std::string_view kUpdateJournalFileName = ".vorlane-update-journal.json";

using UpdateLog = std::function<void(std::string)>;

// At start-up, for the program folder: when an update was killed while moving its files,
// completes it when the program file was already moved (every other file was then), else
// puts every file back from the staging folder and removes what the update added; then
// removes the staging folder and the journal. Staging folders without a journal (an
// update killed before its first move) are removed. A journal of a process that still
// runs is left alone; one that cannot be read is kept and named on `log`.
void finish_interrupted_update(const std::filesystem::path& folder, const UpdateLog& log);

// On success ends the process through env.exit_process(0) after 500 ms; returns only when
// exit_process does (tests), or with the failure.
Status launch_installer_and_exit(const InstallerHandoverEnv& env, const std::string& file_path);

// The restart script's text; run as "/bin/sh <script> <pid> <program>".
std::string_view restart_script_text();

}  // namespace vorlane
