// The program's private temporary folder: "com.vorlane.desk" below $XDG_RUNTIME_DIR when
// that is set and absolute, else "vorlane-<uid>" below $TMPDIR (absolute) or /tmp.
//
// The folder is created with mode 0700 and accepted only when it is a real folder (not a
// link), belongs to this user and no other account may enter it, so nothing placed in it
// can be planted or swapped by someone else. Files made inside should still be created
// exclusively, with names of their own (mkdtemp, mkstemp).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vorlane {

// The folder, created when missing; the error is the system's text.
std::expected<std::filesystem::path, std::string> private_temp_dir();

// A new folder of mode 0700 inside the private temporary folder, its name `prefix`
// followed by six random characters.
std::expected<std::filesystem::path, std::string> make_private_temp_subdir(const std::string& prefix);

}  // namespace vorlane
