#include "services/pnl/close_series.hpp"

#include <cstring>

namespace vorlane {

namespace {

constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kRecord = 12;
constexpr unsigned __int128 kMantissaLimit = static_cast<unsigned __int128>(1) << 58;

std::int32_t read_i32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int32_t>(v);
}

std::uint64_t read_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void write_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

CloseSeriesWriter::CloseSeriesWriter() { bytes_.push_back(static_cast<char>(kFormat)); }

bool CloseSeriesWriter::add(std::chrono::local_days day, const Decimal& close) {
  if (!ok_) return false;
  const auto count = day.time_since_epoch().count();
  if (close.mantissa() >= kMantissaLimit || (last_ && day <= *last_) || count < INT32_MIN || count > INT32_MAX) {
    ok_ = false;
    return false;
  }
  last_ = day;
  write_le(bytes_, static_cast<std::uint32_t>(static_cast<std::int32_t>(count)), 4);
  const std::uint64_t packed = (static_cast<std::uint64_t>(close.mantissa()) << 6) |
                               (close.is_negative() ? 32u : 0u) | close.scale();
  write_le(bytes_, packed, 8);
  return true;
}

std::span<const std::uint8_t> CloseSeriesWriter::bytes() const {
  return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
}

std::optional<CloseSeries> CloseSeries::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes[0] != kFormat || (bytes.size() - 1) % kRecord != 0) return std::nullopt;
  const CloseSeries series(bytes.data() + 1, (bytes.size() - 1) / kRecord);
  for (std::size_t i = 0; i < series.count_; ++i) {
    const std::uint64_t packed = read_u64(series.records_ + i * kRecord + 4);
    const unsigned scale = packed & 31u;
    const bool negative = (packed & 32u) != 0;
    if (scale > Decimal::kMaxScale || (negative && (packed >> 6) == 0)) return std::nullopt;
    if (i > 0 && read_i32(series.records_ + i * kRecord) <= read_i32(series.records_ + (i - 1) * kRecord)) {
      return std::nullopt;
    }
  }
  return series;
}

std::chrono::local_days CloseSeries::day(std::size_t i) const {
  return std::chrono::local_days(std::chrono::days(read_i32(records_ + i * kRecord)));
}

Decimal CloseSeries::close(std::size_t i) const {
  const std::uint64_t packed = read_u64(records_ + i * kRecord + 4);
  // from_bytes checked every record, so the parts always make a decimal.
  return *Decimal::from_parts(packed >> 6, static_cast<unsigned>(packed & 31u), (packed & 32u) != 0);
}

std::size_t CloseSeries::first_after(std::chrono::local_days day) const {
  const std::int32_t wanted = static_cast<std::int32_t>(day.time_since_epoch().count());
  std::size_t lo = 0, hi = count_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (read_i32(records_ + mid * kRecord) <= wanted) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace vorlane
