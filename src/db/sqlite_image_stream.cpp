#include "db/sqlite_image_stream.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/byte_channel.hpp"
#include "db/sqlite.hpp"
#include "db/sqlite_copy.hpp"

namespace vorlane {

namespace fs = std::filesystem;

namespace {

// Between the copying thread and the reader: enough for the copy to run ahead of a
// network send by a few of its writes, little enough to be held by any command.
constexpr std::size_t kChannelBytes = 8u << 20;

std::uint32_t get_be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

void put_be32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

// The first page of a copy as it stands in a standalone file in rollback-journal mode:
// versions 1, and its page count trusted (the version-valid-for number equals the change
// counter).
std::vector<char> standalone_header(std::vector<char> page, std::uint32_t total_pages) {
  page[18] = 1;
  page[19] = 1;
  put_be32(&page[28], total_pages);
  put_be32(&page[92], get_be32(&page[24]));
  return page;
}

// The destination of one copy. SQLite's pager keeps the first page to the commit, after
// every other; so a first copy (`header_only`) keeps just that page, and the second hands
// it on first and then every other page as the pager writes it out, in order.
struct CopyTarget {
  bool header_only = false;
  ByteChannel* channel = nullptr;
  std::uint32_t page_size = 0;
  std::uint32_t total_pages = 0;
  // The page holding the file's lock bytes (at 1 GiB) is never written by SQLite.
  std::uint32_t lock_page = 0;
  std::vector<char> first_page;  // the latest, for the pager's own reads of the header
  std::uint32_t next_page = 2;
  sqlite3_int64 file_size = 0;
  std::optional<std::string> fault;

  bool put(const char* data, std::size_t n) {
    if (channel->put(data, n)) return true;
    fault = "the reader stopped";
    return false;
  }

  // The pages up to `page` (not included) that SQLite never writes, as zeros.
  bool fill_to(std::uint32_t page) {
    while (next_page < page) {
      if (next_page != lock_page) {
        fault = fmt::format("page {} was not written before page {}", next_page, page);
        return false;
      }
      const std::vector<char> zeros(page_size, '\0');
      if (!put(zeros.data(), zeros.size())) return false;
      ++next_page;
    }
    return true;
  }

  bool write(const char* data, int amount, sqlite3_int64 offset) {
    if (fault) return false;
    if (amount != static_cast<int>(page_size) || offset % page_size != 0) {
      fault = fmt::format("a write of {} bytes at {}", amount, offset);
      return false;
    }
    const auto page = static_cast<std::uint32_t>(offset / page_size) + 1;
    file_size = std::max(file_size, offset + amount);
    if (page == 1) {
      first_page.assign(data, data + amount);
      return true;
    }
    if (header_only) return true;
    if (page < next_page) {
      fault = fmt::format("page {} was written again after it was handed on", page);
      return false;
    }
    if (!fill_to(page)) return false;
    if (!put(data, static_cast<std::size_t>(amount))) return false;
    next_page = page + 1;
    return true;
  }

