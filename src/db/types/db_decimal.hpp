// The forms of an exact decimal outside memory: a TEXT column holding its decimal text,
// and in JSON a string holding the same text. A JSON number is also read (integers
// exactly; other numbers through the shortest text of their double, except a whole
// number beyond the 64-bit range, whose digits the double has lost: that is refused).
#pragma once

#include "core/decimal.hpp"
#include "core/json_codec.hpp"

namespace vorlane {

// The column type and the JSON form share the in-memory type.
using DbDecimal = Decimal;

inline constexpr std::string_view kDecimalExpected = "a Decimal type representing a fixed-point number";

template <>
struct JsonCodec<Decimal> {
  static JsonResult<Decimal> read(const JsonIn& in);
  static void write(JsonOut& out, const Decimal& v) { out.string(v.to_string()); }
};

}  // namespace vorlane
