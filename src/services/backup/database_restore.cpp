#include "services/backup/database_restore.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "core/json_text.hpp"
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

// Calls `row` on every row of the query.
Status each_row(sqlite::Connection& c, const std::string& sql, const std::function<void(sqlite::Statement&)>& row) {
  auto stmt = c.prepare(sql);
  if (!stmt) return fail(stmt.error());
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (*step == sqlite::Step::Done) return {};
    row(*stmt);
  }
}

Result<std::vector<std::string>> text_column(sqlite::Connection& c, const std::string& sql, int column = 0) {
  std::vector<std::string> out;
  auto read = each_row(c, sql, [&](sqlite::Statement& stmt) {
    if (stmt.column_type(column) == sqlite::ColumnType::Text) out.emplace_back(stmt.column_text(column));
  });
  if (!read) return fail(read.error());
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
  // The kept close series come from the backup with its quotes, so their triggers are
  // set aside for the copy (in its transaction): a trigger on the quotes would also make
  // emptying them a delete row by row rather than SQLite's one-step truncation, seconds
  // for a large table.
  auto had_series_triggers = drop_quote_series_triggers(c);
  if (!had_series_triggers) return fail(had_series_triggers.error());
  // The same for the triggers that keep the accounts' books true to their ledgers: each
  // copied ledger row would run one. The books come from the backup with the ledger
  // they were made from.
  auto had_book_triggers = drop_ledger_book_triggers(c);
  if (!had_book_triggers) return fail(had_book_triggers.error());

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
  if (*had_book_triggers) {
    if (auto s = create_ledger_book_triggers(c); !s) return s;
  }
  if (*had_series_triggers) return create_quote_series_triggers(c);
  return {};
}

AppError page_copy_error(const PageCopyError& e) {
  const std::string cause = fmt::format("restore: page copy: {}", e.text);
  if ((e.code & 0xFF) == SQLITE_BUSY || (e.code & 0xFF) == SQLITE_LOCKED) return AppError::db_busy(cause);
  if ((e.code & 0xFF) == SQLITE_FULL) return AppError::disk_full(cause);
  return AppError::db(cause);
}

// Each row of the query as one text, its columns joined with a separator no name holds
// and NULL told apart from the empty text.
Result<std::vector<std::string>> joined_rows(sqlite::Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  auto read = each_row(c, sql, [&](sqlite::Statement& stmt) {
    std::string row;
    for (int i = 0; i < stmt.column_count(); ++i) {
      row += stmt.column_type(i) == sqlite::ColumnType::Null ? std::string_view("\x01N") : stmt.column_text(i);
      row += '\x1f';
    }
    out.push_back(std::move(row));
  });
  if (!read) return fail(read.error());
  return out;
}

// What must agree for the backup's pages to stand in for its rows: every schema object
// (tables, indexes, triggers, their SQL), the page size (a database in WAL mode keeps
// its own), and the header values a page copy carries over.
constexpr const char* kLayoutQueries[] = {
    "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name",
    "SELECT page_size, encoding, user_version, application_id, auto_vacuum FROM pragma_page_size, "
    "pragma_encoding, pragma_user_version, pragma_application_id, pragma_auto_vacuum",
};