  int read(char* out, int amount, sqlite3_int64 offset) {
    const auto end = offset + amount;
    if (!first_page.empty() && end <= static_cast<sqlite3_int64>(first_page.size())) {
      std::memcpy(out, first_page.data() + offset, static_cast<std::size_t>(amount));
      return SQLITE_OK;
    }
    if (offset >= file_size || header_only) {
      std::memset(out, 0, static_cast<std::size_t>(amount));
      return SQLITE_IOERR_SHORT_READ;
    }
    fault = fmt::format("a read of {} bytes at {}, already handed on", amount, offset);
    return SQLITE_IOERR_READ;
  }
};

// A file of the stream's file system: its copy target.
struct StreamFile {
  sqlite3_file base;
  CopyTarget* target;
};

CopyTarget& target_of(sqlite3_file* f) { return *reinterpret_cast<StreamFile*>(f)->target; }

int file_close(sqlite3_file*) { return SQLITE_OK; }
int file_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  return target_of(f).read(static_cast<char*>(out), amount, offset);
}
int file_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  return target_of(f).write(static_cast<const char*>(data), amount, offset) ? SQLITE_OK : SQLITE_IOERR_WRITE;
}
int file_truncate(sqlite3_file* f, sqlite3_int64 size) {
  CopyTarget& t = target_of(f);
  if (size < static_cast<sqlite3_int64>(t.next_page - 1) * t.page_size) {
    t.fault = fmt::format("a truncation to {} bytes, below what was handed on", size);
    return SQLITE_IOERR_TRUNCATE;
  }
  t.file_size = size;
  return SQLITE_OK;
}
int file_sync(sqlite3_file*, int) { return SQLITE_OK; }
int file_size(sqlite3_file* f, sqlite3_int64* size) {
  *size = target_of(f).file_size;
  return SQLITE_OK;
}
int file_lock(sqlite3_file*, int) { return SQLITE_OK; }
int file_check_reserved(sqlite3_file*, int* out) {
  *out = 0;
  return SQLITE_OK;
}
int file_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int file_sector_size(sqlite3_file*) { return 4096; }
int file_characteristics(sqlite3_file*) { return 0; }

const sqlite3_io_methods* stream_file_methods() {
  static const sqlite3_io_methods methods = [] {
    sqlite3_io_methods m{};
    m.iVersion = 1;
    m.xClose = file_close;
    m.xRead = file_read;
    m.xWrite = file_write;
    m.xTruncate = file_truncate;
    m.xSync = file_sync;
    m.xFileSize = file_size;
    m.xLock = file_lock;
    m.xUnlock = file_lock;
    m.xCheckReservedLock = file_check_reserved;
    m.xFileControl = file_control;
    m.xSectorSize = file_sector_size;
    m.xDeviceCharacteristics = file_characteristics;
    return m;
  }();
  return &methods;
}

// The copy targets by the file name their destination connection opens.
std::mutex targets_mutex;
std::map<std::string, CopyTarget*> targets;

sqlite3_vfs* default_vfs() { return sqlite3_vfs_find(nullptr); }

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  file->pMethods = nullptr;
  if (name == nullptr || (flags & SQLITE_OPEN_MAIN_DB) == 0) return SQLITE_CANTOPEN;
  CopyTarget* target = nullptr;
  {
    std::lock_guard lock(targets_mutex);
    const auto it = targets.find(name);
    if (it == targets.end()) return SQLITE_CANTOPEN;
    target = it->second;
  }
  auto* f = reinterpret_cast<StreamFile*>(file);
  f->target = target;
  f->base.pMethods = stream_file_methods();
  if (out_flags != nullptr) *out_flags = flags;
  return SQLITE_OK;
}
int vfs_delete(sqlite3_vfs*, const char*, int) { return SQLITE_OK; }
int vfs_access(sqlite3_vfs*, const char*, int, int* out) {
  *out = 0;
  return SQLITE_OK;
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (static_cast<int>(std::strlen(name)) >= size) return SQLITE_CANTOPEN;
  std::strcpy(out, name);
  return SQLITE_OK;
}
void* vfs_dl_open(sqlite3_vfs*, const char*) { return nullptr; }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  if (size > 0) out[0] = '\0';
}
void (*vfs_dl_sym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void vfs_dl_close(sqlite3_vfs*, void*) {}
int vfs_randomness(sqlite3_vfs*, int n, char* out) { return default_vfs()->xRandomness(default_vfs(), n, out); }
int vfs_sleep(sqlite3_vfs*, int micros) { return default_vfs()->xSleep(default_vfs(), micros); }
int vfs_current_time(sqlite3_vfs*, double* out) { return default_vfs()->xCurrentTime(default_vfs(), out); }
int vfs_last_error(sqlite3_vfs*, int, char*) { return 0; }

constexpr const char* kVfsName = "vorlane-image-stream";

// Registered once, never as the default.
bool register_stream_vfs() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs v{};
    v.iVersion = 1;
    v.szOsFile = static_cast<int>(sizeof(StreamFile));
    v.mxPathname = 512;
    v.zName = kVfsName;
    v.xOpen = vfs_open;
    v.xDelete = vfs_delete;
    v.xAccess = vfs_access;
    v.xFullPathname = vfs_full_pathname;
    v.xDlOpen = vfs_dl_open;
    v.xDlError = vfs_dl_error;
    v.xDlSym = vfs_dl_sym;
    v.xDlClose = vfs_dl_close;
    v.xRandomness = vfs_randomness;
    v.xSleep = vfs_sleep;
    v.xCurrentTime = vfs_current_time;
    v.xGetLastError = vfs_last_error;
    return v;
  }();
  static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  return registered;
}

