#include "db/types/db_decimal.hpp"

#include <cmath>

namespace vorlane {

JsonResult<Decimal> JsonCodec<Decimal>::read(const JsonIn& in) {
  const Json& v = in.value();
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    if (auto d = Decimal::parse(text)) return *d;
    if (auto d = Decimal::parse_scientific(text)) return *d;
    return std::unexpected(in.invalid_value(kDecimalExpected));
  }
  if (v.is_number_unsigned()) return Decimal::from_u64(v.get<std::uint64_t>());
  if (v.is_number_integer()) return Decimal::from_i64(v.get<std::int64_t>());
  if (v.is_number_float()) {
    // A whole number outside the 64-bit range was written as an integer too long to
    // read exactly (18446744073709551621 reads as 2^64) or with an exponent: its digits
    // are lost either way, and a value stored rounded is worse than one refused.
    const double x = v.get<double>();
    if (std::trunc(x) == x && (x >= 0x1p64 || x < -0x1p63)) {
      return std::unexpected(in.invalid_value(kDecimalExpected));
    }
    auto d = Decimal::from_double(x);
    if (!d) return std::unexpected(in.invalid_value(kDecimalExpected));
    return *d;
  }
  return std::unexpected(in.invalid_type(kDecimalExpected));
}

}  // namespace vorlane
