// Tags and journal images at the sizes a long-kept ledger reaches:
//   - get_transaction_tags for 10,000 ids over 100,000 links (20,000 transactions with
//     five tags each): the ids as one JSON array, the links' ids and the tags read once;
//   - batch_set_transaction_tags "replace" of 1,000 transactions with 5 tags: one
//     transaction, 6,000 statements;
//   - save_journal_image of a 10 MB and a 30 MB PNG: Base64 decoding, the signature check
//     and the synced atomic write. "peak_bytes" is the most heap memory the call held
//     above what was allocated before it (operator new of this binary is counted).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/securities_schema.hpp"
#include "services/journal/journal_images.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/tags/tag_links.hpp"

namespace {

// Measures tag queries and image saving against files in temporary folders, and counts heap use by
// replacing the global operator new and delete of the whole program. The allocation functions keep
// a running total and a high-water mark, which the image benchmark reads around each save. The two
// tag benchmarks share one database built at first use: one reads it, the other rewrites part of
// its links but leaves their number unchanged.
std::atomic<std::int64_t> g_live_bytes{0};
std::atomic<std::int64_t> g_peak_bytes{0};

// fetch_add returns the old total, so n is added again to get the new one. The loop raises the
// peak without a lock: a failed exchange reloads peak, and the loop ends once another thread has
// stored a value at least as high. With 900 live bytes and a peak of 1,000, an allocation of 200
// sets the peak to 1,100.
void note_allocation(std::int64_t n) {
  const std::int64_t live = g_live_bytes.fetch_add(n, std::memory_order_relaxed) + n;
  std::int64_t peak = g_peak_bytes.load(std::memory_order_relaxed);
  while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

// Each block carries its size in front, so a delete knows what it gives back.
void* counted_alloc(std::size_t n) {
  // Sixteen bytes, though the size needs fewer, so that the pointer handed out keeps the 16-byte
  // alignment malloc gives on common 64-bit platforms. The header is left out of the count. Memory
  // must come from malloc here, as new would call back into this function.
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  note_allocation(static_cast<std::int64_t>(n));
  return static_cast<char*>(p) + 16;
}
// Accepts only null or a pointer from counted_alloc, since it steps back 16 bytes to find the real
// block. The size is read before the block is freed.
void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - 16;
  g_live_bytes.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block)), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

// These stand outside the unnamed namespace because replacements must be global. They have to stay
// a matched set: a block from this new given to the library's own delete would be freed at an
// address 16 bytes too high. Memory taken by direct malloc calls is not counted.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The size passed by the compiler is ignored, as the header already holds it.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

namespace fs = std::filesystem;
using namespace vorlane;

constexpr int kTransactions = 20'000;
constexpr int kTags = 50;
constexpr int kTagsPerTransaction = 5;

// mkdtemp overwrites the six X characters in place, so it needs the string's writable buffer. The
// returned pointer leads into that buffer and is copied into the path before the string goes away.
fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "vorlane-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

