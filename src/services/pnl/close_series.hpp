// A security's stored closes kept as one blob beside its quotes (quotes_close_series), so
// that a replay reads the closes of its held spans without stepping through a quotes row
// for each day: a ten-year series is one short read where it was 2,500 rows.
//
// The blob is derived data: the securities database's triggers delete a security's
// series whenever one of its quotes rows at or before the series' through_date is
// written or deleted, so a kept series always holds exactly the closes of the rows up
// to that date. Rows after it (the days settled since) are read from the quotes.
//
// Layout: a format byte (1), then one 12-byte record per close in ascending day order:
// the day as a little-endian int32 count of days since 1970-01-01, then a little-endian
// uint64 holding mantissa << 6 | negative << 5 | scale. A close whose mantissa needs
// more than 58 bits is not kept (the security then keeps no series).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

// A view of a kept blob; the bytes must outlive it.
class CloseSeries {
 public:
  // None when the blob is not one this code writes (another format byte, a cut record,
  // a scale beyond a decimal's, days out of order): such a series is built again.
  static std::optional<CloseSeries> from_bytes(std::span<const std::uint8_t> bytes);

  std::size_t size() const { return count_; }
  std::chrono::local_days day(std::size_t i) const;
  Decimal close(std::size_t i) const;
  // The place of the first close after `day` (size() when none is).
  std::size_t first_after(std::chrono::local_days day) const;

 private:
  explicit CloseSeries(const std::uint8_t* records, std::size_t count) : records_(records), count_(count) {}
  const std::uint8_t* records_;
  std::size_t count_;
};

}  // namespace vorlane
