/*
 * Keeps one journal row per date in trade_journals and mirrors its text into performance_notes
 * under platform 0. Saving validates and normalises the input first, then writes both rows in one
 * transaction; deleting clears both tables the same way. Reads use a plain connection and select
 * the same column list as the save, so a journal looks alike whichever call returned it. Inside
 * the callbacks errors are AppErrors, and plain_sql_fail converts them on the way out.
 */
#include "services/journal/trade_journal.hpp"

#include <algorithm>

#include "db/row.hpp"
#include "db/unicode_text.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/value_checks.hpp"

namespace vorlane {

using ledger_sql::prepare_bound;
using ledger_sql::run_bound;

namespace {

// A stored journal whose mood is NULL reads as the default mood.
constexpr std::string_view kJournalColumns =
    "id, date, title, content_md, COALESCE(mood_score, 3) AS mood_score, created_at, updated_at";

// Must agree with the literal 3 in kJournalColumns, or an absent mood and a stored NULL would read
// differently.
constexpr std::int64_t kDefaultMood = 3;

std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

}  // namespace

PlainResult<TradeJournal> save_trade_journal(const DbPool& pool, const Clock& clock,
                                             const UpsertTradeJournalInput& input) {
  const std::string date = trimmed(input.date);
  if (date.empty()) return plain_fail("复盘日记日期不能为空");
  // The date names the journal's day in every list and calendar, and the note it is
  // mirrored into: a text that is no day would stand there as one.
  if (!is_calendar_day_text(date)) return plain_fail(std::string(kJournalDateInvalid));
  // A blank title becomes none, and the update branch copies that as well, so saving without a
  // title clears an earlier one.
  std::optional<std::string> title;
  if (input.title) {
    if (std::string t = trimmed(*input.title); !t.empty()) title = std::move(t);
  }
  // Measured after trimming, so surrounding white space does not count towards the bound.
  if (auto too_long = text_length_problem("复盘日记标题", title, kMaxShortTextChars)) {
    return plain_fail(std::move(*too_long));
  }
  // Out-of-range moods are moved to the nearest end, not refused: 9 becomes 5, -2 becomes 1, and
  // an absent one 3.
  const std::int64_t mood = std::clamp<std::int64_t>(input.mood_score.value_or(kDefaultMood), 1, 5);
  const std::string now = now_cst_text(clock);

  auto saved = pool.transaction([&](sqlite::Connection& conn) -> Result<TradeJournal> {
    // ?5 fills both created_at and updated_at of a new row. The conflict branch leaves out id and
    // created_at, which is how they survive a later save.
    auto upsert = prepare_bound(conn,
                                "INSERT INTO trade_journals (date, title, content_md, mood_score, created_at, "
                                "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5) "
                                "ON CONFLICT(date) DO UPDATE SET title = excluded.title, "
                                "content_md = excluded.content_md, mood_score = excluded.mood_score, "
                                "updated_at = excluded.updated_at RETURNING " +
                                    std::string(kJournalColumns),
                                date, title, input.content_md, mood, now);
    if (!upsert) return fail(std::move(upsert.error()));
    auto row = read_first_row<TradeJournal>(*upsert);
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(AppError::db("the saved journal was not returned"));
    // Finishes the statement once its single row has been read, so an error that shows only on
    // completion fails the save before the note is written.
    if (auto done = upsert->run(); !done) return fail(std::move(done.error()));
    // Writes the table directly, not through upsert_performance_note, so that function's trimming
    // and blank check do not apply to the mirrored text.
    if (auto note = run_bound(conn,
                              "INSERT INTO performance_notes (platform_id, date, note, updated_at) "
                              "VALUES (0, ?1, ?2, ?3) ON CONFLICT(platform_id, date) DO UPDATE SET "
                              "note = excluded.note, updated_at = excluded.updated_at",
                              date, input.content_md, now);
        !note) {
      return fail(std::move(note.error()));
    }
    // The first star opens the Result, the second the optional row that was tested above.
    return std::move(**row);
  });
  if (!saved) return plain_sql_fail(saved.error());
  return std::move(*saved);
}

PlainResult<std::optional<TradeJournal>> get_trade_journal_by_date(const DbPool& pool, const std::string& date) {
  // The date is trimmed as in saving but not checked as a calendar day; a text that is no day
  // finds no row and gives none, not an error.
  const std::string day = trimmed(date);
  auto journal = pool.with_connection([&](sqlite::Connection& conn) -> Result<std::optional<TradeJournal>> {
    auto stmt = prepare_bound(conn, "SELECT " + std::string(kJournalColumns) + " FROM trade_journals WHERE date = ?",
                              day);
    if (!stmt) return fail(std::move(stmt.error()));
    return read_first_row<TradeJournal>(*stmt);
  });
  if (!journal) return plain_sql_fail(journal.error());
  return std::move(*journal);
}

PlainResult<std::vector<TradeJournal>> list_trade_journals(const DbPool& pool,
                                                           const std::optional<std::string>& start_date,
                                                           const std::optional<std::string>& end_date) {
  auto journals = pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<TradeJournal>> {
    // Each numbered parameter is used twice, so an absent bound, sent as NULL, switches its own
    // condition off. Text order equals calendar order for the YYYY-MM-DD dates that saving
    // demands. A shorter bound still compares as text: "2024-05" as the end excludes "2024-05-01",
    // since the longer text sorts after its prefix.
    auto stmt = prepare_bound(conn,
                              "SELECT " + std::string(kJournalColumns) +
                                  " FROM trade_journals WHERE (?1 IS NULL OR date >= ?1) "
                                  "AND (?2 IS NULL OR date <= ?2) ORDER BY date DESC",
                              start_date, end_date);
    if (!stmt) return fail(std::move(stmt.error()));
    return read_rows<TradeJournal>(*stmt);
  });
  if (!journals) return plain_sql_fail(journals.error());
  return std::move(*journals);
}

PlainStatus delete_trade_journal(const DbPool& pool, const std::string& date) {
  const std::string day = trimmed(date);
  auto done = pool.transaction([&](sqlite::Connection& conn) -> Status {
    if (auto j = run_bound(conn, "DELETE FROM trade_journals WHERE date = ?", day); !j) return j;
    // Has no platform_id condition, so it reaches further than saving, which writes only the
    // platform-0 note.
    return run_bound(conn, "DELETE FROM performance_notes WHERE date = ?", day);
  });
  if (!done) return plain_sql_fail(done.error());
  return {};
}

}  // namespace vorlane
