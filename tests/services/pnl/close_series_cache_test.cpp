#include "services/pnl/close_series_cache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {
namespace {

using Day = std::chrono::local_days;

std::vector<std::uint8_t> series(int first_day, int count, const char* close) {
  CloseSeriesWriter writer;
  for (int i = 0; i < count; ++i) writer.add(Day(std::chrono::days(first_day + i)), *Decimal::parse(close));
  return {writer.bytes().begin(), writer.bytes().end()};
}

// The decoded closes of the same bytes are handed out again; other bytes under the same
// security (a series made again) are decoded afresh, a blob the reader refuses is none,
// and a series too large to keep is still read.
TEST(DecodedSeriesCache, ServesOnlyTheBytesItDecoded) {
  DecodedSeriesCache& cache = decoded_series_cache();
  constexpr std::int64_t kSecurity = 987'654'321;
  const auto a = series(19'000, 3, "10.5");
  const auto first = cache.read(kSecurity, a);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ(cache.read(kSecurity, a), first);

  auto b = a;
  b.back() ^= 1;  // the last close's mantissa
  const auto changed = cache.read(kSecurity, b);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed, first);
  EXPECT_NE(changed->back().close, first->back().close);
  EXPECT_EQ(cache.read(kSecurity, b), changed);
  EXPECT_EQ(cache.read(kSecurity + 1, b)->size(), 3u);

  const std::vector<std::uint8_t> refused{2, 0, 0};
  EXPECT_EQ(cache.read(kSecurity, refused), nullptr);

  const auto huge = series(0, static_cast<int>(DecodedSeriesCache::kMaxCloses) + 1, "1");
  const auto once = cache.read(kSecurity + 2, huge);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->size(), DecodedSeriesCache::kMaxCloses + 1);
  EXPECT_NE(cache.read(kSecurity + 2, huge), once);
}

}  // namespace
}  // namespace vorlane
