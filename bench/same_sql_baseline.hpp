// What the ledger's baselines share: the statements a run of the program issued to one
// database file, each with the values bound to it, recorded once; and a plain replay of
// them on a bare SQLite connection, every distinct text prepared once, with the pragmas
// the program's pools set. The difference between the two is what the program adds to
// SQLite's own cost for the same work.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "db/pool.hpp"

namespace vorlane::bench {

inline double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct RecordedStatement {
  // A blob's bytes, apart from a text's.
  struct Blob {
    std::string bytes;
  };
  using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;
  std::string sql;
  std::vector<Value> values;
};

// Records every statement started on a connection to a file named `file_name`, from the
// first start() to the next stop(), for connections opened while the recorder lives.
// One recorder at a time; SQLite's trace reports a statement each time it starts
// stepping, with its parameters as literals in the expanded text, which are read back
// here.
class StatementRecorder {
 public:
  explicit StatementRecorder(std::string file_name) : file_name_(std::move(file_name)) {
    current() = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
  }
  ~StatementRecorder() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
    current() = nullptr;
  }
  StatementRecorder(const StatementRecorder&) = delete;
  StatementRecorder& operator=(const StatementRecorder&) = delete;

  void start() { on_ = true; }
  void stop() { on_ = false; }
  const std::vector<RecordedStatement>& statements() const { return statements_; }
  // The statements recorded so far, handed over; recording goes on into an empty list.
  std::vector<RecordedStatement> take_statements() { return std::exchange(statements_, {}); }
  // Statements seen on connections to other files while recording.
  std::size_t elsewhere() const { return elsewhere_; }
  const std::string& error() const { return error_; }

 private:
  static StatementRecorder*& current() {
    static StatementRecorder* recorder = nullptr;
    return recorder;
  }
  static int install(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &traced, nullptr);
    return SQLITE_OK;
  }
  static int traced(unsigned, void*, void* p, void* x) {
    StatementRecorder* self = current();
    if (self == nullptr || !self->on_) return 0;
    // A trigger's program is reported with a comment naming it; it runs by itself.
    if (std::string_view(static_cast<const char*>(x)).starts_with("--")) return 0;
    auto* stmt = static_cast<sqlite3_stmt*>(p);
    const char* file = sqlite3_db_filename(sqlite3_db_handle(stmt), "main");
    if (file == nullptr || !std::string_view(file).ends_with(self->file_name_)) {
      ++self->elsewhere_;
      return 0;
    }
    self->record(stmt);
    return 0;
  }

  void record(sqlite3_stmt* stmt) {
    RecordedStatement r;
    r.sql = sqlite3_sql(stmt);
    if (sqlite3_bind_parameter_count(stmt) > 0) {
      char* expanded = sqlite3_expanded_sql(stmt);
      if (expanded == nullptr) {
        error_ = "no expanded text for " + r.sql;
      } else {
        read_values(r, expanded);
        sqlite3_free(expanded);
      }
    }
    statements_.push_back(std::move(r));
  }

  // Walks the statement text and its expanded form side by side: they differ only where
  // a parameter stands outside a quoted part, and there the expanded text holds its
  // value as NULL, an integer, a real, a quoted text or a blob in hex (x'01ab').
  void read_values(RecordedStatement& r, std::string_view expanded) {
    const std::string_view sql = r.sql;
    std::size_t i = 0, j = 0;
    char quote = 0;
    while (i < sql.size()) {
      const char c = sql[i];
      if (quote == 0 && c == '?') {
        ++i;
        while (i < sql.size() && sql[i] >= '0' && sql[i] <= '9') ++i;
        if (!read_value(r, expanded, j)) {
          error_ = "unreadable value in " + std::string(expanded);
          return;
        }
        continue;
      }
      if (quote != 0 && c == quote) {
        quote = 0;
      } else if (quote == 0 && (c == '\'' || c == '"')) {
        quote = c;
      }
      if (j >= expanded.size() || expanded[j] != c) {
        error_ = "expanded text differs from " + r.sql;
        return;
      }
      ++i;
      ++j;
    }
  }

  static bool read_value(RecordedStatement& r, std::string_view e, std::size_t& j) {
    if (e.substr(j).starts_with("NULL")) {
      j += 4;
      r.values.emplace_back(nullptr);
      return true;
    }
    if (e.substr(j).starts_with("x'")) return read_blob(r, e, j);
    if (j < e.size() && e[j] == '\'') {
      std::string text;
      for (++j; j < e.size(); ++j) {
        if (e[j] == '\'') {
          if (j + 1 < e.size() && e[j + 1] == '\'') {
            text += '\'';
            ++j;
            continue;
          }
          ++j;
          r.values.emplace_back(std::move(text));
          return true;
        }
        text += e[j];
      }
      return false;
    }
    const std::size_t start = j;
    bool real = false;
    while (j < e.size() && std::strchr("+-0123456789.eE", e[j]) != nullptr && e[j] != '\0') {
      real = real || e[j] == '.' || e[j] == 'e' || e[j] == 'E';
      ++j;
    }
    if (j == start) return false;
    const std::string number(e.substr(start, j - start));
    if (real) {
      r.values.emplace_back(std::stod(number));
    } else {
      r.values.emplace_back(static_cast<std::int64_t>(std::stoll(number)));
    }
    return true;
  }

  static bool read_blob(RecordedStatement& r, std::string_view e, std::size_t& j) {
    const auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    RecordedStatement::Blob blob;
    for (j += 2; j + 1 < e.size() && e[j] != '\''; j += 2) {
      const int hi = nibble(e[j]), lo = nibble(e[j + 1]);
      if (hi < 0 || lo < 0) return false;
      blob.bytes += static_cast<char>(hi * 16 + lo);
    }
    if (j >= e.size() || e[j] != '\'') return false;
    ++j;
    r.values.emplace_back(std::move(blob));
    return true;
  }

  std::string file_name_;
  bool on_ = false;
  std::vector<RecordedStatement> statements_;
  std::size_t elsewhere_ = 0;
  std::string error_;
};

