// The kept close series this process decoded last, by security: a replay reads the
// series of every security the account holds, and trades recorded one after another
// read the same blobs again, so that decoding ten years of closes for each of hundreds
// of positions was most of what recording a trade cost besides its SQL.
//
// An entry is used only for the very bytes it was decoded from (compared in full, far
// cheaper than decoding them), so a series made again, or another user's file with the
// same security ids, is decoded afresh. The cache holds at most kMaxCloses closes in
// all (about 24 MB: two hundred positions of ten years); once full, a series not in it
// is decoded for its one read and not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "services/pnl/close_series.hpp"

namespace vorlane {

class DecodedSeriesCache {
 public:
  static constexpr std::size_t kMaxCloses = 500'000;

  // The closes of the blob, as read_close_series reads them; null when it refuses it.
  std::shared_ptr<const std::vector<DatedClose>> read(std::int64_t security_id,
                                                      std::span<const std::uint8_t> bytes);
};

// The process's one cache; safe to use from any thread.
DecodedSeriesCache& decoded_series_cache();

}  // namespace vorlane
