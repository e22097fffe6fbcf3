// A thin owning layer over the SQLite C API: one connection, one prepared statement.
//
// Every failure is an AppError::db whose hidden cause carries SQLite's own message, the
// extended result code and the statement text, so a log of a failed start-up says what
// went wrong while no reply ever shows it.
//
// Neither type is safe for use from two threads at once: a connection belongs to one
// holder at a time (the pool in db/pool.hpp hands it out), and its statements go with it.
// A Statement must not outlive the Connection that prepared it.
//
// A connection keeps the statements it compiled, keyed by their SQL text: prepare() of a
// text seen before hands back the compiled statement, and a Statement's destruction
// resets it, clears its bindings and returns it for the next prepare() of the same text
// instead of finalising it. Compiling is most of the cost of a short statement, and the
// services prepare the same few texts again and again. Cached statements are finalised
// with the connection, or when a rarely used text makes room for a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

namespace vorlane::sqlite {

namespace detail {
class StatementCache;
struct CachedText;
}  // namespace detail

enum class OpenMode {
  ReadWriteCreate,  // create the file when it does not exist
  ReadWrite,        // the file must exist
  ReadOnly,
};

// The storage class of a column value in the current row.
enum class ColumnType { Integer, Real, Text, Blob, Null };

enum class Step { Row, Done };

class VisitedRow;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in SQLite. Text and blobs are copied.
  Status bind_null(int index);
  Status bind_i64(int index, std::int64_t value);
  Status bind_double(int index, double value);
  Status bind_text(int index, std::string_view value);
  // Text bound without a copy: the caller keeps it alive and unchanged until the
  // parameter is bound again or the statement is gone (a long list of rows that outlive
  // the statement, for one).
  Status bind_text_unowned(int index, std::string_view value);
  Status bind_blob(int index, std::span<const std::uint8_t> value);

  // Advances to the next row. Once Done (or an error), call reset() before stepping again.
  Result<Step> step();
  // Steps until Done, for statements whose rows are not wanted.
  Status run();
  // Makes the statement ready to step again; the bindings stay.
  Status reset();
  Status clear_bindings();

  // Columns of the result, numbered from 0.
  int column_count() const;
  // The label of the result column ("AS" name when given).
  std::string_view column_name(int i) const;
  // The first column whose label equals `name` exactly (case-sensitive), or none.
  std::optional<int> column_index(std::string_view name) const;

  // The accessors below read the current row; they are valid after step() returned Row.
  ColumnType column_type(int i) const;
  std::int64_t column_i64(int i) const;
  double column_double(int i) const;
  // The bytes of the value as text; empty for NULL. The view stays valid until the next
  // step(), reset() or destruction, and until another accessor converts the same column.
  std::string_view column_text(int i) const;
  std::span<const std::uint8_t> column_blob(int i) const;

  // A column read in one call: its storage class as stored, with the integer of an
  // INTEGER or the bytes of a TEXT (the other members stay empty). A reader of every
  // column of many rows makes a third of the calls it would make with the accessors
  // above. The text is valid as column_text's is.
  struct Stored {
    ColumnType type = ColumnType::Null;
    std::int64_t integer = 0;
    std::string_view text;
  };
  Stored column_stored(int i) const;

  // For a statement whose one result column is the aggregate visit_rows(x, y, ...),
  // which every connection of this layer defines: runs the statement, and SQLite calls
  // `visit(const VisitedRow&)` with (x, y, ...) for each row it steps over, from inside
  // its own loop. A long scan costs a third less that way than through step() and the
  // column accessors, which leave and re-enter SQLite for every row. The rows come in
  // the order the plan walks them (an aggregate has no ORDER BY), so a caller that
  // needs an order checks it. `visit` returns false to stop the scan there, which is
  // not an error. Stepped in any other way, the statement fails.
  template <class Fn>
  Status visit_rows(Fn&& visit) {
    using F = std::remove_reference_t<Fn>;
    return visit_rows_with(RowVisitor{[](void* f, const VisitedRow& row) { return (*static_cast<F*>(f))(row); },
                                      const_cast<void*>(static_cast<const void*>(&visit))});
  }
  struct RowVisitor {
    bool (*call)(void* context, const VisitedRow& row);
    void* context;
  };
  Status visit_rows_with(RowVisitor visitor);