// A bare connection with the pools' pragmas; every distinct text is prepared once.
class BareConnection {
 public:
  explicit BareConnection(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      error_ = "cannot open " + file.string();
      return;
    }
    sqlite3_busy_timeout(db_, 5000);
    if (sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
    }
    // The program's connections define the aggregate visit_rows(...), which hands each
    // row it steps over to the caller; here it steps over them and keeps nothing, as the
    // replay of any other read does.
    if (sqlite3_create_function_v2(db_, "visit_rows", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr,
                                   [](sqlite3_context*, int, sqlite3_value**) {},
                                   [](sqlite3_context* ctx) { sqlite3_result_null(ctx); }, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
    }
  }
  ~BareConnection() {
    for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }
  BareConnection(const BareConnection&) = delete;
  BareConnection& operator=(const BareConnection&) = delete;

  sqlite3* handle() const { return db_; }
  const std::string& error() const { return error_; }

  sqlite3_stmt* prepared(const std::string& sql) {
    auto [it, added] = prepared_.try_emplace(sql, nullptr);
    if (added && sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &it->second, nullptr) != SQLITE_OK)
      error_ = std::string(sqlite3_errmsg(db_)) + ": " + sql;
    return it->second;
  }

  // Binds the recorded values, steps to the end and resets; false (with error()) on a
  // failure.
  bool replay(const RecordedStatement& r) {
    sqlite3_stmt* stmt = prepared(r.sql);
    if (stmt == nullptr) return false;
    int index = 0;
    for (const auto& v : r.values) {
      ++index;
      if (const auto* i = std::get_if<std::int64_t>(&v)) {
        sqlite3_bind_int64(stmt, index, *i);
      } else if (const auto* d = std::get_if<double>(&v)) {
        sqlite3_bind_double(stmt, index, *d);
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
      } else if (const auto* b = std::get_if<RecordedStatement::Blob>(&v)) {
        sqlite3_bind_blob(stmt, index, b->bytes.data(), static_cast<int>(b->bytes.size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_null(stmt, index);
      }
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) {
      error_ = std::string(sqlite3_errmsg(db_)) + ": " + r.sql;
      return false;
    }
    return true;
  }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> prepared_;
  std::string error_;
};

// What replaying a recording step by step costs: the statements recorded since the last
// step, replayed on `bare` as they come and then let go, so that a long recording (a
// trade that rewrites years of daily rows issues tens of thousands) never holds more
// than one step's statements. Wall and CPU seconds of the replays alone.
struct SteppedReplay {
  double seconds = 0;
  double cpu_seconds = 0;
  std::size_t statements = 0;

  // False (with bare.error()) when a statement failed.
  bool replay_taken(StatementRecorder& recorder, BareConnection& bare) {
    const auto taken = recorder.take_statements();
    statements += taken.size();
    const double cpu = process_cpu_seconds();
    const auto began = std::chrono::steady_clock::now();
    for (const auto& statement : taken) {
      if (!bare.replay(statement)) return false;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    cpu_seconds += process_cpu_seconds() - cpu;
    return true;
  }
};

// Times SQLite's own cost of one read: the statements one call of `read` issues on a
// pool of its own opened on `pool`'s file (so that every connection is traced), recorded
// once, then replayed on a bare connection per iteration. The counter "statements" is
// their number. A failed read or replay skips the benchmark.
template <class Read>
void time_same_sql(benchmark::State& state, const DbPool& pool, Read read) {
  std::vector<RecordedStatement> statements;
  {
    StatementRecorder recorder(pool.path().filename().string());
    auto traced = DbPool::open(pool.path());
    if (!traced) {
      state.SkipWithError(traced.error().debug_text().c_str());
      return;
    }
    recorder.start();
    auto r = read(*traced);
    recorder.stop();
    traced->close();
    if (!r || !recorder.error().empty()) {
      state.SkipWithError(r ? recorder.error().c_str() : r.error().debug_text().c_str());
      return;
    }
    statements = recorder.statements();
  }
  BareConnection bare(pool.path());
  for (auto _ : state) {
    for (const auto& statement : statements) {
      if (!bare.replay(statement)) {
        state.SkipWithError(bare.error().c_str());
        return;
      }
    }
  }
  state.counters["statements"] = static_cast<double>(statements.size());
}

}  // namespace vorlane::bench
