/*
 * Empties and recreates two SQLite databases as if in one step, and reports their integrity. Each
 * database is rebuilt inside an uncommitted transaction held by a Rebuild object, so dropping that
 * object undoes the work and returning early is the normal way to abandon a reset. A reset opens
 * both rebuilds, writes a marker file, commits one after the other and deletes the marker. The
 * recovery function looks only at whether that marker exists and, if so, repeats both rebuilds
 * from the start.
 */
#include "services/maintenance/maintenance.hpp"

#include <unistd.h>

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/file_io.hpp"
#include "db/finance_db.hpp"
#include "db/securities_db.hpp"
#include "db/securities_schema.hpp"
#include "db/unicode_text.hpp"

namespace vorlane {

namespace {

constexpr std::string_view kResetTask = "reset_databases";

// The directory is synced so that the removal outlasts a power loss: a marker that came back would
// make finish_interrupted_reset empty both databases again.
void remove_marker(const std::filesystem::path& marker) {
  if (::unlink(marker.c_str()) == 0) (void)sync_directory(marker.parent_path());
}

// SQL cannot bind a table name as a parameter, so run() splices it into the DROP text; this check
// keeps quotes out of it.
bool is_plain_table_name(std::string_view name) {
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> first_text(sqlite::Statement& stmt, std::string_view what) {
  auto step = stmt.step();
  if (!step) return fail(std::move(step.error()));
  if (*step == sqlite::Step::Done) return fail(AppError::db(std::string(what) + ": no row"));
  if (stmt.column_type(0) != sqlite::ColumnType::Text) {
    return fail(AppError::invalid_argument(std::string(what) + ": the value is not text"));
  }
  return std::string(stmt.column_text(0));
}

// One database's rebuild, kept open until the caller commits or drops it. Foreign keys go
// off before BEGIN (inside a transaction the pragma does nothing) and back on whatever
// the outcome, so no pooled connection keeps enforcement off.
class Rebuild {
 public:
  // `later` adds what an opening adds to the script's schema, on the same connection.
  static Result<Rebuild> start(const DbPool& pool, std::string_view script,
                               Status (*later)(sqlite::Connection&) = nullptr) {
    auto lease = pool.acquire();
    if (!lease) return fail(std::move(lease.error()));
    Rebuild rebuild(std::move(*lease));
    if (auto s = rebuild.run(script); !s) return fail(std::move(s.error()));
    if (later != nullptr) {
      if (auto s = later(*rebuild.lease_); !s) return fail(std::move(s.error()));
    }
    return rebuild;
  }
  // The flags are cleared in the source, so its destructor returns at once from finish() instead
  // of rolling back through a lease it has given away.
  Rebuild(Rebuild&& other) noexcept
      : lease_(std::move(other.lease_)),
        lease_valid_(std::exchange(other.lease_valid_, false)),
        open_(std::exchange(other.open_, false)),
        foreign_keys_off_(std::exchange(other.foreign_keys_off_, false)) {}
  Rebuild& operator=(Rebuild&&) = delete;
  ~Rebuild() { (void)finish(false); }

  Status commit() { return finish(true); }

 private:
  explicit Rebuild(DbPool::Lease lease) : lease_(std::move(lease)) {}

  Status run(std::string_view script) {
    sqlite::Connection& conn = *lease_;
    if (auto s = conn.exec("PRAGMA foreign_keys = OFF"); !s) return s;
    // Each flag is set only after its statement succeeded, so finish() undoes exactly what took
    // effect: when BEGIN fails, foreign keys come back on and no ROLLBACK is sent.
    foreign_keys_off_ = true;
    if (auto s = conn.exec("BEGIN IMMEDIATE"); !s) return s;
    open_ = true;
    // The names are collected first and the SELECT is destroyed at the end of its block, because
    // SQLite refuses to drop a table while a read is still running on the same connection.
    std::vector<std::string> tables;
    {
      auto stmt =
          conn.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
      if (!stmt) return fail(std::move(stmt.error()));
      for (;;) {
        auto step = stmt->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == sqlite::Step::Done) break;
        if (stmt->column_type(0) != sqlite::ColumnType::Text) {
          return fail(AppError::invalid_argument("sqlite_master.name: the value is not text"));
        }
        tables.emplace_back(stmt->column_text(0));
      }
    }
    for (const std::string& name : tables) {
      if (!is_plain_table_name(name)) continue;
      if (auto s = conn.exec("DROP TABLE IF EXISTS \"" + name + "\""); !s) return s;
    }
    // The script is cut at every ";", so no statement in it may hold one inside a literal, a
    // comment or a trigger body. For "A;" (size 2) the pieces are "A" and an empty one from start
    // 2, which is skipped; start then becomes 3 and the loop ends.
    for (std::size_t start = 0; start <= script.size();) {
      std::size_t end = script.find(';', start);
      if (end == std::string_view::npos) end = script.size();
      const std::string_view statement = trim_unicode_white_space(script.substr(start, end - start));
      if (!statement.empty()) {
        if (auto s = conn.exec(statement); !s) return s;
      }
      start = end + 1;
    }
    return {};
  }

  // The first call settles everything and clears the flags, so the destructor's call after
  // commit() does nothing. When COMMIT fails, the transaction is rolled back and the COMMIT's
  // error is the one returned.
  Status finish(bool commit) {
    if (!lease_valid_) return {};
    sqlite::Connection& conn = *lease_;
    Status result;
    if (open_) {
      result = conn.exec(commit ? "COMMIT" : "ROLLBACK");
      if (!result && commit) (void)conn.exec("ROLLBACK");
      open_ = false;
    }
    if (foreign_keys_off_) {
      (void)conn.exec("PRAGMA foreign_keys = ON");
      foreign_keys_off_ = false;
    }
    return result;
  }

  DbPool::Lease lease_;
  bool lease_valid_ = true;
  bool open_ = false;
  bool foreign_keys_off_ = false;
};

}  // namespace

Result<std::string> run_integrity_check(const DbPool& pool) {
  return pool.with_connection([](sqlite::Connection& conn) -> Result<std::string> {
    auto stmt = conn.prepare("PRAGMA integrity_check");
    if (!stmt) return fail(std::move(stmt.error()));
    return first_text(*stmt, "integrity_check");
  });
}

Result<IntegrityReport> check_database_integrity(const DbPool& securities, const DbPool& finance) {
  auto s = run_integrity_check(securities);
  if (!s) return fail(std::move(s.error()));
  auto f = run_integrity_check(finance);
  if (!f) return fail(std::move(f.error()));
  auto is_ok = [](std::string_view text) {
    return text.size() == 2 && (text[0] == 'o' || text[0] == 'O') && (text[1] == 'k' || text[1] == 'K');
  };
  return IntegrityReport{is_ok(*s), *s, is_ok(*f), *f};
}

Status reset_all_databases(EventSink& events, const DbPool& securities, const DbPool& finance,
                           const std::filesystem::path& pending, const std::function<void()>& between_commits) {
  if (auto s = emit_task_progress(events, kResetTask, 5, "开始重置数据库"); !s) return s;
  // The later schema too: the open cycles' state and the kept close series are written
  // by the very next trade or replay, long before the next opening would add them.
  auto securities_rebuild = Rebuild::start(securities, kSecuritiesSchema, create_later_securities_schema);
  if (!securities_rebuild) return fail(std::move(securities_rebuild.error()));
  if (auto s = emit_task_progress(events, kResetTask, 60, "证券库重建完成"); !s) return s;
  auto finance_rebuild = Rebuild::start(finance, kFinanceSchema);
  if (!finance_rebuild) return fail(std::move(finance_rebuild.error()));
  // Written only once both rebuilds have succeeded, so a failed script leaves no marker behind.
  // Its content is empty because only its existence is tested.
  if (auto written = create_file_once(pending, "", kPrivateFileMode); !written) {
    return fail(file_write_failure(written.error(), written.error().text));
  }
  if (auto s = finance_rebuild->commit(); !s) {
    // Neither database has changed at this point: finance was rolled back by finish(), and
    // securities is rolled back on return, so there is nothing to complete later.
    remove_marker(pending);
    return s;
  }
  if (between_commits) between_commits();
  // Finance is reset already: should this fail, the marker stays for the next opening.
  if (auto s = securities_rebuild->commit(); !s) return s;
  remove_marker(pending);
  // Both commits stand by now, so an error from this send does not mean that the reset was undone.
  return emit_task_progress(events, kResetTask, 100, "数据库重置完成");
}

Status finish_interrupted_reset(const DbPool& securities, const DbPool& finance, const std::filesystem::path& pending) {
  std::error_code ec;
  // The path itself is examined rather than a link's target, so a dangling symbolic link counts as
  // a marker too.
  if (!std::filesystem::exists(std::filesystem::symlink_status(pending, ec))) return {};
  using Later = Status (*)(sqlite::Connection&);
  for (auto [pool, schema, later] : {std::tuple{&securities, kSecuritiesSchema, Later{create_later_securities_schema}},
                                     std::tuple{&finance, kFinanceSchema, Later{nullptr}}}) {
    auto rebuild = Rebuild::start(*pool, schema, later);
    if (!rebuild) return fail(std::move(rebuild.error()));
    // A failure on either database returns with the marker still in place, so the next call starts
    // again with securities.
    if (auto s = rebuild->commit(); !s) return s;
  }
  remove_marker(pending);
  return {};
}

}  // namespace vorlane
