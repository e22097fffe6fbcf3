// What the benchmarks share: a private set of folders for a fresh user.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorlane::bench {

// Every folder of the benchmark lies in one temporary folder, never a real user's.
class BenchEnvironment {
 public:
  BenchEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    for (const char* name : {"home", "data", "config", "runtime"}) std::filesystem::create_directories(root_ / name);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
  }
  ~BenchEnvironment() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace vorlane::bench
