/*
 * Resolves the /proc/self/exe link to the running program's path, correcting the name Linux
 * reports after the file was unlinked.
 */
#include "core/executable_path.hpp"

#include <string_view>
#include <system_error>

namespace vorlane {

std::expected<std::filesystem::path, std::string> current_executable() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  const std::string text = exe.string();
  constexpr std::string_view kDeleted = " (deleted)";
  // A real file name may end in " (deleted)", so the suffix is cut only when nothing exists under
  // the full name.
  if (text.ends_with(kDeleted) && !fs::exists(exe, ec)) exe = text.substr(0, text.size() - kDeleted.size());
  return exe;
}

}  // namespace vorlane
