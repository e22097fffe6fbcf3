// A security's stored closes kept as one blob beside its quotes (quotes_close_series), so
// that a replay reads the closes of its held spans without stepping through a quotes row
// for each day: a ten-year series is one short read where it was 2,500 rows.
//
// The blob is derived data: the securities database's triggers delete a security's
// series whenever one of its quotes rows at or before the series' through_date is
// written or deleted, so a kept series always holds exactly the closes of the rows up
// to that date. Rows after it (the days settled since) are read from the quotes.
//
// Layout: a format byte (1), then per close in ascending day order: the days since the
// close before as an unsigned LEB128 varint (for the first, the zigzag-coded days since
// 1970-01-01), one byte of scale (bits 0-4) and sign (bit 5), and the mantissa as an
// unsigned LEB128 varint of at most 64 bits; four or five bytes a close. A close whose
// mantissa needs more than 64 bits is not kept (the security then keeps no series).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/decimal.hpp"

namespace vorlane {

// One close of a security, by its day.
struct DatedClose {
  std::chrono::local_days day;
  Decimal close;
};

class CloseSeriesWriter {
 public:
  CloseSeriesWriter();
  // False, and the series is spoilt, when the close does not fit a record or its day
  // does not come after the last one added.
  bool add(std::chrono::local_days day, const Decimal& close);
  // For a row that no series can hold.
  void give_up() { ok_ = false; }
  bool ok() const { return ok_; }
  std::span<const std::uint8_t> bytes() const;

 private:
  std::string bytes_;
  std::optional<std::chrono::local_days> last_;
  bool ok_ = true;
};

// The closes of a kept blob, oldest first, into `out` (emptied first; its room is kept
// for the next series). False when the blob is not one this code writes (another format
// byte, a cut record, a scale beyond a decimal's, days out of order): such a series is
// made again.
bool read_close_series(std::span<const std::uint8_t> bytes, std::vector<DatedClose>& out);

}  // namespace vorlane
