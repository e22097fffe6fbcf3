// The decimal arithmetic of the statistics: running sums kept at 6 places, quotients
// rounded to the reply's places. The figures of real ledgers stay far inside the
// decimal range; a computation that leaves it is answered as an analysis error
// instead of a wrong figure. The first overflow is kept and every later step is a
// no-op, so a computation checks once, at its end.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"

namespace vorlane {

class DecimalSteps {
 public:
  // sum = round6(sum + value).
  void add(Decimal& sum, const Decimal& value);
  // a / b rounded to `places`; zero when b is zero.
  Decimal quotient(const Decimal& a, const Decimal& b, unsigned places);
  // sum / count rounded to `places`; zero when count is not positive.
  Decimal mean(const Decimal& sum, std::int64_t count, unsigned places);
  // a * b rounded to `places`.
  Decimal product(const Decimal& a, const Decimal& b, unsigned places);

  // The value of a computation of the caller's own; zero after an overflow.
  Decimal checked(const DecimalResult& r) { return keep(r, Decimal()); }

  bool failed() const { return failed_; }
  // AnalysisError after an overflow.
  Status status() const;

 private:
  Decimal keep(const DecimalResult& r, const Decimal& fallback);
  bool failed_ = false;
};

// count / total rounded to 4 places; zero when the total is zero or negative.
Decimal count_ratio(std::int64_t count, std::int64_t total);

// The 6-place running sum of the values over their number, rounded to 2 places; zero
// for no values.
Decimal average_amount(std::span<const Decimal> values, DecimalSteps& steps);

}  // namespace vorlane