  // Column positions worked out from this statement's result labels (a record's fields,
  // say), kept with its compiled statement under a key of the caller's (an address no
  // other user takes) while the statement stays in its connection's cache. The labels of
  // a compiled statement change only when SQLite compiles it anew after a schema change
  // (a "SELECT *" of an altered table), and that drops what was kept. A statement
  // outside the cache keeps nothing, and kept_columns() then answers null.
  const std::vector<int>* kept_columns(const void* key) const;
  void keep_columns(const void* key, std::vector<int> at) const;

  std::string_view sql() const;
  bool valid() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt, detail::StatementCache* cache = nullptr, detail::CachedText* text = nullptr)
      : stmt_(stmt), cache_(cache), text_(text) {}
  AppError error(std::string_view what) const;
  Status check_bind(int rc, int index) const;
  // Finalises the statement, or hands it back to the cache it came from.
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  detail::StatementCache* cache_ = nullptr;
  detail::CachedText* text_ = nullptr;
};

// The values of one visit_rows call, read as column_stored reads a column; valid only
// during the visit.
class VisitedRow {
 public:
  VisitedRow(sqlite3_value** values, int count) : values_(values), count_(count) {}
  int size() const { return count_; }
  Statement::Stored value(int i) const;

 private:
  sqlite3_value** values_;
  int count_;
};

class Connection {
 public:
  Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens the file. A failure releases the handle; nothing is left open.
  static Result<Connection> open(const std::filesystem::path& file, OpenMode mode = OpenMode::ReadWriteCreate);

  // Runs every statement of the text in order (SQLite's own parser splits it) and
  // discards their rows; stops at the first failure.
  Status exec(std::string_view sql);
  // Prepares exactly one statement; trailing text after it is refused rather than
  // silently ignored. A text prepared before on this connection is not compiled again
  // (see the cache above); a statement of the same text still in use is not shared:
  // a second one is compiled.
  Result<Statement> prepare(std::string_view sql);
  // Statements kept compiled for reuse, idle or in use; for tests and diagnostics.
  std::size_t cached_statements() const;

  // A deterministic SQL function over UTF-8 text, `arguments` arguments, for the life of
  // the connection. Defining a function makes SQLite expire every compiled statement of
  // the connection (the kept ones too, which then compile again), so a name already
  // defined here with that many arguments keeps its first definition and the call
  // changes nothing: call it before each use.
  using ScalarFunction = void (*)(sqlite3_context*, int, sqlite3_value**);
  Status define_function(std::string_view name, int arguments, ScalarFunction fn);

  // How long a statement waits for a lock held by another connection before it fails.
  Status set_busy_timeout_ms(int ms);
  std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // False while a transaction is open on this connection.
  bool in_autocommit() const;
  // SQLite's extended result code of the most recent failure.
  int extended_error_code() const;
  // Frees every page this connection holds cached and no statement is using; its
  // compiled statements and its copy of the schema stay. The next read fetches the
  // pages from the file again (from the system's file cache, as a rule).
  void release_cache_memory();
  // Bytes of the page cache the connection holds now.
  std::size_t cache_memory() const;

  sqlite3* handle() const { return db_; }
  bool valid() const { return db_ != nullptr; }

 private:
  explicit Connection(sqlite3* db);
  AppError error(std::string_view what, std::string_view sql = {}) const;
  Result<Statement> compile(std::string_view sql, bool cached);
  void close();

  sqlite3* db_ = nullptr;
  std::unique_ptr<detail::StatementCache> cache_;
  // "name/arguments" of every function define_function gave this connection.
  std::vector<std::string> functions_;
};

// True once a statement of this process found `file` damaged (SQLite's corrupt code; a
// file that is no database at all does not count): a clean close must not vouch for it.
bool damage_seen(const std::filesystem::path& file);

// Records whether `file` is now opened for reading only because its disk has no room:
// while it is, a write its connections refuse is the disk-full error, not a damaged
// file's, and a copy of it reads it as such a pool does (see db/pool.hpp).
void note_opened_without_room(const std::filesystem::path& file, bool without_room);
bool opened_without_room(const std::filesystem::path& file);

}  // namespace vorlane::sqlite
