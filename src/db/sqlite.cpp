#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vorlane::sqlite {

namespace {

std::mutex damaged_files_mutex;
std::set<std::string> damaged_files;
// Files opened for reading only because their disk had no room (guarded by the mutex above).
std::set<std::string> files_without_room;

std::string comparable(const std::filesystem::path& file) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(file, ec);
  return ec ? file.lexically_normal().string() : canonical.string();
}

// SQLITE_BUSY and its extended codes: another connection holds the lock past the wait.
// SQLITE_FULL, and an I/O error the system gave as ENOSPC, are "磁盘空间不足".
// A damaged file, and a write refused by a file opened for reading because it is
// damaged, name the file: the person has to know which one to restore.
AppError db_error(std::string cause, int code, sqlite3* db = nullptr) {
  const int primary = code & 0xFF;
  if (primary == SQLITE_BUSY) return AppError::db_busy(std::move(cause));
  // A full disk is no damage and no fault of the program: the person must hear it.
  if (primary == SQLITE_FULL || (db != nullptr && primary == SQLITE_IOERR && is_out_of_space(sqlite3_system_errno(db)))) {
    return AppError::disk_full(std::move(cause));
  }
  const char* file = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  if (file != nullptr && file[0] != '\0') {
    // query_only refuses with the same code while the file itself is open for writing.
    if (primary == SQLITE_READONLY && opened_without_room(file)) return AppError::disk_full(std::move(cause));
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
      if (primary == SQLITE_CORRUPT) {
        std::lock_guard lock(damaged_files_mutex);
        damaged_files.insert(comparable(file));
      }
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

// Only white space and terminators between `from` and `end`.
bool nothing_but_terminators(const char* from, const char* end) {
  for (const char* p = from; p != nullptr && p < end; ++p) {
    const char c = *p;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ';') return false;
  }
  return true;
}

}  // namespace

namespace detail {

// One SQL text and its compiled statements not in use.
struct CachedText {
  std::string sql;
  std::vector<sqlite3_stmt*> idle;
  std::size_t lent = 0;  // statements of this text held by a Statement now
  // Column positions kept for a compiled statement of this text (see keep_columns),
  // dropped with the statement they were worked out on.
  struct KeptColumns {
    const void* key;
    sqlite3_stmt* stmt;
    int compiled;  // SQLite's count of recompilations of stmt when they were worked out
    std::vector<int> at;
  };
  std::vector<KeptColumns> columns;

  void forget(sqlite3_stmt* stmt) {
    std::erase_if(columns, [&](const KeptColumns& k) { return k.stmt == stmt; });
  }
  KeptColumns* kept(const void* key, sqlite3_stmt* stmt) {
    for (auto& k : columns) {
      if (k.key == key && k.stmt == stmt) return &k;
    }
    return nullptr;
  }
};

// Kept by the connection, so it lives exactly as long as the handle its statements
// belong to. Texts are kept most recently used first; a text still in use is never
// dropped, since its Statement will come back to it.
class StatementCache {
 public:
  // Enough for every text the services use; dynamic texts beyond it push out the
  // least recently used.
  static constexpr std::size_t kMaxTexts = 256;
  // More idle copies than a nested use needs are finalised on their return.
  static constexpr std::size_t kMaxIdlePerText = 4;

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (auto& text : texts_) finalize_idle(text);
  }

  CachedText* find(std::string_view sql) {
    // Most texts are literals, handed in at the same address every time: a slot per
    // address finds one with a comparison of the text instead of a hash of it, and the
    // comparison keeps a reused buffer that now holds another text from matching.
    Recent& slot = recent_[(reinterpret_cast<std::uintptr_t>(sql.data()) >> 3) % recent_.size()];
    if (slot.data == sql.data() && slot.data != nullptr && slot.text->sql == sql) {
      texts_.splice(texts_.begin(), texts_, slot.text);
      return &*slot.text;
    }
    const auto it = index_.find(sql);
    if (it == index_.end()) return nullptr;
    texts_.splice(texts_.begin(), texts_, it->second);
    slot = Recent{sql.data(), it->second};
    return &*it->second;
  }

  // An idle statement of the text, counted as lent; null when none is idle.
  sqlite3_stmt* take_idle(CachedText& text) {
    if (text.idle.empty()) return nullptr;
    sqlite3_stmt* stmt = text.idle.back();
    text.idle.pop_back();
    ++text.lent;
    return stmt;
  }

  // Records a newly compiled statement of the text as lent.
  CachedText& lend_new(std::string_view sql) {
    CachedText* text = find(sql);
    if (text == nullptr) {
      make_room();
      texts_.push_front(CachedText{std::string(sql), {}, 0, {}});
      text = &texts_.front();
      index_.emplace(std::string_view(text->sql), texts_.begin());
    }
    ++text->lent;
    return *text;
  }

  // The statement comes back reset and without bindings.
  void give_back(CachedText& text, sqlite3_stmt* stmt) {
    --text.lent;
    if (text.idle.size() < kMaxIdlePerText) {
      text.idle.push_back(stmt);
    } else {
      text.forget(stmt);
      sqlite3_finalize(stmt);
    }
  }

