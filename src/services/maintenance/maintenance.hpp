// Maintenance of the current user's two databases: emptying both (every table dropped,
// the schema created again) and SQLite's integrity check of both.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "services/mod/events.hpp"

namespace vorlane {

struct IntegrityReport {
  bool securities_ok = false;
  std::string securities_message;
  bool finance_ok = false;
  std::string finance_message;
};

template <>
inline constexpr auto kRecord<IntegrityReport> =
    record<IntegrityReport>("IntegrityReport", field("securitiesOk", &IntegrityReport::securities_ok),
                            field("securitiesMessage", &IntegrityReport::securities_message),
                            field("financeOk", &IntegrityReport::finance_ok),
                            field("financeMessage", &IntegrityReport::finance_message));

// The first row of "PRAGMA integrity_check": "ok", or the first problem found.
Result<std::string> run_integrity_check(const DbPool& pool);
// Securities first; a failure there leaves finance unchecked.
Result<IntegrityReport> check_database_integrity(const DbPool& securities, const DbPool& finance);

// Drops every table whose name is ASCII letters, digits and "_" only (others stay with
// their content) and runs the creation script, all in one BEGIN IMMEDIATE transaction on
// one connection with foreign keys off; the seeds come back at the next opening.
//
// Both rebuilds stay open until both succeeded, then finance commits, then securities:
// a failed drop or statement in either leaves both files as they were. Between the two
// commits the pair is half reset, so the marker `pending` (a file in the user's folder)
// is written before the first commit and removed after the second: a process killed in
// between leaves it, and finish_interrupted_reset completes the reset at the next
// opening. Progress goes out as task_progress "reset_databases" at 5, 60 and 100 per
// cent; a failed send ends it. `between_commits` runs after the first commit (tests
// end the process there).
Status reset_all_databases(EventSink& events, const DbPool& securities, const DbPool& finance,
                           const std::filesystem::path& pending,
                           const std::function<void()>& between_commits = {});

// The marker's name in a user's folder.
inline constexpr std::string_view kResetPendingFileName = ".reset_pending";

// When `pending` exists: resets both databases (each in its own transaction; resetting
// the one already reset again changes nothing) and removes it. Nothing otherwise.
Status finish_interrupted_reset(const DbPool& securities, const DbPool& finance, const std::filesystem::path& pending);

}  // namespace vorlane