// Whether copying the backup's pages over the target gives what the row copy gives: the
// same layout (above), every table of the target one the row copy replaces (a plain
// name, not SQLite's own), and of SQLite's tables only sqlite_sequence, whose counters
// are put back afterwards. A migrated target, a backup of another column order or an
// older schema, or a target with a table of its own goes through the row copy.
Result<bool> pages_fit(sqlite::Connection& live, sqlite::Connection& backup) {
  for (const char* query : kLayoutQueries) {
    auto want = joined_rows(live, query);
    if (!want) return fail(want.error());
    auto have = joined_rows(backup, query);
    if (!have) return fail(have.error());
    if (*want != *have) return false;
  }
  auto user_tables = text_column(live, fmt::format(kUserTables, "main"));
  if (!user_tables) return fail(user_tables.error());
  if (!std::all_of(user_tables->begin(), user_tables->end(), plain_name)) return false;
  auto own_tables = text_column(
      live, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name LIKE 'sqlite_%' AND name <> 'sqlite_sequence'");
  if (!own_tables) return fail(own_tables.error());
  return own_tables->empty();
}

struct Counter {
  std::string table;
  std::int64_t seq = 0;
};

Result<std::vector<Counter>> counters_of(sqlite::Connection& c) {
  std::vector<Counter> out;
  auto read = each_row(c, "SELECT name, seq FROM sqlite_sequence", [&](sqlite::Statement& stmt) {
    out.push_back(Counter{std::string(stmt.column_text(0)), stmt.column_i64(1)});
  });
  if (!read) return fail(read.error());
  return out;
}
// The AUTOINCREMENT counters as the row copy leaves them: the target's own, each raised
// to the highest id now in its table, and one for a table that had none and now holds
// rows. The ids given after a restore from an older backup thus stay above every id the
// target ever gave.
Status put_back_counters(sqlite::Connection& c, const std::vector<Counter>& before) {
  auto copied = counters_of(c);
  if (!copied) return fail(copied.error());
  std::set<std::string> tables;
  for (const auto& list : {before, *copied}) {
    for (const Counter& k : list) tables.insert(k.table);
  }
  auto existing = text_column(c, fmt::format(kUserTables, "main"));
  if (!existing) return fail(existing.error());
  const std::set<std::string> present(existing->begin(), existing->end());

  // One statement with the table's name as ?1 (and a number as ?2).
  auto run = [&c](const std::string& sql, std::string_view table, std::optional<std::int64_t> number = {}) -> Status {
    auto stmt = c.prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto s = stmt->bind_text(1, table); !s) return s;
    if (number) {
      if (auto s = stmt->bind_i64(2, *number); !s) return s;
    }
    return stmt->run();
  };
  Status outcome = c.exec("BEGIN IMMEDIATE");
  if (!outcome) return outcome;
  outcome = c.exec("DELETE FROM sqlite_sequence");
  for (const Counter& k : before) {
    if (!outcome) break;
    outcome = run("INSERT INTO sqlite_sequence(name, seq) VALUES (?1, ?2)", k.table, k.seq);
  }
  for (const std::string& table : tables) {
    if (!outcome) break;
    if (!present.contains(table) || !plain_name(table)) continue;
    const std::string name = sql_identifier(table);
    outcome = run(fmt::format("UPDATE sqlite_sequence SET seq = max(seq, (SELECT max(rowid) FROM {0})) "
                              "WHERE name = ?1 AND EXISTS (SELECT 1 FROM {0})",
                              name),
                  table);
    if (!outcome) break;
    outcome = run(fmt::format("INSERT INTO sqlite_sequence(name, seq) SELECT ?1, max(rowid) FROM {0} "
                              "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?1) HAVING count(*) > 0",
                              name),
                  table);
  }
  if (outcome) outcome = c.exec("COMMIT");
  if (!outcome) (void)c.exec("ROLLBACK");
  return outcome;
}

