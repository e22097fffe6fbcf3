// A private data root for headless runner processes started by a benchmark.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vorlane::bench {

// A new folder below the temporary folder with home, data, config and runtime folders
// (the runtime one owner-only), and the environment entries that point a runner at them
// ("KEY=value"), followed by this process's environment without its HOME, XDG_* and
// VORLANE_* entries. The caller adds its own VORLANE_* entries.
struct RunnerRoot {
  std::filesystem::path root;
  std::vector<std::string> env;
};

inline RunnerRoot make_runner_root() {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "vorlane-bench-XXXXXX").string();
  RunnerRoot out{mkdtemp(pattern.data()), {}};
  for (const char* name : {"home", "data", "config", "runtime"}) fs::create_directories(out.root / name);
  fs::permissions(out.root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  for (const auto& [key, dir] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"},
                                 {"XDG_CONFIG_HOME", "config"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
    out.env.push_back(std::string(key) + "=" + (out.root / dir).string());
  }
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto key = entry.substr(0, entry.find('='));
    if (key != "HOME" && !key.starts_with("XDG_") && !key.starts_with("VORLANE_")) out.env.emplace_back(entry);
  }
  return out;
}

}  // namespace vorlane::bench
