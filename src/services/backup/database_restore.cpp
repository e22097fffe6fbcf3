#include "services/backup/database_restore.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "services/backup/backup_files.hpp"
#include "services/system/data_dir.hpp"

namespace vorlane {

namespace fs = std::filesystem;

namespace {

AppError invalid(std::string text) { return AppError::invalid_argument(std::move(text)); }

constexpr const char* kUserTables =
    "SELECT name FROM {}.sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'";

bool plain_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string sql_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// A read-only URI for the file, so that ATTACH can never create it. Without URI support
// in this SQLite the plain path is used; the file was checked a moment before.
std::string attach_name(const fs::path& path) {
  if (!sqlite3_compileoption_used("USE_URI")) return path.native();
  std::string uri = "file:";
  const std::string full = fs::absolute(path).native();
  for (unsigned char c : full) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    uri += keep ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  }
  return uri + "?mode=ro";
}

Result<std::vector<std::string>> text_column(sqlite::Connection& c, const std::string& sql, int column = 0) {
  auto stmt = c.prepare(sql);
  if (!stmt) return fail(stmt.error());
  std::vector<std::string> out;
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (*step == sqlite::Step::Done) break;
    if (stmt->column_type(column) != sqlite::ColumnType::Text) continue;
    out.emplace_back(stmt->column_text(column));
  }
  return out;
}

Result<std::vector<std::string>> columns_of(sqlite::Connection& c, std::string_view schema, std::string_view table) {
  return text_column(c, fmt::format("PRAGMA {}.table_info({})", schema, sql_identifier(table)), 1);
}

Status copy_tables(sqlite::Connection& c) {
  auto source_list = text_column(c, fmt::format(kUserTables, "source"));
  if (!source_list) return fail(source_list.error());
  const std::set<std::string> source_tables(source_list->begin(), source_list->end());
  auto targets = text_column(c, fmt::format(kUserTables, "main"));
  if (!targets) return fail(targets.error());
  std::sort(targets->begin(), targets->end());

  for (const std::string& table : *targets) {
    if (!plain_name(table)) continue;
    const std::string name = sql_identifier(table);
    if (auto s = c.exec("DELETE FROM " + name); !s) return s;
    if (!source_tables.contains(table)) continue;
    auto target_columns = columns_of(c, "main", table);
    if (!target_columns) return fail(target_columns.error());
    auto source_columns = columns_of(c, "source", table);
    if (!source_columns) return fail(source_columns.error());
    if (std::set<std::string>(target_columns->begin(), target_columns->end()) !=
        std::set<std::string>(source_columns->begin(), source_columns->end())) {
      return fail(AppError::db(fmt::format("restore: the columns of table {} differ from the backup's", table)));
    }
    std::string list;
    for (const std::string& column : *target_columns) {
      if (!list.empty()) list += ", ";
      list += sql_identifier(column);
    }
    if (auto s = c.exec(fmt::format("INSERT INTO {0}({1}) SELECT {1} FROM source.{0}", name, list)); !s) return s;
  }
  return {};
}

}  // namespace

Status check_backup_database(const fs::path& path) {
  if (!utf8::is_valid(path.native())) return fail(invalid("备份路径包含非法字符"));
  const std::string shown = path_text(path);
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) return fail(invalid(fmt::format("备份文件不存在: {}", shown)));
  auto conn = sqlite::Connection::open(path, sqlite::OpenMode::ReadOnly);
  if (!conn) return fail(invalid(fmt::format("备份文件不是有效的数据库: {}", shown)));
  auto check = text_column(*conn, "PRAGMA quick_check");
  if (!check || check->size() != 1 || (*check)[0] != "ok") {
    return fail(invalid(fmt::format("备份文件不是有效的数据库: {}", shown)));
  }
  auto tables = text_column(*conn, fmt::format(kUserTables, "main"));
  if (!tables) return fail(invalid(fmt::format("备份文件不是有效的数据库: {}", shown)));
  if (tables->empty()) return fail(invalid(fmt::format("备份文件中没有数据表: {}", shown)));
  return {};
}

Status restore_database_from_file(const DbPool& pool, const fs::path& path) {
  if (auto s = check_backup_database(path); !s) return s;
  return restore_checked_database(pool, path);
}

Status restore_checked_database(const DbPool& pool, const fs::path& path) {
  if (!utf8::is_valid(path.native())) return fail(invalid("备份路径包含非法字符"));
  auto lease = pool.acquire();
  if (!lease) return fail(lease.error());
  sqlite::Connection& c = **lease;

  if (auto s = c.exec("PRAGMA foreign_keys = OFF"); !s) {
    (void)c.exec("PRAGMA foreign_keys = ON");
    return s;
  }
  auto restore_keys = [&c] { (void)c.exec("PRAGMA foreign_keys = ON"); };

  auto attach = c.prepare("ATTACH DATABASE ? AS source");
  if (!attach) {
    restore_keys();
    return fail(attach.error());
  }
  if (auto s = attach->bind_text(1, attach_name(path)); !s) {
    restore_keys();
    return s;
  }
  if (auto s = attach->run(); !s) {
    restore_keys();
    return s;
  }
  attach = sqlite::Statement();

  Status outcome = c.exec("BEGIN IMMEDIATE");
  if (outcome) {
    outcome = copy_tables(c);
    if (outcome) outcome = c.exec("COMMIT");
    if (!outcome) (void)c.exec("ROLLBACK");
  }
  Status detached = c.exec("DETACH DATABASE source");
  Status keys_on = c.exec("PRAGMA foreign_keys = ON");
  if (!outcome) return outcome;
  if (!detached) return detached;
  return keys_on;
}

}  // namespace vorlane