std::string sqlite_text(sqlite3* db, int rc) { return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc); }

std::optional<std::string> exec_text(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return std::nullopt;
  std::string text = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return text;
}

std::expected<std::string, std::string> single_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return std::unexpected(sqlite3_errmsg(db));
  const int rc = sqlite3_step(stmt);
  std::string value;
  if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return std::unexpected(sqlite_text(db, rc));
  return value;
}

std::expected<std::int64_t, std::string> single_integer(sqlite3* db, const char* sql) {
  auto value = single_text(db, sql);
  if (!value) return std::unexpected(value.error());
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::unexpected("not a number: " + *value);
  return n;
}

}  // namespace

struct SqliteImageStream::State {
  SqliteHandle source;
  fs::path scratch;  // a private copy read in place of the source, removed with the stream
  std::uint32_t page_size = 0;
  std::uint32_t total_pages = 0;
  std::uint64_t handed = 0;
  std::vector<char> header;  // the first page of the image, once known
  std::unique_ptr<ByteChannel> channel;
  std::unique_ptr<CopyTarget> target;
  std::thread worker;

  ~State() {
    stop();
    source.reset();
    if (!scratch.empty()) discard_sqlite_copy(scratch);
  }

  std::uint64_t size() const { return std::uint64_t{total_pages} * page_size; }

  void stop() {
    if (channel) channel->close();
    if (worker.joinable()) worker.join();
    channel.reset();
    target.reset();
    handed = 0;
  }

  void start() {
    channel = std::make_unique<ByteChannel>(kChannelBytes);
    target = make_target(false);
    target->channel = channel.get();
    worker = std::thread([this] { channel->finish(stream()); });
  }

  std::unique_ptr<CopyTarget> make_target(bool header_only) const {
    auto t = std::make_unique<CopyTarget>();
    t->header_only = header_only;
    t->page_size = page_size;
    t->total_pages = total_pages;
    t->lock_page = static_cast<std::uint32_t>(0x40000000u / page_size) + 1;
    return t;
  }

  // The first page, then the others; why the image is not whole, if it is not.
  std::optional<std::string> stream() {
    if (header.empty()) {
      auto probe = make_target(true);
      if (auto failed = copy(*probe)) return failed;
      if (probe->first_page.size() != page_size) return std::string("the copy wrote no first page");
      header = standalone_header(std::move(probe->first_page), total_pages);
    }
    if (!target->put(header.data(), header.size())) return target->fault;
    if (auto failed = copy(*target)) return failed;
    if (!target->fill_to(total_pages + 1)) return target->fault;
    return std::nullopt;
  }