  std::size_t statements() const {
    std::size_t n = 0;
    for (const auto& text : texts_) n += text.idle.size() + text.lent;
    return n;
  }

 private:
  static void finalize_idle(CachedText& text) {
    for (sqlite3_stmt* stmt : text.idle) {
      text.forget(stmt);
      sqlite3_finalize(stmt);
    }
    text.idle.clear();
  }

  void make_room() {
    if (texts_.size() < kMaxTexts) return;
    for (auto it = texts_.end(); it != texts_.begin();) {
      --it;
      if (it->lent != 0) continue;
      finalize_idle(*it);
      index_.erase(std::string_view(it->sql));
      for (Recent& slot : recent_) {
        if (slot.data != nullptr && slot.text == it) slot = Recent{};
      }
      texts_.erase(it);
      return;
    }
  }

  std::list<CachedText> texts_;
  // Keys view the texts held in the list's nodes, which never move.
  std::unordered_map<std::string_view, std::list<CachedText>::iterator> index_;
  // The text last found at an address (data null: none).
  struct Recent {
    const char* data = nullptr;
    std::list<CachedText>::iterator text;
  };
  std::array<Recent, 64> recent_{};
};

}  // namespace detail

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      text_(std::exchange(other.text_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
    text_ = std::exchange(other.text_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

namespace {
int recompilations(sqlite3_stmt* stmt) {
  return sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
}
}  // namespace

const std::vector<int>* Statement::kept_columns(const void* key) const {
  if (text_ == nullptr) return nullptr;
  const auto* kept = text_->kept(key, stmt_);
  return kept != nullptr && kept->compiled == recompilations(stmt_) ? &kept->at : nullptr;
}

void Statement::keep_columns(const void* key, std::vector<int> at) const {
  if (text_ == nullptr) return;
  const int compiled = recompilations(stmt_);
  if (auto* kept = text_->kept(key, stmt_)) {
    kept->compiled = compiled;
    kept->at = std::move(at);
    return;
  }
  text_->columns.push_back(detail::CachedText::KeptColumns{key, stmt_, compiled, std::move(at)});
}

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (cache_ != nullptr) {
    // Reset releases whatever read or write the statement still held; the next user
    // starts from no bindings, as a freshly compiled statement does.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cache_->give_back(*text_, stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_ = nullptr;
  text_ = nullptr;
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

namespace {

int bind_text_as(sqlite3_stmt* stmt, int index, std::string_view value, sqlite3_destructor_type lifetime) {
  if (!fits_int(value.size())) return SQLITE_TOOBIG;
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  const char* data = value.data() != nullptr ? value.data() : "";
  return sqlite3_bind_text(stmt, index, data, static_cast<int>(value.size()), lifetime);
}

}  // namespace

Status Statement::bind_text(int index, std::string_view value) {
  return check_bind(bind_text_as(stmt_, index, value, SQLITE_TRANSIENT), index);
}

Status Statement::bind_text_unowned(int index, std::string_view value) {
  return check_bind(bind_text_as(stmt_, index, value, SQLITE_STATIC), index);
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

namespace {

Statement::Stored stored_value(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return {ColumnType::Integer, sqlite3_value_int64(value), {}};
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      if (text == nullptr) return {ColumnType::Text, 0, {}};
      return {ColumnType::Text, 0, std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)))};
    }
    case SQLITE_FLOAT:
      return {ColumnType::Real, 0, {}};
    case SQLITE_BLOB:
      return {ColumnType::Blob, 0, {}};
    default:
      return {ColumnType::Null, 0, {}};
  }
}

// The visit under way on this thread, with the connection it runs on: a connection is
// used by one thread at a time and SQLite calls the step on the thread that steps the
// statement, so the step finds its visitor here without a lookup per row. A visit
// started from inside a visitor stacks on the one before it.
struct ActiveVisitor {
  Statement::RowVisitor visitor;
  sqlite3* db = nullptr;
  ActiveVisitor* outer = nullptr;
  bool stopped = false;
};
thread_local ActiveVisitor* active_visitor = nullptr;

void visit_rows_step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  ActiveVisitor* active = active_visitor;
  if (active == nullptr || active->db != sqlite3_context_db_handle(ctx)) {
    sqlite3_result_error(ctx, "visit_rows: no visitor for this statement", -1);
    return;
  }
  if (!active->visitor.call(active->visitor.context, VisitedRow(argv, argc))) {
    // An error in a step ends the scan at once; visit_rows_with tells it from a failure.
    active->stopped = true;
    sqlite3_result_error(ctx, "visit_rows: stopped by its visitor", -1);
  }
}

void visit_rows_final(sqlite3_context* ctx) { sqlite3_result_null(ctx); }

}  // namespace

Statement::Stored Statement::column_stored(int i) const {
  // SQLite calls the value it returns here unprotected: no mutex is held while it is
  // read. Every connection of this program is opened without SQLite's mutex and used by
  // one thread at a time, and in that mode SQLite makes no difference between protected
  // and unprotected values, so the value is read directly.
  return stored_value(sqlite3_column_value(stmt_, i));
}

