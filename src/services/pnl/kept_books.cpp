/*
 * Turns account books into rows of daily_pnl_books and back, and reads from the ledger what is
 * needed to judge whether a book fits it. Reading is forgiving: a row that does not decode counts
 * as no book, while a failing statement is an error. The shares travel as one text, which the
 * writer makes and the book lookup parses strictly. BookWriter holds its three statements
 * prepared, so they can be rerun for book after book.
 */
#include "services/pnl/kept_books.hpp"

#include <fmt/format.h>

#include <charconv>

#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

// Security 7 with 100 shares and 9 with none give "7:100,9:0". The entries keep the order they
// come in, so the caller must pass ids strictly ascending: read_shares_text refuses any other
// order.
std::string shares_text(std::span<const KeptShares> shares) {
  std::string out;
  out.reserve(shares.size() * 12);
  for (const KeptShares& s : shares) {
    if (!out.empty()) out += ',';
    fmt::format_to(std::back_inserter(out), "{}:{}", s.security_id, s.shares);
  }
  return out;
}

// Empty text is a valid empty list, not a failure. Otherwise the text must be used up to its last
// character: "7:100,9:0" gives two entries, "7:100," and "7:100 " give nullopt, as does a number
// too large for 64 bits.
std::optional<std::vector<KeptShares>> read_shares_text(std::string_view text) {
  std::vector<KeptShares> out;
  if (text.empty()) return out;
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  for (;;) {
    KeptShares s;
    auto [after_id, id_error] = std::from_chars(p, end, s.security_id);
    // The end is tested before the character is read, since a string_view need not have a
    // terminator after it.
    if (id_error != std::errc() || after_id == end || *after_id != ':') return std::nullopt;
    auto [after_count, count_error] = std::from_chars(after_id + 1, end, s.shares);
    if (count_error != std::errc() || s.shares < 0) return std::nullopt;
    // Equal ids fail here too, so no security can appear twice in a book.
    if (!out.empty() && out.back().security_id >= s.security_id) return std::nullopt;
    out.push_back(s);
    if (after_count == end) return out;
    if (*after_count != ',' || after_count + 1 == end) return std::nullopt;
    p = after_count + 1;
  }
}

// 12.30 passes; 12.345 does not, since rounding to 2 places changes it.
bool whole_fen(const Decimal& value) {
  return value.round_dp(2) == value;
}

// The bound is strict: a book dated on `before` itself is not returned. If the newest row does not
// decode, no older one is tried.
Result<std::optional<KeptBook>> latest_book_before(sqlite::Connection& conn, std::int64_t platform_id,
                                                   std::chrono::local_days before) {
  auto stmt =
      ledger_sql::prepare_bound(conn,
                                "SELECT date, cash, first_activity, shares FROM daily_pnl_books WHERE "
                                "platform_id = ? AND date < ? ORDER BY date DESC LIMIT 1",
                                platform_id, day_text(before));
  if (!stmt) return fail(stmt.error());
  auto step = stmt->step();
  if (!step) return fail(step.error());
  if (*step != sqlite::Step::Row) return std::optional<KeptBook>();
  for (int i = 0; i < 4; ++i) {
    if (stmt->column_type(i) != sqlite::ColumnType::Text) return std::optional<KeptBook>();
  }
  auto date = parse_day_text(stmt->column_text(0));
  auto cash = Decimal::parse(stmt->column_text(1));
  auto first = parse_day_text(stmt->column_text(2));
  auto shares = read_shares_text(stmt->column_text(3));
  // A first activity after the book's own day contradicts the book, so the row is treated as
  // absent.
  if (!date || !cash || !first || !shares || *first > *date) return std::optional<KeptBook>();
  return std::optional<KeptBook>(KeptBook{*date, *cash, *first, std::move(*shares)});
}

Result<std::optional<std::chrono::local_days>> kept_first_activity(sqlite::Connection& conn,
                                                                   std::int64_t platform_id) {
  auto stmt = ledger_sql::prepare_bound(
      conn, "SELECT first_activity FROM daily_pnl_books WHERE platform_id = ? ORDER BY date DESC LIMIT 1",
      platform_id);
  if (!stmt) return fail(stmt.error());
  auto step = stmt->step();
  if (!step) return fail(step.error());
  if (*step != sqlite::Step::Row || stmt->column_type(0) != sqlite::ColumnType::Text)
    return std::optional<std::chrono::local_days>();
  return parse_day_text(stmt->column_text(0));
}

