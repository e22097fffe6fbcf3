/*
 * Lists, creates, updates and deletes tags, and spells their categories in one canonical form.
 * Names are trimmed and categories trimmed and upper-cased before they are bound to SQL, so a
 * filter and a stored row compare in the same spelling. The statements run on pool connections,
 * and a storage error comes back as plain text; creating and updating also turn a uniqueness
 * failure into a message naming the tag. Deleting needs a transaction because it changes two
 * tables.
 */
#include "services/tags/tag_catalogue.hpp"

#include <locale.h>
#include <wctype.h>

#include <fmt/format.h>

#include "db/row.hpp"
#include "db/unicode_text.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

using ledger_sql::prepare_bound;
using ledger_sql::run_bound;

namespace {

// The case table of C.UTF-8, opened once and never changed: the program's own locale
// (and the user's) play no part in how a category is spelled.
locale_t case_table() {
  // Initialisation of a local static happens once even when several threads arrive together. If
  // the locale cannot be opened the handle is null, and to_upper then changes ASCII letters only.
  static const locale_t table = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return table;
}

char32_t to_upper(char32_t cp) {
  // ASCII needs no table: 'a' is 0x61 and becomes 0x41. Beyond it the mapping is one code point to
  // one, so a letter whose capital form is two letters, such as ß, cannot expand.
  if (cp < 0x80) return (cp >= U'a' && cp <= U'z') ? cp - 0x20 : cp;
  const locale_t table = case_table();
  if (table == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), table));
}

std::string trimmed_name(std::string_view name) { return std::string(trim_unicode_white_space(name)); }

// A uniqueness failure is told apart by the word in the database's text, whatever the
// table or index it names.
PlainError tag_write_error(const AppError& error, std::string_view name) {
  std::string text = sql_error_text(error);
  if (text.find("UNIQUE") != std::string::npos) return PlainError{fmt::format("已存在同名标签「{}」", name)};
  return PlainError{std::move(text)};
}

constexpr std::string_view kNameRequired = "标签名称不能为空";

}  // namespace

std::string normalize_tag_category(std::string_view category) {
  const std::string_view text = trim_unicode_white_space(category);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // The call moves pos past what it read. A result of 0xFFFD can mean undecodable bytes or a
    // genuine U+FFFD in the text; the latter is recognised by its three bytes and takes the normal
    // path.
    const char32_t cp = next_utf8_char(text, pos);
    // Ill-formed bytes stay as they were; the CHECK rule refuses them.
    if (cp == 0xFFFD && !(pos - start == 3 && text.compare(start, 3, "\xEF\xBF\xBD") == 0)) {
      out.append(text, start, pos - start);
    } else {
      // Built by appending rather than in place, because a capital may need a different number of
      // bytes: U+0131 takes two and its capital "I" one.
      append_utf8_char(out, to_upper(cp));
    }
  }
  return out;
}

PlainResult<std::vector<Tag>> list_tags(const DbPool& pool, const std::optional<std::string>& category) {
  std::optional<std::string> filter;
  if (category) {
    std::string normalized = normalize_tag_category(*category);
    // An absent category, a blank one and "all" in any letter case leave the filter empty. It is
    // then bound as NULL, which switches the WHERE test off.
    if (!normalized.empty() && normalized != "ALL") filter = std::move(normalized);
  }
  auto tags = pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<Tag>> {
    // The LEFT JOIN keeps tags that no transaction uses. Counting tt.transaction_id instead of
    // rows gives those 0, since COUNT skips the NULL that the join supplies.
    auto stmt = prepare_bound(conn,
                              "SELECT t.id, t.name, t.category, t.color, t.icon, t.is_system, t.created_at, "
                              "COUNT(tt.transaction_id) AS usage_count "
                              "FROM tags t LEFT JOIN transaction_tags tt ON tt.tag_id = t.id "
                              "WHERE (?1 IS NULL OR t.category = ?1) GROUP BY t.id "
                              "ORDER BY t.category ASC, t.is_system DESC, usage_count DESC, t.id ASC",
                              filter);
    if (!stmt) return fail(std::move(stmt.error()));
    return read_rows<Tag>(*stmt);
  });
  if (!tags) return plain_sql_fail(tags.error());
  return std::move(*tags);
}