class TagFile {
 public:
  TagFile() : root_(make_temp_dir()) {
    auto pool = DbPool::open(root_ / "securities.db");
    if (!pool) {
      error_ = pool.error().debug_text();
      return;
    }
    pool_ = *pool;
    if (auto s = execute_script(*pool_, kSecuritiesSchema); !s) {
      error_ = s.error().debug_text();
      return;
    }
    // The fill runs in one transaction, so some 120,000 inserts share one commit instead of paying
    // for one each.
    auto filled = pool_->transaction([](sqlite::Connection& c) -> Status {
      using ledger_sql::run_bound;
      if (auto s = c.exec("INSERT INTO platforms (id, name) VALUES (1, 'P'); "
                          "INSERT INTO securities (id, code, name, market, sec_type) VALUES (1, '600000', 'S', 'SH', "
                          "'STOCK')");
          !s) {
        return s;
      }
      for (int t = 1; t <= kTags; ++t) {
        if (auto s = run_bound(c, "INSERT INTO tags (id, name, category) VALUES (?, ?, 'CUSTOM')", std::int64_t{t},
                               fmt::format("tag{}", t));
            !s) {
          return s;
        }
      }
      auto txn = c.prepare(
          "INSERT INTO transactions (id, platform_id, security_id, txn_date, txn_type, price, quantity, amount) "
          "VALUES (?, 1, 1, '2024-01-02', 'BUY', '10', 100, '1000')");
      auto link = c.prepare("INSERT INTO transaction_tags (transaction_id, tag_id, created_at) "
                            "VALUES (?, ?, '2024-01-02 10:00:00')");
      if (!txn) return fail(std::move(txn.error()));
      if (!link) return fail(std::move(link.error()));
      for (std::int64_t i = 1; i <= kTransactions; ++i) {
        if (auto s = ledger_sql::bind_all(*txn, i); !s) return s;
        if (auto s = txn->run(); !s) return s;
        txn->reset();
        for (int k = 0; k < kTagsPerTransaction; ++k) {
          // The offsets 0, 11, 22, 33 and 44 differ modulo 50, so no transaction gets a tag twice.
          // Transaction 1 gets tags 8, 19, 30, 41 and 2. Changing the step or kTags has to keep
          // this.
          if (auto s = ledger_sql::bind_all(*link, i, std::int64_t{1 + (i * 7 + k * 11) % kTags}); !s) return s;
          if (auto s = link->run(); !s) return s;
          link->reset();
        }
      }
      return {};
    });
    if (!filled) error_ = filled.error().debug_text();
  }
  // The pool is closed before its folder is deleted. A failed deletion lands in ec and is not
  // thrown out of the destructor.
  ~TagFile() {
    if (pool_) pool_->close();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  const std::optional<DbPool>& pool() const { return pool_; }
  const std::string& error() const { return error_; }

 private:
  fs::path root_;
  std::optional<DbPool> pool_;
  std::string error_;
};

const TagFile& tag_file() {
  static const TagFile file;
  return file;
}

void BM_GetTransactionTags10kIdsOver100kLinks(benchmark::State& state) {
  const TagFile& file = tag_file();
  if (!file.pool()) return state.SkipWithError(file.error().c_str());
  std::vector<std::int64_t> ids;
  // The odd ids from 1 to 19,999, which makes 10,000 ids with gaps instead of one solid range.
  for (std::int64_t i = 1; i <= kTransactions; i += 2) ids.push_back(i);
  std::size_t tags = 0;
  for (auto _ : state) {
    auto reply = get_transaction_tags(*file.pool(), ids);
    if (!reply) return state.SkipWithError(reply.error().message.c_str());
    // Restarted for each reply, so the counter shows one reply's tags, 10,000 * 5 = 50,000 for the
    // filled links, and not a sum over iterations.
    tags = 0;
    for (const auto& entry : *reply) tags += entry.tags.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["ids"] = static_cast<double>(ids.size());
  state.counters["tags"] = static_cast<double>(tags);
}
BENCHMARK(BM_GetTransactionTags10kIdsOver100kLinks)->Unit(benchmark::kMillisecond);

void BM_ReplaceTagsOf1000Transactions(benchmark::State& state) {
  const TagFile& file = tag_file();
  if (!file.pool()) return state.SkipWithError(file.error().c_str());
  std::vector<std::int64_t> ids;
  // Ids 13 to 13,000, spread over the table and within its 20,000 rows. Each transaction had five
  // tags and gets five again, so repeated iterations do not make the table grow.
  for (std::int64_t i = 1; i <= 1000; ++i) ids.push_back(i * 13);
  const std::vector<std::int64_t> tags = {3, 9, 17, 28, 41};
  const FixedClock clock(std::chrono::system_clock::now());
  for (auto _ : state) {
    auto done = batch_set_transaction_tags(*file.pool(), clock, ids, tags, std::string("replace"));
    if (!done) return state.SkipWithError(done.error().message.c_str());
  }
  state.counters["links"] = static_cast<double>(ids.size() * tags.size());
}
BENCHMARK(BM_ReplaceTagsOf1000Transactions)->Unit(benchmark::kMillisecond);

// Every folder of the desktop inside one temporary folder.
class BenchFolders final : public KnownFolders {
 public:
  explicit BenchFolders(fs::path root) : root_(std::move(root)) {}
  Result<fs::path> roaming_data_base() const override { return root_ / "data"; }
  Result<fs::path> local_data_base() const override { return root_ / "config"; }

 private:
  fs::path root_;
};

// Standard padded Base64, as a browser writes a data URL.
std::string encode_base64(std::string_view bytes) {
  // The length from libsodium includes the terminating NUL: 3 bytes need 4 characters and a buffer
  // of 5. The last character is therefore cut off below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

void BM_SaveJournalImage(benchmark::State& state) {
  // Decimal megabytes: argument 10 means 10,000,000 bytes.
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1000 * 1000;
  // A PNG signature and header followed by bytes that do not compress, as a screenshot's
  // deflated image data does not.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // The fixed seed gives the same image on every run. The header above passes its length, 16,
  // because it contains NUL bytes that would otherwise end the string early.
  std::mt19937_64 random(7);
  png.reserve(size);
  while (png.size() < size) png.push_back(static_cast<char>(random()));
  SaveJournalImageInput input{std::string("shot.png"), "data:image/png;base64," + encode_base64(png)};
  // clear() keeps the capacity, so shrink_to_fit asks for the raw image's memory to be released
  // before measuring starts.
  png.clear();
  png.shrink_to_fit();

  const fs::path root = make_temp_dir();
  const BenchFolders folders(root);
  const FixedClock clock(std::chrono::system_clock::now());
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live_bytes.load();
    // The peak only ever rises, so it is lowered to the current level before each save; otherwise
    // the larger peak from building the input could hide that of the call. With 14 MB live before
    // and a peak of 30 MB, the call is charged 16 MB.
    g_peak_bytes.store(before);
    auto saved = save_journal_image(folders, std::nullopt, clock, input);
    if (!saved) {
      state.SkipWithError(saved.error().message.c_str());
      // Leaves the loop and not the function, so the temporary folder is still removed below.
      break;
    }
    peak = std::max(peak, g_peak_bytes.load() - before);
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  // Includes the 22 characters of the data URL prefix: 10,000,000 bytes become 13,333,336
  // characters of Base64, 13,333,358 in all.
  state.counters["base64_bytes"] = static_cast<double>(input.base64_data.size());
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_SaveJournalImage)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace
