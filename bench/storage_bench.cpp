// Opening a user's databases: a brand-new user (schema, the whole securities list with
// pinyin, tags, categories) and an existing one (schema check and migrations only).
//
// The brand-new user runs beside a baseline of plain sqlite3 calls doing the same work:
// the same two files with the same pragmas, the same DDL (read back from a user made
// once by the program), the same rows, each INSERT prepared once, one transaction a table.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ledger_bench_support.hpp"
#include "core/clock.hpp"
#include "state/app_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorlane;

void BM_OpenBrandNewUser(benchmark::State& state) {
  bench::BenchEnvironment env;
  const SecuritiesSeedSource seed = builtin_securities_seed();
  int n = 0;
  for (auto _ : state) {
    // The number in the name rises with each pass, so the files are created anew; reusing a name
    // would time the existing-user path. The result is destroyed inside the pass, and that is
    // timed too.
    auto dbs = init_databases(xdg_known_folders(), system_clock_instance(), "new-user-" + std::to_string(n++), seed);
    if (!dbs) state.SkipWithError(dbs.error().debug_text().c_str());
    benchmark::DoNotOptimize(dbs);
  }
}
BENCHMARK(BM_OpenBrandNewUser)->Unit(benchmark::kMillisecond);

// What one database file of a new user holds, taken from one the program made: its DDL in
// creation order, and the rows of each table the seed fills other than the securities
// list (which the baseline takes from the same built-in table as the program).
struct FileContent {
  struct Table {
    std::string insert;
    std::vector<std::vector<sqlite3_value*>> rows;
  };
  std::vector<std::string> ddl;
  std::vector<Table> tables;

  FileContent() = default;
  // The rows hold raw owning pointers, so a copy would free each value a second time; a move
  // leaves the source's vectors empty and its destructor with nothing to free.
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;
  FileContent(FileContent&&) = default;
  ~FileContent() {
    for (auto& t : tables)
      for (auto& row : t.rows)
        for (auto* v : row) sqlite3_value_free(v);
  }
};

// Collects the first column of each row. That column must not be NULL, since a string is built
// straight from the pointer SQLite returns.
std::vector<std::string> column_texts(sqlite3* db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  return out;
}

FileContent read_content(const fs::path& file) {
  FileContent content;
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // Indexes SQLite makes for PRIMARY KEY or UNIQUE have no sql text, and names starting with
  // sqlite_ are reserved, so neither could be run again. The rowid order puts a table ahead of the
  // indexes built on it.
  content.ddl = column_texts(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
                                 "ORDER BY rowid");
  for (const auto& table : column_texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                            "'sqlite_%' AND name <> 'securities' ORDER BY rowid")) {
    FileContent::Table t;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\" ORDER BY rowid").c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<sqlite3_value*> row;
      // The column's value lasts only until the next step, so the row keeps a duplicate, which
      // FileContent frees.
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) row.push_back(sqlite3_value_dup(sqlite3_column_value(stmt, i)));
      t.rows.push_back(std::move(row));
    }
    // A table without rows gets no insert, though its DDL is still kept. Column names can be read
    // after the last step, until the statement is finalized.
    if (!t.rows.empty()) {
      std::string columns, marks;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        columns += (i ? ", " : "");
        columns += sqlite3_column_name(stmt, i);
        marks += (i ? ", ?" : "?");
      }
      t.insert = "INSERT INTO \"" + table + "\" (" + columns + ") VALUES (" + marks + ")";
      content.tables.push_back(std::move(t));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return content;
}

// Accepts the success codes of exec, prepare and step alike, so one check serves them all; any
// other code skips the benchmark.
bool ok(benchmark::State& state, sqlite3* db, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  state.SkipWithError(sqlite3_errmsg(db));
  return false;
}

// Binds without copying, so the text has to stay alive until the step is done; an absent text
// becomes NULL.
bool bind_text(sqlite3_stmt* stmt, int index, std::optional<std::string_view> text) {
  const int rc = text ? sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC)
                      : sqlite3_bind_null(stmt, index);
  return rc == SQLITE_OK;
}