Statement::Stored VisitedRow::value(int i) const { return stored_value(values_[i]); }

Status Statement::visit_rows_with(RowVisitor visitor) {
  ActiveVisitor active{visitor, sqlite3_db_handle(stmt_), active_visitor};
  active_visitor = &active;
  Status outcome;
  for (;;) {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) continue;
    if (rc != SQLITE_DONE && !active.stopped) outcome = fail(error("step"));
    break;
  }
  active_visitor = active.outer;
  sqlite3_reset(stmt_);
  return outcome;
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

Connection::Connection() = default;

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<detail::StatementCache>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)), functions_(std::move(other.functions_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    functions_ = std::move(other.functions_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // The kept statements go first; close_v2 then defers the close until a forgotten
  // statement is finalised instead of failing.
  cache_.reset();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  functions_.clear();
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
  // Direct only: no trigger or view of a file can call it.
  if (sqlite3_create_function_v2(db, "visit_rows", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr,
                                 &visit_rows_step, &visit_rows_final, nullptr) != SQLITE_OK) {
    std::string cause = describe(fmt::format("open {}", name), sqlite3_errcode(db), sqlite3_errmsg(db), {});
    sqlite3_close_v2(db);
    return fail(AppError::db(std::move(cause)));
  }
  return Connection(db);
}

Status Connection::exec(std::string_view sql) {
  // A text of one statement is kept compiled like any prepared one: transactions
  // begin and commit through here.
  if (cache_ != nullptr) {
    if (cache_->find(sql) != nullptr) {
      auto stmt = compile(sql, true);
      if (!stmt) return fail(std::move(stmt.error()));
      return stmt->run();
    }
  }
  // sqlite3_exec needs a terminated text; walk the statements ourselves so a view works.
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (!fits_int(static_cast<std::size_t>(end - cursor))) return fail(AppError::db("exec: text too long"));
    const int rc = sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &raw, &tail);
    if (rc != SQLITE_OK) return fail(error("prepare", std::string_view(cursor, static_cast<std::size_t>(end - cursor))));
    const bool whole_text = cursor == sql.data() && nothing_but_terminators(tail, end);
    cursor = tail;
    if (raw == nullptr) continue;  // white space or a comment
    Statement stmt = whole_text && cache_ != nullptr ? Statement(raw, cache_.get(), &cache_->lend_new(sql))
                                                     : Statement(raw);
    if (auto ran = stmt.run(); !ran) return ran;
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) { return compile(sql, cache_ != nullptr); }

Result<Statement> Connection::compile(std::string_view sql, bool cached) {
  if (cached) {
    if (detail::CachedText* text = cache_->find(sql)) {
      if (sqlite3_stmt* idle = cache_->take_idle(*text)) return Statement(idle, cache_.get(), text);
    }
  }
  if (!fits_int(sql.size())) return fail(AppError::db("prepare: text too long"));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) return fail(error("prepare", sql));
  Statement stmt(raw);
  if (raw == nullptr) return fail(AppError::db(describe("prepare", SQLITE_MISUSE, "no statement in text", sql)));
  if (!nothing_but_terminators(tail, sql.data() + sql.size())) {
    return fail(AppError::db(describe("prepare", SQLITE_MISUSE, "more than one statement in text", sql)));
  }
  if (cached) {
    stmt.stmt_ = nullptr;
    return Statement(raw, cache_.get(), &cache_->lend_new(sql));
  }
  return stmt;
}

Status Connection::define_function(std::string_view name, int arguments, ScalarFunction fn) {
  std::string key(name);
  key += '/';
  key += std::to_string(arguments);
  for (const auto& defined : functions_) {
    if (defined == key) return {};
  }
  const std::string function_name(name);
  const int rc = sqlite3_create_function_v2(db_, function_name.c_str(), arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            nullptr, fn, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(error("defining the SQL function " + function_name));
  functions_.push_back(std::move(key));
  return {};
}

std::size_t Connection::cached_statements() const { return cache_ != nullptr ? cache_->statements() : 0; }

Status Connection::set_busy_timeout_ms(int ms) {
  if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return fail(error("busy timeout"));
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::in_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

int Connection::extended_error_code() const { return sqlite3_extended_errcode(db_); }

void Connection::release_cache_memory() { sqlite3_db_release_memory(db_); }

std::size_t Connection::cache_memory() const {
  int current = 0;
  int highest = 0;
  sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
  return static_cast<std::size_t>(current);
}

bool damage_seen(const std::filesystem::path& file) {
  const std::string name = comparable(file);
  std::lock_guard lock(damaged_files_mutex);
  return damaged_files.contains(name);
}

bool opened_without_room(const std::filesystem::path& file) {
  const std::string name = comparable(file);
  std::lock_guard lock(damaged_files_mutex);
  return files_without_room.contains(name);
}

void note_opened_without_room(const std::filesystem::path& file, bool without_room) {
  const std::string name = comparable(file);
  std::lock_guard lock(damaged_files_mutex);
  if (without_room) {
    files_without_room.insert(name);
  } else {
    files_without_room.erase(name);
  }
}

}  // namespace vorlane::sqlite
