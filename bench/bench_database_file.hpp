// A database file in a private temporary folder for the benchmarks of one run: opened as a
// pool and filled once by `prepare`, removed with its folder at the end. When opening or
// preparing failed, pool() is empty and error() says why.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace vorlane::bench {

class BenchDatabaseFile {
 public:
  BenchDatabaseFile(std::string_view file_name, const std::function<Status(const DbPool&)>& prepare) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    auto pool = DbPool::open(root_ / file_name);
    if (!pool) {
      error_ = pool.error().debug_text();
      return;
    }
    if (auto prepared = prepare(*pool); !prepared) {
      error_ = prepared.error().debug_text();
      pool->close();
      return;
    }
    pool_ = *pool;
  }
  ~BenchDatabaseFile() {
    if (pool_) pool_->close();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  BenchDatabaseFile(const BenchDatabaseFile&) = delete;
  BenchDatabaseFile& operator=(const BenchDatabaseFile&) = delete;

  const std::optional<DbPool>& pool() const { return pool_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path root_;
  std::optional<DbPool> pool_;
  std::string error_;
};

}  // namespace vorlane::bench
