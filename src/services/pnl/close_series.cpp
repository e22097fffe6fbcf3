#include "services/pnl/close_series.hpp"

#include <cstddef>
#include <limits>

namespace vorlane {

namespace {

constexpr std::uint8_t kFormat = 1;
constexpr std::uint8_t kScaleBits = 31;
constexpr std::uint8_t kNegativeBit = 32;

// The most a record takes: two varints of 64 bits (10 bytes each) and the scale byte.
constexpr std::size_t kMaxRecord = 21;

// Writes `v` at `out`, answering the end of what it wrote.
char* put_varint(char* out, std::uint64_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<char>(v);
  return out;
}

// Reads a varint of at most 64 bits at `p`, moving it past; none when cut or too long.
std::optional<std::uint64_t> take_varint(const std::uint8_t*& p, const std::uint8_t* end) {
  std::uint64_t v = 0;
  for (unsigned shift = 0; p < end && shift < 64; shift += 7) {
    const std::uint8_t byte = *p++;
    const std::uint64_t bits = byte & 0x7F;
    if (shift == 63 && bits > 1) return std::nullopt;
    v |= bits << shift;
    if ((byte & 0x80) == 0) return v;
  }
  return std::nullopt;
}

std::uint64_t zigzag(std::int64_t v) { return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63); }
std::int64_t unzigzag(std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }

}  // namespace

CloseSeriesWriter::CloseSeriesWriter() { bytes_.push_back(static_cast<char>(kFormat)); }

bool CloseSeriesWriter::add(std::chrono::local_days day, const Decimal& close) {
  if (!ok_) return false;
  if (close.mantissa() > std::numeric_limits<std::uint64_t>::max() || (last_ && day <= *last_)) {
    ok_ = false;
    return false;
  }
  // A record is coded straight into the room after the last one: a series of thousands
  // of closes appended byte by byte, or copied in from a buffer, spent more on the
  // appending than on the coding.
  const std::uint64_t step = last_ ? static_cast<std::uint64_t>((day - *last_).count())
                                   : zigzag(day.time_since_epoch().count());
  const char head = static_cast<char>(close.scale() | (close.is_negative() ? kNegativeBit : 0));
  const auto mantissa = static_cast<std::uint64_t>(close.mantissa());
  last_ = day;
  const std::size_t size = bytes_.size();
  bytes_.resize_and_overwrite(size + kMaxRecord, [&](char* data, std::size_t) {
    char* end = put_varint(data + size, step);
    *end++ = head;
    end = put_varint(end, mantissa);
    return static_cast<std::size_t>(end - data);
  });
  return true;
}

std::span<const std::uint8_t> CloseSeriesWriter::bytes() const {
  return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
}

bool read_close_series(std::span<const std::uint8_t> bytes, std::vector<DatedClose>& out) {
  out.clear();
  if (bytes.empty() || bytes[0] != kFormat) return false;
  const std::uint8_t* p = bytes.data() + 1;
  const std::uint8_t* const end = bytes.data() + bytes.size();
  // Days as a plain count, so that no step can leave the calendar's range unseen.
  std::int64_t day = 0;
  while (p < end) {
    const auto step = take_varint(p, end);
    if (!step) return false;
    if (out.empty()) {
      day = unzigzag(*step);
    } else if (*step == 0 || *step > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ||
               __builtin_add_overflow(day, static_cast<std::int64_t>(*step), &day)) {
      return false;
    }
    if (day < std::numeric_limits<std::int32_t>::min() || day > std::numeric_limits<std::int32_t>::max() || p >= end) {
      return false;
    }
    const std::uint8_t head = *p++;
    const auto mantissa = take_varint(p, end);
    if (!mantissa || (head & ~(kScaleBits | kNegativeBit)) != 0) return false;
    const bool negative = (head & kNegativeBit) != 0;
    if (negative && *mantissa == 0) return false;
    auto close = Decimal::from_parts(*mantissa, head & kScaleBits, negative);
    if (!close) return false;
    out.push_back(DatedClose{std::chrono::local_days(std::chrono::days(day)), *close});
  }
  return true;
}

}  // namespace vorlane