Result<std::optional<std::chrono::local_days>> ledger_first_activity(sqlite::Connection& conn,
                                                                     std::int64_t platform_id) {
  // The least day over the three tables; a table without entries leaves it as it is.
  std::optional<std::chrono::local_days> earliest;
  for (std::string_view sql : {"SELECT MIN(date(txn_date)) FROM transactions WHERE platform_id = ?",
                               "SELECT MIN(date(occurred_at)) FROM platform_fund_flows WHERE platform_id = ?",
                               "SELECT MIN(edited_on) FROM platform_balance_edits WHERE platform_id = ?"}) {
    auto stmt = ledger_sql::prepare_bound(conn, sql, platform_id);
    if (!stmt) return fail(stmt.error());
    auto step = stmt->step();
    if (!step) return fail(step.error());
    // MIN over no rows still yields one row, holding NULL, so an empty table shows up here as Null
    // rather than Done.
    if (*step == sqlite::Step::Done || stmt->column_type(0) == sqlite::ColumnType::Null) continue;
    const auto day = parse_day_text(stmt->column_text(0));
    if (day && (!earliest || *day < *earliest)) earliest = day;
  }
  return earliest;
}

Result<bool> ledger_dates_are_plain(sqlite::Connection& conn, std::int64_t platform_id) {
  constexpr std::string_view kDateTime =
      "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'";
  constexpr std::string_view kDate = "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'";
  // The typeof tests also catch a NULL date: GLOB alone would make the condition NULL and the row
  // would slip through. GLOB matches the whole text, so a trailing fraction or zone fails. An
  // account without entries passes.
  const std::string sql = fmt::format(
      "SELECT EXISTS (SELECT 1 FROM transactions WHERE platform_id = ?1 AND NOT (typeof(txn_date) = 'text' "
      "AND "
      "txn_date GLOB {0})) OR EXISTS (SELECT 1 FROM platform_fund_flows WHERE platform_id = ?1 AND NOT "
      "(typeof(occurred_at) = 'text' AND occurred_at GLOB {0})) OR EXISTS (SELECT 1 FROM "
      "platform_balance_edits "
      "WHERE platform_id = ?1 AND NOT (typeof(edited_on) = 'text' AND edited_on GLOB {1}))",
      kDateTime, kDate);
  auto stmt = ledger_sql::prepare_bound(conn, sql, platform_id);
  if (!stmt) return fail(stmt.error());
  auto step = stmt->step();
  if (!step) return fail(step.error());
  return *step == sqlite::Step::Row && stmt->column_i64(0) == 0;
}

Result<BookWriter> BookWriter::prepare(sqlite::Connection& conn) {
  BookWriter w;
  auto forget = conn.prepare("DELETE FROM daily_pnl_books WHERE platform_id = ?");
  if (!forget) return fail(forget.error());
  // MAX keeps a month-end mark once set: rewriting a marked book with month_end 0 leaves it 1, so
  // prune still spares it. The other fields take the new values.
  auto keep = conn.prepare(
      "INSERT INTO daily_pnl_books (platform_id, date, month_end, cash, first_activity, shares) VALUES (?, "
      "?, ?, ?, "
      "?, ?) ON CONFLICT(platform_id, date) DO UPDATE SET month_end = MAX(month_end, excluded.month_end), "
      "cash = "
      "excluded.cash, first_activity = excluded.first_activity, shares = excluded.shares");
  if (!keep) return fail(keep.error());
  auto prune =
      conn.prepare("DELETE FROM daily_pnl_books WHERE platform_id = ? AND month_end = 0 AND date < ?");
  if (!prune) return fail(prune.error());
  w.forget_ = std::move(*forget);
  w.keep_ = std::move(*keep);
  w.prune_ = std::move(*prune);
  return w;
}

Status BookWriter::forget_all(std::int64_t platform_id) {
  return ledger_sql::rerun_bound(forget_, platform_id);
}

// The arguments follow the column order of the INSERT. book.shares must be ascending by id, or the
// stored row will not read back.
Status BookWriter::keep(std::int64_t platform_id, const KeptBook& book, bool month_end) {
  return ledger_sql::rerun_bound(keep_, platform_id, day_text(book.date), month_end, book.cash,
                                 day_text(book.first_activity), shares_text(book.shares));
}

// A book dated on `kept_from` itself stays, as the delete compares with a strict less-than.
Status BookWriter::prune(std::int64_t platform_id, std::chrono::local_days kept_from) {
  return ledger_sql::rerun_bound(prune_, platform_id, day_text(kept_from));
}

}  // namespace vorlane