  // The backup of the pinned state into `into`; why it failed, if it did.
  std::optional<std::string> copy(CopyTarget& into) {
    static std::atomic<unsigned> sequence{0};
    const std::string name = fmt::format("image-{}", sequence++);
    {
      std::lock_guard lock(targets_mutex);
      targets[name] = &into;
    }
    struct Unlist {
      const std::string& name;
      ~Unlist() {
        std::lock_guard lock(targets_mutex);
        targets.erase(name);
      }
    } unlist{name};

    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       kVfsName);
    SqliteHandle dest(raw);
    if (opened != SQLITE_OK) return sqlite_text(raw, opened);
    // Nothing of the destination outlives the copy: no journal, no syncs, and a small
    // cache, so that pages are written out (handed on) soon after they are copied.
    if (auto failed = exec_text(dest.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                                            "PRAGMA cache_size = -1024")) {
      return failed;
    }
    sqlite3_backup* backup = sqlite3_backup_init(dest.get(), "main", source.get(), "main");
    if (backup == nullptr) return std::string(sqlite3_errmsg(dest.get()));
    // One step: the source's read transaction is this stream's own and stays open, so
    // the pages are those of the pinned state however the file changes meanwhile.
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (into.fault) return into.fault;
    if (stepped != SQLITE_DONE) return std::string(sqlite3_errstr(stepped));
    if (finished != SQLITE_OK) return std::string(sqlite3_errstr(finished));
    return std::nullopt;
  }
};

SqliteImageStream::SqliteImageStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
SqliteImageStream::~SqliteImageStream() = default;

std::expected<std::unique_ptr<SqliteImageStream>, FileWriteError> SqliteImageStream::open(const fs::path& source) {
  if (!register_stream_vfs()) return std::unexpected(FileWriteError{0, "cannot register the image stream"});
  auto state = std::make_unique<State>();
  auto src = open_copy_source(source);
  if (!src) return std::unexpected(src.error());
  // Only a database in WAL mode lets writers go on while a reader holds its state for
  // as long as a transfer takes; any other (or one read without room for its index,
  // which locks the file) is first copied aside, and the copy is read.
  auto mode = single_text(src->get(), "PRAGMA journal_mode");
  if (!mode) return std::unexpected(FileWriteError{0, mode.error()});
  if (*mode != "wal" || sqlite::opened_without_room(source)) {
    src->reset();
    auto copied = copy_sqlite_database_beside(source, source, CopyDurability::Scratch);
    if (!copied) return std::unexpected(copied.error());
    state->scratch = *copied;
    src = open_sqlite(state->scratch, SQLITE_OPEN_READONLY);
    if (!src) return std::unexpected(src.error());
  }
  state->source = std::move(*src);
  sqlite3* db = state->source.get();
  // The pages of the file itself are read in place rather than copied out first.
  (void)exec_text(db, "PRAGMA mmap_size = 4294967296");
  if (auto failed = exec_text(db, "BEGIN")) return std::unexpected(FileWriteError{0, *failed});
  // The first read opens the transaction that pins the state.
  auto tables = single_integer(db, "SELECT count(*) FROM sqlite_schema");
  if (!tables) return std::unexpected(FileWriteError{0, tables.error()});
  auto page_size = single_integer(db, "PRAGMA page_size");
  if (!page_size) return std::unexpected(FileWriteError{0, page_size.error()});
  auto pages = single_integer(db, "PRAGMA page_count");
  if (!pages) return std::unexpected(FileWriteError{0, pages.error()});
  state->page_size = static_cast<std::uint32_t>(*page_size);
  state->total_pages = static_cast<std::uint32_t>(*pages);
  // The copy starts at once, so that its first page is ready by the time a transfer
  // wants it; it waits when it is a buffer ahead of the reader.
  if (state->total_pages > 0) state->start();
  return std::unique_ptr<SqliteImageStream>(new SqliteImageStream(std::move(state)));
}

std::uint64_t SqliteImageStream::size() const { return state_->size(); }

std::expected<std::size_t, std::string> SqliteImageStream::read(std::span<char> out) {
  State& s = *state_;
  if (s.handed >= s.size() || out.empty()) return 0;
  if (!s.channel) s.start();  // after a rewind
  const std::uint64_t left = s.size() - s.handed;
  if (out.size() > left) out = out.first(static_cast<std::size_t>(left));
  auto got = s.channel->take(out);
  if (!got) return std::unexpected(got.error());
  if (*got == 0) return std::unexpected(std::string("the copy ended before the image's end"));
  s.handed += *got;
  return *got;
}

std::expected<void, std::string> SqliteImageStream::rewind() {
  state_->stop();
  return {};
}

}  // namespace vorlane
