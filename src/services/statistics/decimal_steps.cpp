/*
 * Runs sums, quotients and products through one shared failure flag. Callers pass a single object
 * through a whole computation and ask for its status at the end, because after a failure the
 * returned figures are only placeholders.
 */
#include "services/statistics/decimal_steps.hpp"

namespace vorlane {

Decimal DecimalSteps::keep(const DecimalResult& r, const Decimal& fallback) {
  if (failed_) return fallback;
  if (!r) {
    failed_ = true;
    return fallback;
  }
  return *r;
}

void DecimalSteps::add(Decimal& sum, const Decimal& value) {
  if (failed_) return;
  auto r = sum + value;
  if (r)
    sum = r->round_dp(6);
  else
    failed_ = true;
}

Decimal DecimalSteps::quotient(const Decimal& a, const Decimal& b, unsigned places) {
  // The zero divisor is caught before the division, so it yields zero without marking a failure.
  if (b.is_zero() || failed_) return Decimal();
  return keep(a / b, Decimal()).round_dp(places);
}

Decimal DecimalSteps::mean(const Decimal& sum, std::int64_t count, unsigned places) {
  if (count <= 0) return Decimal();
  return quotient(sum, Decimal::from_i64(count), places);
}

Decimal DecimalSteps::product(const Decimal& a, const Decimal& b, unsigned places) {
  return keep(a * b, Decimal()).round_dp(places);
}

Status DecimalSteps::status() const {
  if (failed_) return fail(AppError::analysis("decimal overflow"));
  return {};
}

Decimal count_ratio(std::int64_t count, std::int64_t total) {
  if (total <= 0) return Decimal();
  auto r = Decimal::from_i64(count) / Decimal::from_i64(total);
  // For example, 2 of 3 gives 0.6667.
  return r ? r->round_dp(4) : Decimal();
}

Decimal average_amount(std::span<const Decimal> values, DecimalSteps& steps) {
  if (values.empty()) return Decimal();
  Decimal sum;
  for (const Decimal& v : values) steps.add(sum, v);
  return steps.mean(sum, static_cast<std::int64_t>(values.size()), 2);
}

}  // namespace vorlane
