/*
 * Keeps decoded close series in memory so that an unchanged blob need not be decoded again. The
 * store is one per process, shared by all calls under a mutex, and an entry is used only while the
 * blob passed in equals the bytes it was made from. Its total is bounded by kMaxCloses, and no
 * entry is evicted to make room for another security.
 */
#include "services/pnl/close_series_cache.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace vorlane {

namespace {

struct CachedSeries {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<const std::vector<DatedClose>> closes;
};

struct SeriesStore {
  std::mutex mutex;
  std::unordered_map<std::int64_t, CachedSeries> entries;
  std::size_t closes = 0;
};

SeriesStore& series_store() {
  static SeriesStore s;
  return s;
}

}  // namespace

std::shared_ptr<const std::vector<DatedClose>> DecodedSeriesCache::read(std::int64_t security_id,
                                                                        std::span<const std::uint8_t> bytes) {
  SeriesStore& s = series_store();
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.entries.find(security_id); it != s.entries.end()) {
      const CachedSeries& e = it->second;
      if (e.bytes.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), e.bytes.begin()))
        return e.closes;
    }
  }
  // Decoding runs without the lock, so it does not hold up other readers; the entry is looked up
  // again afterwards, as another thread may have changed it meanwhile.
  auto decoded = std::make_shared<std::vector<DatedClose>>();
  if (!read_close_series(bytes, *decoded)) return nullptr;
  std::shared_ptr<const std::vector<DatedClose>> closes = std::move(decoded);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(security_id);
  const std::size_t replaced = it == s.entries.end() ? 0 : it->second.closes->size();
  if (s.closes - replaced + closes->size() > kMaxCloses) {
    // Full: what is there stays (a series made again goes, as it can no longer match).
    if (it != s.entries.end()) {
      s.closes -= replaced;
      // Callers that still hold the erased series keep it alive through their shared_ptr.
      s.entries.erase(it);
    }
    return closes;
  }
  s.closes = s.closes - replaced + closes->size();
  s.entries[security_id] = CachedSeries{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), closes};
  return closes;
}

DecodedSeriesCache& decoded_series_cache() {
  static DecodedSeriesCache cache;
  return cache;
}

}  // namespace vorlane
