#include "db/sqlite_image_stream.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite.hpp"
#include "db/sqlite_copy.hpp"

namespace vorlane {

namespace fs = std::filesystem;

namespace {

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

// Whether two first pages hold the same database: alike in every byte but the header
// fields a copy writes anew (the file format's versions, the change counter and page
// count, the schema cookie, and the version stamps at 92 to 99).
bool same_database_page(const std::vector<char>& a, const std::vector<char>& b) {
  if (a.size() != b.size() || a.size() < 100) return false;
  constexpr std::pair<std::size_t, std::size_t> kAlike[] = {{0, 18}, {20, 24}, {32, 40}, {44, 92}};
  for (const auto& [from, to] : kAlike) {
    if (std::memcmp(a.data() + from, b.data() + from, to - from) != 0) return false;
  }
  return std::memcmp(a.data() + 100, b.data() + 100, a.size() - 100) == 0;
}

// The destination of one copy. SQLite's pager keeps the first page to the commit, after
// every other; the image needs it first. So it is sent as the source's connection read it
// when the state was pinned (or as a first copy that keeps only that page found it), and
// the copy's own first page, at its commit, must hold the same database, or the stream
// fails before its last pages go.
struct CopyTarget {
  const SqliteImageStream::Sink* sink = nullptr;  // none: only the first page is wanted
  const std::vector<char>* sent_first_page = nullptr;
  std::uint32_t page_size = 0;
  std::uint32_t total_pages = 0;
  // The page holding the file's lock bytes (at 1 GiB) is never written by SQLite.
  std::uint32_t lock_page = 0;
  std::vector<char> first_page;  // the latest, for the pager's own reads of the header
  bool first_page_differs = false;
  std::uint32_t next_page = 2;
  sqlite3_int64 file_size = 0;
  std::optional<std::string> fault;

  bool header_only() const { return sink == nullptr; }

  bool put(const char* data, std::size_t n) {
    if ((*sink)(std::span<const char>(data, n))) return true;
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
    if (page > total_pages) {
      fault = fmt::format("page {} lies past the {} pages of the state", page, total_pages);
      return false;
    }
    file_size = std::max(file_size, offset + amount);
    if (page == 1) {
      first_page.assign(data, data + amount);
      if (!header_only() && !same_database_page(first_page, *sent_first_page)) {
        first_page_differs = true;
        fault = "the first page sent is not the copy's";
        return false;
      }
      return true;
    }
    if (header_only()) return true;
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
    if (offset >= file_size || header_only()) {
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

// The source's side. Its connection opens its files through a thin layer over the
// default file system that looks on and reads ahead:
// - While the state is being pinned it keeps the whole first pages read (the file's
//   magic, and as many bytes as the page size it gives). SQLite reads page 1 of a fresh
//   transaction from the file or from the log, never through a memory map, and keeps it
//   while the transaction lasts, so the last one read before the pin is the pinned
//   state's own. The copy checks it at its end all the same.
// - While a copy runs, the database file is read in large pieces and SQLite's reads of
//   one page are served from them: a read of the page cache costs the kernel about as
//   much for 1 MiB as for one page, and a memory map of it costs more still, a fault and
//   a walk of the page tables for every few pages. What the copy reads from the file is
//   fixed while the state is pinned: a checkpoint writes into the file only pages the
//   pinned state reads from the log.
struct SourceWatch {
  static constexpr sqlite3_int64 kAheadBytes = 1 << 20;

  bool pinning = true;
  std::vector<char> first_page;
  bool copying = false;
  std::unique_ptr<char[]> ahead;
  sqlite3_int64 ahead_from = 0;
  sqlite3_int64 ahead_size = 0;

  void note(const char* data, int amount) {
    if (!pinning || amount < 100 || std::memcmp(data, "SQLite format 3", 16) != 0) return;
    const unsigned field = (unsigned{static_cast<unsigned char>(data[16])} << 8) | static_cast<unsigned char>(data[17]);
    const unsigned page_size = field == 1 ? 65536u : field;
    if (static_cast<unsigned>(amount) == page_size) first_page.assign(data, data + amount);
  }

  int read_ahead(sqlite3_file* real, char* out, int amount, sqlite3_int64 offset) {
    const auto& io = *real->pMethods;
    if (offset < ahead_from || offset + amount > ahead_from + ahead_size) {
      ahead_size = 0;
      sqlite3_int64 file_size = 0;
      // Near the end, or when the size is unknown, the read is the file system's own.
      if (io.xFileSize(real, &file_size) != SQLITE_OK || offset + amount > file_size) {
        return io.xRead(real, out, amount, offset);
      }
      if (!ahead) ahead.reset(new char[kAheadBytes]);
      const sqlite3_int64 n = std::max<sqlite3_int64>(amount, std::min(kAheadBytes, file_size - offset));
      if (n > kAheadBytes) return io.xRead(real, out, amount, offset);
      if (const int rc = io.xRead(real, ahead.get(), static_cast<int>(n), offset); rc != SQLITE_OK) {
        return io.xRead(real, out, amount, offset);
      }
      ahead_from = offset;
      ahead_size = n;
    }
    std::memcpy(out, ahead.get() + (offset - ahead_from), static_cast<std::size_t>(amount));
    return SQLITE_OK;
  }
};

// The watch of the stream being opened on this thread; the files opened meanwhile keep it.
thread_local SourceWatch* opening_watch = nullptr;

struct SourceFile {
  sqlite3_file base;
  SourceWatch* watch;  // none for files other than the database and its log
  bool database;       // the database file itself, not its log
  sqlite3_file* real;  // the default file system's file, just after this one
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<SourceFile*>(f)->real; }
const sqlite3_io_methods& real_methods(sqlite3_file* f) { return *real_of(f)->pMethods; }

int source_close(sqlite3_file* f) { return real_methods(f).xClose(real_of(f)); }
int source_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  auto* file = reinterpret_cast<SourceFile*>(f);
  if (file->watch != nullptr && file->database && file->watch->copying) {
    return file->watch->read_ahead(file->real, static_cast<char*>(out), amount, offset);
  }
  const int rc = real_methods(f).xRead(file->real, out, amount, offset);
  if (file->watch != nullptr && rc == SQLITE_OK) file->watch->note(static_cast<const char*>(out), amount);
  return rc;
}
int source_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  return real_methods(f).xWrite(real_of(f), data, amount, offset);
}
int source_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_methods(f).xTruncate(real_of(f), size); }
int source_sync(sqlite3_file* f, int flags) { return real_methods(f).xSync(real_of(f), flags); }
int source_size(sqlite3_file* f, sqlite3_int64* size) { return real_methods(f).xFileSize(real_of(f), size); }
int source_lock(sqlite3_file* f, int level) { return real_methods(f).xLock(real_of(f), level); }
int source_unlock(sqlite3_file* f, int level) { return real_methods(f).xUnlock(real_of(f), level); }
int source_check_reserved(sqlite3_file* f, int* out) { return real_methods(f).xCheckReservedLock(real_of(f), out); }
int source_control(sqlite3_file* f, int op, void* arg) { return real_methods(f).xFileControl(real_of(f), op, arg); }
int source_sector_size(sqlite3_file* f) { return real_methods(f).xSectorSize(real_of(f)); }
int source_characteristics(sqlite3_file* f) { return real_methods(f).xDeviceCharacteristics(real_of(f)); }
int source_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_methods(f).xShmMap(real_of(f), region, size, extend, out);
}
int source_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_methods(f).xShmLock(real_of(f), offset, n, flags);
}
void source_shm_barrier(sqlite3_file* f) { real_methods(f).xShmBarrier(real_of(f)); }
int source_shm_unmap(sqlite3_file* f, int remove) { return real_methods(f).xShmUnmap(real_of(f), remove); }
int source_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return real_methods(f).xFetch(real_of(f), offset, amount, out);
}
int source_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return real_methods(f).xUnfetch(real_of(f), offset, p);
}

// The methods of a source file, of the same version as the file they pass on to.
const sqlite3_io_methods* source_file_methods(int version) {
  static const auto tables = [] {
    std::array<sqlite3_io_methods, 3> t{};
    for (int v = 1; v <= 3; ++v) {
      sqlite3_io_methods& m = t[v - 1];
      m.iVersion = v;
      m.xClose = source_close;
      m.xRead = source_read;
      m.xWrite = source_write;
      m.xTruncate = source_truncate;
      m.xSync = source_sync;
      m.xFileSize = source_size;
      m.xLock = source_lock;
      m.xUnlock = source_unlock;
      m.xCheckReservedLock = source_check_reserved;
      m.xFileControl = source_control;
      m.xSectorSize = source_sector_size;
      m.xDeviceCharacteristics = source_characteristics;
      if (v >= 2) {
        m.xShmMap = source_shm_map;
        m.xShmLock = source_shm_lock;
        m.xShmBarrier = source_shm_barrier;
        m.xShmUnmap = source_shm_unmap;
      }
      if (v >= 3) {
        m.xFetch = source_fetch;
        m.xUnfetch = source_unfetch;
      }
    }
    return t;
  }();
  return &tables[static_cast<std::size_t>(std::clamp(version, 1, 3) - 1)];
}

sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int source_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* f = reinterpret_cast<SourceFile*>(file);
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->real->pMethods = nullptr;
  f->watch = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) != 0 ? opening_watch : nullptr;
  f->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const int rc = real_vfs(vfs)->xOpen(real_vfs(vfs), name, f->real, flags, out_flags);
  // A file the default file system left without methods needs no close.
  file->pMethods = f->real->pMethods != nullptr ? source_file_methods(f->real->pMethods->iVersion) : nullptr;
  return rc;
}
int source_delete(sqlite3_vfs* vfs, const char* name, int sync) {
  return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync);
}
int source_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return real_vfs(vfs)->xAccess(real_vfs(vfs), name, flags, out);
}
int source_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return real_vfs(vfs)->xFullPathname(real_vfs(vfs), name, size, out);
}
void* source_dl_open(sqlite3_vfs* vfs, const char* name) { return real_vfs(vfs)->xDlOpen(real_vfs(vfs), name); }
void source_dl_error(sqlite3_vfs* vfs, int size, char* out) { real_vfs(vfs)->xDlError(real_vfs(vfs), size, out); }
void (*source_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return real_vfs(vfs)->xDlSym(real_vfs(vfs), handle, symbol);
}
void source_dl_close(sqlite3_vfs* vfs, void* handle) { real_vfs(vfs)->xDlClose(real_vfs(vfs), handle); }
int source_randomness(sqlite3_vfs* vfs, int n, char* out) { return real_vfs(vfs)->xRandomness(real_vfs(vfs), n, out); }
int source_sleep(sqlite3_vfs* vfs, int micros) { return real_vfs(vfs)->xSleep(real_vfs(vfs), micros); }
int source_current_time(sqlite3_vfs* vfs, double* out) { return real_vfs(vfs)->xCurrentTime(real_vfs(vfs), out); }
int source_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return real_vfs(vfs)->xGetLastError(real_vfs(vfs), size, out);
}
int source_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* real = real_vfs(vfs);
  if (real->iVersion >= 2 && real->xCurrentTimeInt64 != nullptr) return real->xCurrentTimeInt64(real, out);
  double days = 0;
  const int rc = real->xCurrentTime(real, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

constexpr const char* kSourceVfsName = "vorlane-image-source";

// Registered once over the default file system, never as the default itself.
bool register_source_vfs() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs* real = default_vfs();
    sqlite3_vfs v{};
    v.iVersion = 2;
    v.szOsFile = static_cast<int>(sizeof(SourceFile)) + real->szOsFile;
    v.mxPathname = real->mxPathname;
    v.zName = kSourceVfsName;
    v.pAppData = real;
    v.xOpen = source_open;
    v.xDelete = source_delete;
    v.xAccess = source_access;
    v.xFullPathname = source_full_pathname;
    v.xDlOpen = source_dl_open;
    v.xDlError = source_dl_error;
    v.xDlSym = source_dl_sym;
    v.xDlClose = source_dl_close;
    v.xRandomness = source_randomness;
    v.xSleep = source_sleep;
    v.xCurrentTime = source_current_time;
    v.xGetLastError = source_last_error;
    v.xCurrentTimeInt64 = source_current_time_int64;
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
  SourceWatch watch;  // outlives the source's files, which point at it
  SqliteHandle source;
  fs::path scratch;  // a private copy read in place of the source, removed with the stream
  std::uint32_t page_size = 0;
  std::uint32_t total_pages = 0;
  std::vector<char> header;  // the first page of the image, once known

  ~State() {
    source.reset();
    if (!scratch.empty()) discard_sqlite_copy(scratch);
  }

  std::uint64_t size() const { return std::uint64_t{total_pages} * page_size; }

  CopyTarget make_target(const Sink* sink) const {
    CopyTarget t;
    t.sink = sink;
    t.sent_first_page = &header;
    t.page_size = page_size;
    t.total_pages = total_pages;
    t.lock_page = static_cast<std::uint32_t>(0x40000000u / page_size) + 1;
    return t;
  }

  // The first page, then the others; why the image is not whole, if it is not.
  std::expected<void, std::string> write_to(const Sink& sink) {
    if (total_pages == 0) return {};
    if (header.empty()) {
      // The connection read no whole first page while the state was pinned: a copy
      // that keeps only that page finds it.
      CopyTarget probe = make_target(nullptr);
      if (auto failed = copy(probe)) return std::unexpected(std::move(*failed));
      if (probe.first_page.size() != page_size) return std::unexpected(std::string("the copy wrote no first page"));
      header = standalone_header(std::move(probe.first_page), total_pages);
    }
    CopyTarget target = make_target(&sink);
    if (!target.put(header.data(), header.size())) return std::unexpected(std::move(*target.fault));
    if (auto failed = copy(target)) {
      // The next call sends the copy's own first page.
      if (target.first_page_differs) header = standalone_header(std::move(target.first_page), total_pages);
      return std::unexpected(std::move(*failed));
    }
    if (!target.fill_to(total_pages + 1)) return std::unexpected(std::move(*target.fault));
    return {};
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
    // cache, so that pages are written out (handed on) soon after they are copied, while
    // they are still in the processor's cache.
    if (auto failed = exec_text(dest.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                                            "PRAGMA cache_size = -1024")) {
      return failed;
    }
    sqlite3_backup* backup = sqlite3_backup_init(dest.get(), "main", source.get(), "main");
    if (backup == nullptr) return std::string(sqlite3_errmsg(dest.get()));
    struct Copying {
      SourceWatch& watch;
      explicit Copying(SourceWatch& w) : watch(w) { watch.copying = true; }
      ~Copying() {
        watch.copying = false;
        watch.ahead_size = 0;
      }
    } copying(watch);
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
  if (!register_stream_vfs() || !register_source_vfs()) {
    return std::unexpected(FileWriteError{0, "cannot register the image stream"});
  }
  auto state = std::make_unique<State>();
  // The files opened from here to the pin report their whole first pages read.
  struct Watching {
    explicit Watching(SourceWatch* w) { opening_watch = w; }
    ~Watching() { opening_watch = nullptr; }
  } watching(&state->watch);
  auto src = open_copy_source(source, kSourceVfsName);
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
    state->watch.first_page.clear();
    src = open_sqlite(state->scratch, SQLITE_OPEN_READONLY, kSourceVfsName);
    if (!src) return std::unexpected(src.error());
  }
  state->source = std::move(*src);
  sqlite3* db = state->source.get();
  if (auto failed = exec_text(db, "BEGIN")) return std::unexpected(FileWriteError{0, *failed});
  // The first read opens the transaction that pins the state.
  auto tables = single_integer(db, "SELECT count(*) FROM sqlite_schema");
  if (!tables) return std::unexpected(FileWriteError{0, tables.error()});
  auto page_size = single_integer(db, "PRAGMA page_size");
  if (!page_size) return std::unexpected(FileWriteError{0, page_size.error()});
  auto pages = single_integer(db, "PRAGMA page_count");
  if (!pages) return std::unexpected(FileWriteError{0, pages.error()});
  state->watch.pinning = false;
  state->page_size = static_cast<std::uint32_t>(*page_size);
  state->total_pages = static_cast<std::uint32_t>(*pages);
  if (state->watch.first_page.size() == state->page_size && state->total_pages > 0) {
    state->header = standalone_header(std::move(state->watch.first_page), state->total_pages);
  }
  return std::unique_ptr<SqliteImageStream>(new SqliteImageStream(std::move(state)));
}

std::uint64_t SqliteImageStream::size() const { return state_->size(); }

std::expected<void, std::string> SqliteImageStream::write_to(const Sink& sink) { return state_->write_to(sink); }

}  // namespace vorlane