// One file: open, pragmas, DDL, then the rows; closed at the end as the program's pools are.
void create_file(benchmark::State& state, const fs::path& file, const FileContent& content,
                 std::span<const SeedSecurityRow> securities, const std::string& stamp) {
  sqlite3* db = nullptr;
  if (!ok(state, db, sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr))) return;
  sqlite3_busy_timeout(db, 5000);
  bool good = ok(state, db,
                 sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;",
                              nullptr, nullptr, nullptr));
  for (const auto& ddl : content.ddl) {
    if (good) good = ok(state, db, sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr));
  }
  if (good && !securities.empty()) {
    good = ok(state, db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    sqlite3_stmt* stmt = nullptr;
    if (good) {
      good = ok(state, db,
                sqlite3_prepare_v2(db,
                                   "INSERT INTO securities (code, api_code, name, pinyin_abbr, pinyin_full, market, "
                                   "sec_type, industry, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                   -1, &stmt, nullptr));
    }
    for (const auto& r : securities) {
      if (!good) break;
      // A statement that has been stepped must be reset before new values can be bound; on the
      // first row this does nothing.
      sqlite3_reset(stmt);
      good = bind_text(stmt, 1, r.code) && bind_text(stmt, 2, r.api_code) && bind_text(stmt, 3, r.name) &&
             bind_text(stmt, 4, r.pinyin_abbr) && bind_text(stmt, 5, r.pinyin_full) && bind_text(stmt, 6, r.market) &&
             bind_text(stmt, 7, r.sec_type) && bind_text(stmt, 8, r.industry) && bind_text(stmt, 9, stamp);
      if (good) good = ok(state, db, sqlite3_step(stmt));
    }
    sqlite3_finalize(stmt);
    // Commits only if each row went in; otherwise the close below rolls the open transaction back.
    if (good) good = ok(state, db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  }
  // Foreign keys are on, so a row's parent has to be in place first: securities is filled above,
  // and the other tables follow in creation order.
  for (const auto& table : content.tables) {
    if (!good) break;
    good = ok(state, db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    sqlite3_stmt* stmt = nullptr;
    if (good) good = ok(state, db, sqlite3_prepare_v2(db, table.insert.c_str(), -1, &stmt, nullptr));
    for (const auto& row : table.rows) {
      if (!good) break;
      sqlite3_reset(stmt);
      // Row positions count from 0 and parameters from 1. Binding copies the value, so the same
      // rows serve each new file.
      for (std::size_t i = 0; i < row.size(); ++i) sqlite3_bind_value(stmt, static_cast<int>(i + 1), row[i]);
      good = ok(state, db, sqlite3_step(stmt));
    }
    sqlite3_finalize(stmt);
    if (good) good = ok(state, db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  }
  sqlite3_close(db);
}

void BM_OpenBrandNewUserRawSqlite(benchmark::State& state) {
  bench::BenchEnvironment env;
  auto reference = init_databases(xdg_known_folders(), system_clock_instance(), "reference", builtin_securities_seed());
  if (!reference) {
    state.SkipWithError(reference.error().debug_text().c_str());
    return;
  }
  const fs::path reference_securities = reference->securities.path();
  const fs::path reference_finance = reference->finance.path();
  // Closing the last connection to a WAL database moves the log into the file, so the pools are
  // closed before read_content opens the files on its own.
  reference->securities.close();
  reference->finance.close();
  const FileContent securities = read_content(reference_securities);
  const FileContent finance = read_content(reference_finance);
  // Goes up from the file to the reference user's folder, then to the one above, where the raw
  // users are made beside it.
  const fs::path users = reference_securities.parent_path().parent_path();
  const std::string stamp = now_cst_text(system_clock_instance());
  int n = 0;
  for (auto _ : state) {
    // A new folder for each pass, as the CREATE statements would fail on a file that already has
    // the tables.
    const fs::path dir = users / ("raw-user-" + std::to_string(n++));
    fs::create_directories(dir);
    create_file(state, dir / "securities.db", securities, builtin_security_rows(), stamp);
    // The empty list makes create_file pass over the securities insert and go from the DDL to the
    // copied rows.
    create_file(state, dir / "finance.db", finance, {}, stamp);
  }
}
BENCHMARK(BM_OpenBrandNewUserRawSqlite)->Unit(benchmark::kMillisecond);

void BM_ReopenExistingUser(benchmark::State& state) {
  bench::BenchEnvironment env;
  const SecuritiesSeedSource seed = builtin_securities_seed();
  // The variable first lives only for this if statement, so the result that created the user is
  // destroyed before the first timed pass.
  if (auto first = init_databases(xdg_known_folders(), system_clock_instance(), "existing", seed); !first) {
    state.SkipWithError(first.error().debug_text().c_str());
    return;
  }
  for (auto _ : state) {
    auto dbs = init_databases(xdg_known_folders(), system_clock_instance(), "existing", seed);
    if (!dbs) state.SkipWithError(dbs.error().debug_text().c_str());
    benchmark::DoNotOptimize(dbs);
  }
}
BENCHMARK(BM_ReopenExistingUser)->Unit(benchmark::kMillisecond);

}  // namespace
