// A securities.db with the schema in a private temporary folder, filled once by one
// transaction, removed with the object; shared by the statistics benchmarks.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "db/pool.hpp"
#include "db/securities_schema.hpp"

namespace vorlane::bench {

class BenchDatabase {
 public:
  // fill(sqlite::Connection&) -> Status runs inside BEGIN IMMEDIATE ... COMMIT.
  template <class Fill>
  explicit BenchDatabase(Fill fill) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-stats-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    auto pool = DbPool::open(root_ / "securities.db");
    if (!pool || !execute_script(*pool, kSecuritiesSchema)) return;
    pool_ = *pool;
    ok_ = static_cast<bool>(pool_->transaction(fill));
  }
  ~BenchDatabase() {
    if (pool_) pool_->close();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;

  bool ok() const { return ok_; }
  const DbPool& pool() const { return *pool_; }

 private:
  std::filesystem::path root_;
  std::optional<DbPool> pool_;
  bool ok_ = false;
};

}  // namespace vorlane::bench
