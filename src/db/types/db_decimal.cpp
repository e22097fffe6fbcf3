#include "db/types/db_decimal.hpp"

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
    auto d = Decimal::from_double(v.get<double>());
    if (!d) return std::unexpected(in.invalid_value(kDecimalExpected));
    return *d;
  }
  return std::unexpected(in.invalid_type(kDecimalExpected));
}

}  // namespace vorlane
