#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <utility>

#include <fmt/format.h>

namespace vorlane::sqlite {

namespace {

// SQLITE_BUSY and its extended codes: another connection holds the lock past the wait.
// A damaged file, and a write refused by a file opened for reading because it is
// damaged, name the file: the person has to know which one to restore.
AppError db_error(std::string cause, int code, sqlite3* db = nullptr) {
  const int primary = code & 0xFF;
  if (primary == SQLITE_BUSY) return AppError::db_busy(std::move(cause));
  const char* file = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  if (file != nullptr && file[0] != '\0') {
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
      return AppError::db_file(fmt::format("数据库文件已损坏: {}", file), std::move(cause));
    }
    if (primary == SQLITE_READONLY && sqlite3_db_readonly(db, "main") == 1) {
      return AppError::db_file(fmt::format("数据库文件已损坏, 只能读取, 不能写入: {}", file), std::move(cause));
    }
  }
  return AppError::db(std::move(cause));
}

std::string describe(std::string_view what, int code, const char* message, std::string_view sql) {
  std::string cause = fmt::format("{}: {} (code {})", what, message != nullptr ? message : "unknown error", code);
  if (!sql.empty()) cause += fmt::format(" in: {}", sql);
  return cause;
}

// SQLite takes lengths as int; a longer value is refused rather than cut short.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

AppError Statement::error(std::string_view what) const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  const int code = sqlite3_extended_errcode(db);
  return db_error(describe(what, code, sqlite3_errmsg(db), sql()), code, db);
}

Status Statement::check_bind(int rc, int index) const {
  if (rc == SQLITE_OK) return {};
  sqlite3* db = sqlite3_db_handle(stmt_);
  return fail(AppError::db(describe(fmt::format("bind parameter {}", index), rc, sqlite3_errmsg(db), sql())));
}

Status Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index), index); }

Status Statement::bind_i64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value), index);
}

Status Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value), index);
}

Status Statement::bind_text(int index, std::string_view value) {
  if (!fits_int(value.size())) return check_bind(SQLITE_TOOBIG, index);
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  const char* data = value.data() != nullptr ? value.data() : "";
  return check_bind(sqlite3_bind_text(stmt_, index, data, static_cast<int>(value.size()), SQLITE_TRANSIENT), index);
}

Status Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  if (!fits_int(value.size())) return check_bind(SQLITE_TOOBIG, index);
  if (value.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0), index);
  return check_bind(sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT),
                    index);
}

Result<Step> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  return fail(error("step"));
}

Status Statement::run() {
  for (;;) {
    auto s = step();
    if (!s) return fail(s.error());
    if (*s == Step::Done) return {};
  }
}

Status Statement::reset() {
  // sqlite3_reset repeats the error of the last step; that error was already reported.
  sqlite3_reset(stmt_);
  return {};
}

Status Statement::clear_bindings() {
  if (sqlite3_clear_bindings(stmt_) != SQLITE_OK) return fail(error("clear bindings"));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

std::optional<int> Statement::column_index(std::string_view name) const {
  const int n = column_count();
  for (int i = 0; i < n; ++i) {
    if (column_name(i) == name) return i;
  }
  return std::nullopt;
}

ColumnType Statement::column_type(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Real;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

std::int64_t Statement::column_i64(int i) const { return sqlite3_column_int64(stmt_, i); }

double Statement::column_double(int i) const { return sqlite3_column_double(stmt_, i); }

std::string_view Statement::column_text(int i) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::span<const std::uint8_t> Statement::column_blob(int i) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))};
}

std::string_view Statement::sql() const {
  if (stmt_ == nullptr) return {};
  const char* text = sqlite3_sql(stmt_);
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // close_v2 defers the close until a forgotten statement is finalised instead of failing.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

AppError Connection::error(std::string_view what, std::string_view sql) const {
  const int code = sqlite3_extended_errcode(db_);
  return db_error(describe(what, code, sqlite3_errmsg(db_), sql), code, db_);
}

Result<Connection> Connection::open(const std::filesystem::path& file, OpenMode mode) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  switch (mode) {
    case OpenMode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  sqlite3* db = nullptr;
  const std::string name = file.string();
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string cause = describe(fmt::format("open {}", name), rc,
                                 db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc), {});
    if (db != nullptr) sqlite3_close_v2(db);
    return fail(AppError::db(std::move(cause)));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated text; walk the statements ourselves so a view works.
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (!fits_int(static_cast<std::size_t>(end - cursor))) return fail(AppError::db("exec: text too long"));
    const int rc = sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &raw, &tail);
    if (rc != SQLITE_OK) return fail(error("prepare", std::string_view(cursor, static_cast<std::size_t>(end - cursor))));
    cursor = tail;
    if (raw == nullptr) continue;  // white space or a comment
    Statement stmt(raw);
    if (auto ran = stmt.run(); !ran) return ran;
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (!fits_int(sql.size())) return fail(AppError::db("prepare: text too long"));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) return fail(error("prepare", sql));
  Statement stmt(raw);
  if (raw == nullptr) return fail(AppError::db(describe("prepare", SQLITE_MISUSE, "no statement in text", sql)));
  for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
    const char c = *p;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ';') {
      return fail(AppError::db(describe("prepare", SQLITE_MISUSE, "more than one statement in text", sql)));
    }
  }
  return stmt;
}

Status Connection::set_busy_timeout_ms(int ms) {
  if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return fail(error("busy timeout"));
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::in_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

int Connection::extended_error_code() const { return sqlite3_extended_errcode(db_); }

}  // namespace vorlane::sqlite
