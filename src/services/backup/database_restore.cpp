#include "services/backup/database_restore.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "db/securities_db.hpp"
#include "db/sqlite_copy.hpp"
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

bool appended_column(std::string_view table, std::string_view column) {
  return std::any_of(std::begin(kSecuritiesAppendedColumns), std::end(kSecuritiesAppendedColumns),
                     [&](const AppendedColumn& a) { return a.table == table && a.column == column; });
}

// Whether a backup table's columns can fill the target's: the same set, or the target's
// less columns a migration appended later (they take their defaults).
bool columns_fit(std::string_view table, const std::vector<std::string>& target,
                 const std::vector<std::string>& backup) {
  const std::set<std::string> want(target.begin(), target.end());
  const std::set<std::string> have(backup.begin(), backup.end());
  if (have.size() != backup.size()) return false;
  for (const std::string& column : have) {
    if (!want.contains(column)) return false;
  }
  for (const std::string& column : want) {
    if (!have.contains(column) && !appended_column(table, column)) return false;
  }
  return true;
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
    if (!columns_fit(table, *target_columns, *source_columns)) {
      return fail(AppError::db(fmt::format("restore: the columns of table {} differ from the backup's", table)));
    }
    std::string list;
    for (const std::string& column : *source_columns) {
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

Status check_backup_fits(const DbPool& target, const fs::path& path) {
  const std::string shown = path_text(path);
  auto backup = sqlite::Connection::open(path, sqlite::OpenMode::ReadOnly);
  if (!backup) return fail(invalid(fmt::format("备份文件不是有效的数据库: {}", shown)));
  return target.with_connection([&](sqlite::Connection& live) -> Status {
    auto targets = text_column(live, fmt::format(kUserTables, "main"));
    if (!targets) return fail(targets.error());
    auto listed = text_column(*backup, fmt::format(kUserTables, "main"));
    if (!listed) return fail(invalid(fmt::format("备份文件不是有效的数据库: {}", shown)));
    const std::set<std::string> backup_tables(listed->begin(), listed->end());
    std::sort(targets->begin(), targets->end());
    for (const std::string& table : *targets) {
      if (!plain_name(table)) continue;
      if (!backup_tables.contains(table)) {
        return fail(invalid(fmt::format("备份文件缺少数据表 {}: {}", table, shown)));
      }
      auto want = columns_of(live, "main", table);
      if (!want) return fail(want.error());
      auto have = columns_of(*backup, "main", table);
      if (!have) return fail(invalid(fmt::format("备份文件不是有效的数据库: {}", shown)));
      if (!columns_fit(table, *want, *have)) {
        return fail(invalid(fmt::format("备份文件中数据表 {} 的列与当前数据库不一致: {}", table, shown)));
      }
    }
    return {};
  });
}

Status restore_database_from_file(const DbPool& pool, const fs::path& path) {
  if (auto s = check_backup_database(path); !s) return s;
  if (auto s = check_backup_fits(pool, path); !s) return s;
  return restore_checked_database(pool, path);
}

Status restore_database_pair(std::span<const RestoreHalf> halves, const fs::path& scratch_dir,
                             std::string_view tag) {
  if (halves.empty()) return fail(invalid(std::string(kNothingToRestoreMessage)));
  for (const RestoreHalf& h : halves) {
    if (auto s = check_backup_database(h.file); !s) return s;
    if (auto s = check_backup_fits(*h.pool, h.file); !s) return s;
  }
  // Every database but the last is copied aside before it is replaced, so that a later
  // half that still fails can have it put back.
  std::vector<fs::path> safety;
  auto drop_safety = [&] {
    for (const fs::path& p : safety) {
      std::error_code ec;
      fs::remove(p, ec);
    }
  };
  for (std::size_t i = 0; i < halves.size(); ++i) {
    if (i + 1 < halves.size()) {
      fs::path copy = scratch_dir / fmt::format("temp_restore_safety_{}_{}.db", tag, i);
      if (auto copied = copy_sqlite_database(halves[i].pool->path(), copy); !copied) {
        drop_safety();
        return fail(invalid(fmt::format("恢复前的安全副本写入失败: {}", copied.error())));
      }
      safety.push_back(std::move(copy));
    }
    if (auto s = restore_checked_database(*halves[i].pool, halves[i].file); !s) {
      // This half rolled back on its own; the ones before it go back to their copies.
      for (std::size_t j = 0; j < i; ++j) {
        if (auto back = restore_checked_database(*halves[j].pool, safety[j]); !back) {
          const std::string line = fmt::format("恢复失败后还原 {} 失败: {}\n", path_text(halves[j].pool->path()),
                                               format_app_error(back.error()));
          std::fwrite(line.data(), 1, line.size(), stderr);
        }
      }
      drop_safety();
      return s;
    }
  }
  drop_safety();
  return {};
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