// The backup's pages over the target's, then the counters put back. Rows, indexes and
// the schema cookie change in one write transaction, so the other pooled connections
// either still read the former state or, from their next statement, the new one.
Status copy_pages(sqlite::Connection& c, sqlite::Connection& backup) {
  auto sequence = text_column(c, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_sequence'");
  if (!sequence) return fail(sequence.error());
  std::vector<Counter> before;
  if (!sequence->empty()) {
    auto read = counters_of(c);
    if (!read) return fail(read.error());
    before = std::move(*read);
  }
  // One attempt: the pooled connection's busy handler already waits for another writer
  // as long as any statement of the pool would (the row copy's BEGIN IMMEDIATE waits as
  // much), and the backup file has no writer.
  if (auto copied = copy_sqlite_pages(backup.handle(), c.handle(), 1); !copied) {
    return fail(page_copy_error(copied.error()));
  }
  if (sequence->empty()) return {};
  return put_back_counters(c, before);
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

namespace {

fs::path pending_restore_file(const fs::path& dir) { return dir / kRestorePendingFileName; }

// One half as the marker names it: file names inside the user folder, so that the
// record still holds when the folder is reached by another path.
struct PendingHalf {
  std::string database;  // "securities.db" or "finance.db"
  std::string source;    // the pinned backup file
  std::optional<std::string> safety;
};

std::string pending_text(const std::vector<PendingHalf>& halves) {
  Json list = Json::array();
  for (const PendingHalf& h : halves) {
    list.push_back(Json{{"database", h.database}, {"source", h.source},
                        {"safety", h.safety ? Json(*h.safety) : Json(nullptr)}});
  }
  return Json{{"halves", std::move(list)}}.dump(2) + "\n";
}

// A name the marker may hold: a plain file name of this folder, never a path.
bool marker_name_ok(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<std::vector<PendingHalf>> read_pending(const fs::path& file) {
  auto text = read_text_file(file);
  if (!text) return fail(invalid(fmt::format("读取未完成的恢复记录失败: {}: {}", path_text(file), text.error())));
  auto bad = [&] { return fail(invalid(fmt::format("未完成的恢复记录格式非法: {}", path_text(file)))); };
  auto doc = JsonDocument::parse(*text);
  if (!doc || !doc->root().is_object() || !doc->root().contains("halves") || !doc->root()["halves"].is_array()) {
    return bad();
  }
  std::vector<PendingHalf> out;
  for (const Json& h : doc->root()["halves"]) {
    if (!h.is_object() || !h.contains("database") || !h["database"].is_string() || !h.contains("source") ||
        !h["source"].is_string()) {
      return bad();
    }
    PendingHalf half{h["database"].get<std::string>(), h["source"].get<std::string>(), std::nullopt};
    if (h.contains("safety") && h["safety"].is_string()) half.safety = h["safety"].get<std::string>();
    if (!marker_name_ok(half.database) || !marker_name_ok(half.source) || (half.safety && !marker_name_ok(*half.safety))) {
      return bad();
    }
    out.push_back(std::move(half));
  }
  if (out.empty()) return bad();
  return out;
}

void remove_file_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The marker goes first, and for good (the folder synced), then the private files it
// named: a process ending in between leaves only files the start-up clean-up removes.
void finish_pending(const fs::path& dir, const std::vector<PendingHalf>& halves) {
  remove_file_quietly(pending_restore_file(dir));
  (void)sync_directory(dir);
  for (const PendingHalf& h : halves) {
    remove_file_quietly(dir / h.source);
    if (h.safety) remove_file_quietly(dir / *h.safety);
  }
}

// A second name for the backup file in the user folder, so that nothing (a pruning, a
// clean-up of the downloaded files) can take it away before the restore has ended; a
// copy where the folder cannot hold a link to it.
std::expected<void, FileWriteError> pin_source(const fs::path& source, const fs::path& pin) {
  if (::link(source.c_str(), pin.c_str()) == 0) return {};
  return copy_sqlite_database(source, pin, CopyDurability::Synced);
}

void log_restore_line(const std::string& line) {
  const std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace

Status restore_database_pair(std::span<const RestoreHalf> halves, const fs::path& scratch_dir,
                             std::string_view tag, const std::function<void(std::size_t)>& after_half) {
  if (halves.empty()) return fail(invalid(std::string(kNothingToRestoreMessage)));
  for (const RestoreHalf& h : halves) {
    if (!h.checked_on_its_own) {
      if (auto s = check_backup_database(h.file); !s) return s;
    }
    if (auto s = check_backup_fits(*h.pool, h.file); !s) return s;
  }
  // Every database but the last is copied aside before it is replaced, so that a later
  // half that still fails can have it put back; the last needs no copy, its own
  // transaction is its way back. The largest live database goes last, so that a restore
  // copies aside only the small ones.
  std::vector<const RestoreHalf*> order;
  for (const RestoreHalf& h : halves) order.push_back(&h);
  auto live_size = [](const RestoreHalf* h) {
    std::error_code ec;
    const auto n = fs::file_size(h->pool->path(), ec);
    return ec ? std::uintmax_t{0} : n;
  };
  const auto largest = std::max_element(order.begin(), order.end(),
                                        [&](const RestoreHalf* a, const RestoreHalf* b) { return live_size(a) < live_size(b); });
  std::rotate(largest, largest + 1, order.end());

  // A process that ends between the first change and the last must not leave one
  // database restored and the other not: before anything changes, the marker names the
  // pair with a pinned copy of each backup file and the safety copies, all synced, and
  // the next opening of the folder (finish_interrupted_restore) restores the pair again
  // or puts it back. The marker and the private files live in the databases' folder.
  const fs::path& dir = scratch_dir;
  std::vector<PendingHalf> pending;
  auto drop_private = [&] {
    for (const PendingHalf& h : pending) {
      remove_file_quietly(dir / h.source);
      if (h.safety) remove_file_quietly(dir / *h.safety);
    }
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    const RestoreHalf& half = *order[i];
    PendingHalf entry{half.pool->path().filename().native(),
                      fmt::format("temp_restore_src_{}_{}_{}.db", tag, ::getpid(), i), std::nullopt};
    pending.push_back(entry);
    if (auto pinned = pin_source(half.file, dir / entry.source); !pinned) {
      drop_private();
      return fail(file_write_failure(pinned.error(), fmt::format("恢复前的安全副本写入失败: {}", pinned.error())));
    }
    if (i + 1 < order.size()) {
      const std::string copy = fmt::format("temp_restore_safety_{}_{}_{}.db", tag, ::getpid(), i);
      pending.back().safety = copy;
      if (auto copied = copy_sqlite_database(half.pool->path(), dir / copy, CopyDurability::Synced); !copied) {
        drop_private();
        return fail(file_write_failure(copied.error(), fmt::format("恢复前的安全副本写入失败: {}", copied.error())));
      }
    }
  }
  if (auto written = write_text_file_replacing(pending_restore_file(dir), pending_text(pending)); !written) {
    drop_private();
    return fail(file_write_failure(written.error(), fmt::format("恢复前的安全副本写入失败: {}", written.error())));
  }

  for (std::size_t i = 0; i < order.size(); ++i) {
    if (auto s = restore_checked_database(*order[i]->pool, dir / pending[i].source); !s) {
      // This half rolled back on its own; the ones before it go back to their copies.
      bool all_back = true;
      for (std::size_t j = 0; j < i; ++j) {
        if (auto back = restore_checked_database(*order[j]->pool, dir / *pending[j].safety); !back) {
          all_back = false;
          log_restore_line(fmt::format("恢复失败后还原 {} 失败: {}", path_text(order[j]->pool->path()),
                                       format_app_error(back.error())));
        }
      }
      // A pair not wholly put back keeps its marker: the next opening finishes it.
      if (all_back) finish_pending(dir, pending);
      return s;
    }
    if (after_half) after_half(i);
  }
  finish_pending(dir, pending);
  return {};
}

Status finish_interrupted_restore(const fs::path& dir, const DbPool& securities, const DbPool& finance) {
  const fs::path marker = pending_restore_file(dir);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(marker, ec))) return {};
  auto halves = read_pending(marker);
  if (!halves) return fail(halves.error());
  std::vector<const DbPool*> pools;
  for (const PendingHalf& h : *halves) {
    if (h.database == securities.path().filename().native()) {
      pools.push_back(&securities);
    } else if (h.database == finance.path().filename().native()) {
      pools.push_back(&finance);
    } else {
      return fail(invalid(fmt::format("未完成的恢复记录格式非法: {}", path_text(marker))));
    }
  }

  // Forward when every pinned backup file still passes the checks: restoring a half
  // that was restored already changes nothing.
  bool usable = true;
  for (std::size_t i = 0; i < halves->size() && usable; ++i) {
    const fs::path source = dir / (*halves)[i].source;
    usable = check_backup_database(source) && check_backup_fits(*pools[i], source);
  }
  Status outcome;
  if (usable) {
    for (std::size_t i = 0; i < halves->size() && outcome; ++i) {
      outcome = restore_checked_database(*pools[i], dir / (*halves)[i].source);
    }
    if (outcome) {
      finish_pending(dir, *halves);
      remove_restore_leftovers(dir);
      log_restore_line(fmt::format("[finish_interrupted_restore] 已完成中断的恢复: {}", path_text(dir)));
      return {};
    }
  }
  // Otherwise back to the state before the restore: every half with a safety copy goes
  // back to it; the last half had none, as its own transaction had not committed while
  // an earlier half could still fail.
  outcome = {};
  for (std::size_t i = 0; i < halves->size() && outcome; ++i) {
    if (!(*halves)[i].safety) continue;
    const fs::path safety = dir / *(*halves)[i].safety;
    outcome = check_backup_database(safety);
    if (outcome) outcome = restore_checked_database(*pools[i], safety);
  }
  if (!outcome) return outcome;
  finish_pending(dir, *halves);
  remove_restore_leftovers(dir);
  log_restore_line(fmt::format("[finish_interrupted_restore] 已撤销中断的恢复: {}", path_text(dir)));
  return {};
}

Result<std::map<std::string, fs::path>> pinned_restore_sources(const fs::path& dir) {
  const fs::path marker = pending_restore_file(dir);
  std::error_code ec;
  std::map<std::string, fs::path> out;
  if (!fs::exists(fs::symlink_status(marker, ec))) return out;
  auto halves = read_pending(marker);
  if (!halves) return fail(halves.error());
  for (const PendingHalf& h : *halves) {
    const fs::path source = dir / h.source;
    if (auto s = check_backup_database(source); !s) return fail(std::move(s.error()));
    if (!out.emplace(h.database, source).second) {
      return fail(invalid(fmt::format("未完成的恢复记录格式非法: {}", path_text(marker))));
    }
  }
  return out;
}

namespace {

// The writer's process id in "temp_restore_{src,safety}_{tag}_{pid}_{n}.db"; none for the
// downloaded images ("temp_restore_sec_{µs}.db", "temp_restore_fin_{µs}.db") and for the
// safety copies of older versions, which carry none.
std::optional<pid_t> restore_temp_writer(std::string_view name) {
  for (std::string_view head : {"temp_restore_src_", "temp_restore_safety_"}) {
    if (!name.starts_with(head)) continue;
    std::string_view rest = name.substr(head.size());
    const auto last = rest.rfind('_');
    if (last == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, last);
    const auto before = rest.rfind('_');
    if (before == std::string_view::npos) return std::nullopt;
    const std::string_view digits = rest.substr(before + 1);
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
  }
  return std::nullopt;
}

bool restore_temp_name(std::string_view name) {
  for (std::string_view side : {"-journal", "-wal", "-shm"}) {
    if (name.ends_with(side)) {
      name.remove_suffix(side.size());
      break;
    }
  }
  if (!name.ends_with(".db")) return false;
  // An upload's snapshot, "{stem}.tmp_snap_{µs}.db".
  if (name.find(".tmp_snap_") != std::string_view::npos) return true;
  for (std::string_view head : {"temp_restore_src_", "temp_restore_safety_", "temp_restore_sec_", "temp_restore_fin_"}) {
    if (name.starts_with(head)) return true;
  }
  return false;
}

}  // namespace

std::size_t remove_restore_leftovers(const fs::path& dir) {
  std::error_code ec;
  // An interrupted pair restore still needs its files: its opening removes them.
  if (fs::exists(fs::symlink_status(pending_restore_file(dir), ec))) return 0;
  std::size_t removed = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!restore_temp_name(name)) continue;
    if (const auto writer = restore_temp_writer(name)) {
      // A restore of a process that still runs (a second runner on the same data).
      if (*writer == ::getpid() || ::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    }
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::regular && ::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

Status restore_checked_database(const DbPool& pool, const fs::path& path) {
  if (!utf8::is_valid(path.native())) return fail(invalid("备份路径包含非法字符"));
  auto lease = pool.acquire();
  if (!lease) return fail(lease.error());
  sqlite::Connection& c = **lease;
  // The restored state is on disk when the commit returns, not at the next checkpoint:
  // a pair restore removes its marker after the commit, and a power loss between the two
  // must not undo the one and keep the other.
  if (auto s = c.exec("PRAGMA synchronous = FULL"); !s) return s;
  struct NormalAgain {
    sqlite::Connection& c;
    ~NormalAgain() { (void)c.exec("PRAGMA synchronous = NORMAL"); }
  } normal_again{c};

  // A backup of the target's own layout is copied page by page: a page copy costs what
  // reading the file costs, where inserting the rows of a large table keeps every index
  // of it up to date row by row.
  {
    auto backup = sqlite::Connection::open(path, sqlite::OpenMode::ReadOnly);
    if (!backup) return fail(AppError::db(fmt::format("restore: {}", backup.error().debug_text())));
    auto fits = pages_fit(c, *backup);
    if (!fits) return fail(fits.error());
    if (*fits) return copy_pages(c, *backup);
  }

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
