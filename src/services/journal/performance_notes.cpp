/*
 * Checks note requests and turns each into one SQL statement on performance_notes, whose rows are
 * keyed by platform_id and date. Dates pass through check_date before a connection is taken, so a
 * malformed one fails without touching the database. An absent platform id is bound as 0, so
 * writing, deleting and listing agree on the row meant. The date is stored and matched as the text
 * that was sent, not in a normalised form.
 */
#include "services/journal/performance_notes.hpp"

#include <chrono>

#include "db/row.hpp"
#include "db/unicode_text.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

using ledger_sql::prepare_bound;
using ledger_sql::run_bound;

namespace {

// Reads 1 to `max` ASCII digits at `pos`.
std::optional<unsigned> digits(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
  // The cursor stops after `max` digits and leaves the rest to the caller's next check:
  // "20245-01-01" gives 2024, then expect() fails on the "5". On failure `pos` may already have
  // moved, so callers give up at once.
  unsigned value = 0;
  std::size_t n = 0;
  while (pos < text.size() && n < max && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
    ++n;
  }
  if (n < min) return std::nullopt;
  return value;
}

// Moves `pos` only on a match; the bounds test comes first, so a text that ends early is a plain
// mismatch.
bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

Status check_date(std::string_view date) {
  if (!is_calendar_date_text(date)) return fail(AppError::date_parse(std::string(date)));
  return {};
}

}  // namespace

bool is_calendar_date_text(std::string_view text) {
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4, 4);
  if (!year || !expect(text, pos, '-')) return false;
  const auto month = digits(text, pos, 1, 2);
  if (!month || !expect(text, pos, '-')) return false;
  const auto day = digits(text, pos, 1, 2);
  if (!day || pos != text.size()) return false;
  // The digit counts alone would admit month 13 or 30 February; ok() tests the day against its
  // month and year, so 2024-02-29 passes and 2023-02-29 does not.
  return std::chrono::year_month_day(std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                     std::chrono::day(*day))
      .ok();
}

Result<PerformanceNote> upsert_performance_note(const DbPool& pool, const Clock& clock,
                                                const UpsertPerformanceNoteInput& input) {
  if (auto d = check_date(input.date); !d) return fail(std::move(d.error()));
  // Trimming comes before the emptiness test, so a note of nothing but white space is refused too.
  const std::string note(trim_unicode_white_space(input.note));
  if (note.empty()) return fail(AppError::invalid_argument("备注不能为空"));
  const std::string now = now_cst_text(clock);
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<PerformanceNote> {
    // The conflict target needs a unique key over platform_id and date. RETURNING hands back the
    // row as stored, whether inserted or updated, without a second query.
    auto stmt = prepare_bound(conn,
                              "INSERT INTO performance_notes (platform_id, date, note, updated_at) VALUES (?, ?, ?, ?) "
                              "ON CONFLICT(platform_id, date) DO UPDATE SET note = excluded.note, "
                              "updated_at = excluded.updated_at RETURNING platform_id, date, note, updated_at",
                              input.platform_id.value_or(0), input.date, note, now);
    if (!stmt) return fail(std::move(stmt.error()));
    auto rows = read_rows<PerformanceNote>(*stmt);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->size() != 1) return fail(AppError::db("the written note was not returned"));
    return std::move(rows->front());
  });
}

Status delete_performance_note(const DbPool& pool, const DeletePerformanceNoteInput& input) {
  if (auto d = check_date(input.date); !d) return d;
  return pool.with_connection([&](sqlite::Connection& conn) {
    // Dates are compared as text: a note stored under "2024-5-6" is not removed by "2024-05-06".
    return run_bound(conn, "DELETE FROM performance_notes WHERE platform_id = ? AND date = ?",
                     input.platform_id.value_or(0), input.date);
  });
}

Result<std::vector<PerformanceNote>> list_performance_notes(const DbPool& pool,
                                                            const std::optional<PerformanceNoteQuery>& query) {
  const PerformanceNoteQuery q = query.value_or(PerformanceNoteQuery{});
  // The bounds are checked one by one, not against each other; a start after the end matches no
  // row.
  if (q.start_date) {
    if (auto d = check_date(*q.start_date); !d) return fail(std::move(d.error()));
  }
  if (q.end_date) {
    if (auto d = check_date(*q.end_date); !d) return fail(std::move(d.error()));
  }
  const bool every_account = q.all_accounts.value_or(false);
  std::string sql = "SELECT platform_id, date, note, updated_at FROM performance_notes WHERE ";
  // The constant 1 keeps WHERE valid when no account is asked for, so the date conditions can be
  // appended with AND either way.
  sql += every_account ? "1" : "platform_id = ?";
  if (q.start_date) sql += " AND date(date) >= date(?)";
  if (q.end_date) sql += " AND date(date) <= date(?)";
  sql += every_account ? " ORDER BY date DESC, platform_id" : " ORDER BY date DESC";
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<PerformanceNote>> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    // Indexes must follow the order in which the placeholders were appended: account, start, end.
    // With all accounts and only an end date, the end date takes index 1.
    int index = 1;
    if (!every_account) {
      if (auto b = stmt->bind_i64(index++, q.platform_id.value_or(0)); !b) return fail(std::move(b.error()));
    }
    for (const auto* bound : {&q.start_date, &q.end_date}) {
      if (!*bound) continue;
      if (auto b = stmt->bind_text(index++, **bound); !b) return fail(std::move(b.error()));
    }
    return read_rows<PerformanceNote>(*stmt);
  });
}

}  // namespace vorlane
