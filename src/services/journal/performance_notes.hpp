// Performance notes: one short remark per account (0: all accounts) and date, the
// journal's predecessor. Unlike the journal these fail with AppErrors (CommandError
// replies), and every date they are given must be a calendar day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "domain/models/tags_journal.hpp"

namespace vorlane {

struct UpsertPerformanceNoteInput {
  std::optional<std::int64_t> platform_id;  // absent or null: 0
  std::string date;
  std::string note;
};

template <>
inline constexpr auto kRecord<UpsertPerformanceNoteInput> = record<UpsertPerformanceNoteInput>(
    "UpsertPerformanceNoteInput", field("platformId", &UpsertPerformanceNoteInput::platform_id),
    field("date", &UpsertPerformanceNoteInput::date), field("note", &UpsertPerformanceNoteInput::note));

struct DeletePerformanceNoteInput {
  std::optional<std::int64_t> platform_id;
  std::string date;
};

template <>
inline constexpr auto kRecord<DeletePerformanceNoteInput> = record<DeletePerformanceNoteInput>(
    "DeletePerformanceNoteInput", field("platformId", &DeletePerformanceNoteInput::platform_id),
    field("date", &DeletePerformanceNoteInput::date));

struct PerformanceNoteQuery {
  std::optional<std::int64_t> platform_id;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  // True: the notes of every account (0 included), as the all-accounts view lists them;
  // platformId is then not looked at. Absent or null: false.
  std::optional<bool> all_accounts;
};

template <>
inline constexpr auto kRecord<PerformanceNoteQuery> =
    record<PerformanceNoteQuery>("PerformanceNoteQuery", field("platformId", &PerformanceNoteQuery::platform_id),
                                 field("startDate", &PerformanceNoteQuery::start_date),
                                 field("endDate", &PerformanceNoteQuery::end_date),
                                 field("allAccounts", &PerformanceNoteQuery::all_accounts));

// True for year-month-day with a four-digit year, a one- or two-digit month and day, a
// day that exists in its month, and nothing else ("2024-5-6" yes; "2024-02-30",
// "2024/05/06", "2024-05-06 " no).
bool is_calendar_date_text(std::string_view text);

// Writes the trimmed note of the account and date (stored as sent), replacing one that
// is there. DateParse(date) for a date that is no calendar day, then
// InvalidArgument("备注不能为空") for a blank note, both before any SQL.
Result<PerformanceNote> upsert_performance_note(const DbPool& pool, const Clock& clock,
                                                const UpsertPerformanceNoteInput& input);

// Removes the note whose stored date equals the date exactly; none there succeeds.
Status delete_performance_note(const DbPool& pool, const DeletePerformanceNoteInput& input);

// The notes of one account (absent query or id: 0), or with allAccounts those of every
// account, newest date text first (one date's accounts by id). A bound
// compares SQLite's date() of both sides, so notes stored under a date that is not in
// the full YYYY-MM-DD form appear only in lists without bounds.
Result<std::vector<PerformanceNote>> list_performance_notes(const DbPool& pool,
                                                            const std::optional<PerformanceNoteQuery>& query);

}  // namespace vorlane