PlainResult<Tag> create_tag(const DbPool& pool, const Clock& clock, const CreateTagInput& input) {
  const std::string name = trimmed_name(input.name);
  if (name.empty()) return plain_fail(std::string(kNameRequired));
  const std::string category = normalize_tag_category(input.category);
  const std::string color = input.color.value_or(std::string(kDefaultTagColor));
  const std::string created_at = now_cst_text(clock);
  // RETURNING hands back the row exactly as stored, with the id the inserting
  // connection was given.
  auto tag = pool.with_connection([&](sqlite::Connection& conn) -> Result<Tag> {
    // is_system is a literal 0, so a tag made here is never a system one. The usage count is a
    // literal too, as a new tag has no links yet, and it gives the row the same columns as in
    // list_tags.
    auto stmt = prepare_bound(conn,
                              "INSERT INTO tags (name, category, color, icon, is_system, created_at) "
                              "VALUES (?, ?, ?, ?, 0, ?) "
                              "RETURNING id, name, category, color, icon, is_system, created_at, 0 AS usage_count",
                              name, category, color, input.icon, created_at);
    if (!stmt) return fail(std::move(stmt.error()));
    auto rows = read_rows<Tag>(*stmt);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->size() != 1) return fail(AppError::db("the inserted tag was not returned"));
    return std::move(rows->front());
  });
  if (!tag) return std::unexpected(tag_write_error(tag.error(), name));
  return std::move(*tag);
}

PlainStatus update_tag(const DbPool& pool, const UpdateTagInput& input) {
  const std::string name = trimmed_name(input.name);
  if (name.empty()) return plain_fail(std::string(kNameRequired));
  const std::string category = normalize_tag_category(input.category);
  auto changed = pool.with_connection([&](sqlite::Connection& conn) -> Result<std::int64_t> {
    if (auto done = run_bound(conn, "UPDATE tags SET name = ?, category = ?, color = ?, icon = ? WHERE id = ?", name,
                              category, input.color, input.icon, input.id);
        !done) {
      return fail(std::move(done.error()));
    }
    // Read inside the callback, while this connection is still held, so it belongs to the update
    // above. SQLite counts rows the WHERE matched even when no value differs: saving an unchanged
    // tag gives 1, and 0 means the id does not exist.
    return conn.changes();
  });
  if (!changed) return std::unexpected(tag_write_error(changed.error(), name));
  if (*changed == 0) return plain_fail("标签不存在");
  return {};
}

PlainStatus delete_tag(const DbPool& pool, std::int64_t tag_id) {
  auto is_system = pool.with_connection([&](sqlite::Connection& conn) -> Result<bool> {
    auto stmt = prepare_bound(conn, "SELECT is_system FROM tags WHERE id = ?", tag_id);
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    // No row, or a value that is not an integer, counts as not a system tag. Deleting an unknown
    // id therefore goes on, finds no tag to remove and still reports success, unlike update_tag.
    return *step == sqlite::Step::Row && stmt->column_type(0) == sqlite::ColumnType::Integer &&
           stmt->column_i64(0) != 0;
  });
  if (!is_system) return plain_sql_fail(is_system.error());
  if (*is_system) return plain_fail("系统预置标签不可删除");
  // Nothing in this program ever sets is_system, so the check cannot be overtaken
  // between here and the transaction.
  auto deleted = pool.transaction([&](sqlite::Connection& conn) -> Status {
    // Links go before the tag, so none is left pointing at a tag that is already gone.
    if (auto links = run_bound(conn, "DELETE FROM transaction_tags WHERE tag_id = ?", tag_id); !links) return links;
    return run_bound(conn, "DELETE FROM tags WHERE id = ?", tag_id);
  });
  if (!deleted) return plain_sql_fail(deleted.error());
  return {};
}

}  // namespace vorlane
