// A number that SQLite summed over decimal texts and cast back to text
// (CAST(SUM(x) AS TEXT)).
//
// SQLite adds such texts as doubles whenever one of them has a decimal point, and prints
// the double with 15 significant digits, switching to exponent form for magnitudes below
// 1e-4 or from 1e15 up: profits of 0.10, 0.20 and -0.30 sum to "5.55111512312578e-17".
// The stored-decimal reader refuses exponents (a stored column never holds one), so a
// sum is read through this type instead, which takes the plain and the exponent form and
// also an INTEGER or REAL that arrives without the cast. NULL is a fault here; a sum that
// may be NULL is read as std::optional<SqlSum>.
#pragma once

#include <optional>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/row.hpp"

namespace vorlane {

struct SqlSum {
  Decimal value;
};

template <>
struct ColumnCodec<SqlSum> {
  static ColumnResult<SqlSum> read(const sqlite::Statement& stmt, int i);
};

// The first column of the statement's first row read as a sum; none when there is no
// row or the value is NULL. DbError when the statement fails or the value is no number.
Result<std::optional<Decimal>> read_single_sum(sqlite::Statement& stmt);

}  // namespace vorlane
