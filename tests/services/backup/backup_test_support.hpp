// The application fixture of the backup tests: a real state on a temporary data root,
// the machine's zone set to New York (neither UTC nor UTC+8), and helpers to look at
// and make backup files.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "cmd/backup/backup_commands.hpp"
#include "services/ledger/ledger_test_support.hpp"

namespace vorlane::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

inline unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs SQL on a standalone file (created when missing).
inline void sql_file(const std::filesystem::path& p, const std::string& sql) {
  std::filesystem::create_directories(p.parent_path());
  sqlite3* db = nullptr;
  sqlite3_open(p.c_str(), &db);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
  sqlite3_free(err);
  sqlite3_close(db);
}

class BackupAppTest : public LedgerAppTest {
 protected:
  void TearDown() override {
    if (state) stop_backup_schedule_at_exit(*state);
  }
  std::filesystem::path user_dir() const { return roaming() / "users" / "default"; }
  std::filesystem::path backups() const { return user_dir() / "backups"; }
  std::string err_detail(const Reply& r) {
    EXPECT_FALSE(r.ok) << r.json;
    auto j = Json::parse(r.json);
    return j.is_object() ? j.value("detail", std::string()) : j.get<std::string>();
  }

  ScopedTimeZone zone{"America/New_York"};
};

}  // namespace vorlane::testing
