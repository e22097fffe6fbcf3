// Exact decimal numbers for prices, quantities and money.
//
// A Decimal is sign * mantissa / 10^scale with an unsigned 96-bit mantissa and a scale of
// 0..28 digits after the point. The scale is part of the value's text: 5, 5.0 and 5.00 print
// differently but compare equal. Every operation that can fail (parsing, overflow, division
// by zero) returns the error as a value; nothing throws, aborts or overflows silently.
//
// When an exact result has more digits than fit, it is rounded half to even to the largest
// scale that still fits; only when even the integer part does not fit is it an error.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vorlane {

struct DecimalError {
  std::string message;

  bool operator==(const DecimalError&) const = default;
};

class Decimal;
using DecimalResult = std::expected<Decimal, DecimalError>;

class Decimal {
 public:
  static constexpr unsigned kMaxScale = 28;

  // Zero, scale 0.
  Decimal() = default;

  // Plain text: optional '-' or '+', digits, at most one '.' ("1." and ".5" are accepted).
  // No blanks, no exponent. Fractional digits beyond what fits are rounded half to even.
  static DecimalResult parse(std::string_view text);
  // True when `text` is exactly what parse(text)->to_string() gives back: an optional '-'
  // before a non-zero value, no leading zeros, a point only with digits after it, at most
  // 28 of them, and a value that fits. Lets a reader pass a stored figure on as it stands.
  static bool is_canonical_text(std::string_view text);
  // The same, followed by an optional 'e'/'E' and a signed integer exponent ("1.5e2" is 150,
  // "2.50e1" is 25.0: the scale is max(0, fractional digits - exponent)).
  static DecimalResult parse_scientific(std::string_view text);

  static Decimal from_i64(std::int64_t value);
  static Decimal from_u64(std::uint64_t value);
  // Refuses a mantissa of 2^96 or more and a scale above kMaxScale.
  static DecimalResult from_parts(unsigned __int128 mantissa, unsigned scale, bool negative);
  // The shortest decimal that reads back as the same double, without trailing zeros.
  // NaN and infinities are refused; magnitudes of 2^96 and more are an overflow.
  static DecimalResult from_double(double value);

  // +-79228162514264337593543950335, scale 0.
  static Decimal max_value();
  static Decimal min_value();

  unsigned scale() const { return scale_; }
  unsigned __int128 mantissa() const { return mantissa_; }
  bool is_negative() const { return negative_; }
  bool is_zero() const { return mantissa_ == 0; }
  // -1, 0 or 1.
  int signum() const { return is_zero() ? 0 : (negative_ ? -1 : 1); }
  Decimal neg() const { return Decimal(mantissa_, scale_, !negative_ && mantissa_ != 0); }
  Decimal abs() const { return Decimal(mantissa_, scale_, false); }
  Decimal operator-() const { return neg(); }

  // a + b, a - b: scale max(scale(a), scale(b)).
  DecimalResult add(const Decimal& other) const;
  DecimalResult sub(const Decimal& other) const;
  // Scale scale(a) + scale(b), reduced by rounding when that exceeds 28 or the mantissa.
  DecimalResult mul(const Decimal& other) const;
  // Scale at least max(0, scale(a) - scale(b)), extended while digits remain (up to 28).
  DecimalResult div(const Decimal& other) const;
  // a - b * trunc(a / b): the sign of a, scale max(scale(a), scale(b)). Always exact.
  DecimalResult rem(const Decimal& other) const;

  // Reduce the scale to `places` (never pads): half to even, half away from zero, toward zero.
  Decimal round_dp(unsigned places) const;
  Decimal round_dp_away(unsigned places) const;
  Decimal trunc_dp(unsigned places) const;
  // To scale 0, toward negative / positive infinity.
  Decimal floor() const;
  Decimal ceil() const;
  // Trailing fractional zeros removed (0.00 becomes 0).
  Decimal normalize() const;

  // "-150.00", "0.0003": exactly `scale` digits after the point, no exponent.
  std::string to_string() const;
  // Exactly `places` digits after the point: rounded half to even, or padded with zeros.
  std::string format_fixed(unsigned places) const;
  // The double nearest to the value.
  double to_double() const;
  // The integer part (toward zero); an error when it is outside the int64 range.
  std::expected<std::int64_t, DecimalError> to_i64_trunc() const;

  // Numeric comparison: 5 == 5.00. Use to_string() to tell the scales apart.
  friend bool operator==(const Decimal& a, const Decimal& b);
  friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b);

 private:
  struct Impl;

  Decimal(unsigned __int128 mantissa, unsigned scale, bool negative)
      : mantissa_(mantissa), scale_(static_cast<std::uint8_t>(scale)), negative_(negative) {}

  unsigned __int128 mantissa_ = 0;  // always < 2^96
  std::uint8_t scale_ = 0;          // always <= kMaxScale
  bool negative_ = false;           // never set for zero
};

// Operators take a Decimal or a DecimalResult on either side and hand back the first error,
// so a chain such as `(price * qty) - fee` is checked once at the end.
DecimalResult operator+(const Decimal& a, const Decimal& b);
DecimalResult operator+(const DecimalResult& a, const Decimal& b);
DecimalResult operator+(const Decimal& a, const DecimalResult& b);
DecimalResult operator+(const DecimalResult& a, const DecimalResult& b);

DecimalResult operator-(const Decimal& a, const Decimal& b);
DecimalResult operator-(const DecimalResult& a, const Decimal& b);
DecimalResult operator-(const Decimal& a, const DecimalResult& b);
DecimalResult operator-(const DecimalResult& a, const DecimalResult& b);

DecimalResult operator*(const Decimal& a, const Decimal& b);
DecimalResult operator*(const DecimalResult& a, const Decimal& b);
DecimalResult operator*(const Decimal& a, const DecimalResult& b);
DecimalResult operator*(const DecimalResult& a, const DecimalResult& b);

DecimalResult operator/(const Decimal& a, const Decimal& b);
DecimalResult operator/(const DecimalResult& a, const Decimal& b);
DecimalResult operator/(const Decimal& a, const DecimalResult& b);
DecimalResult operator/(const DecimalResult& a, const DecimalResult& b);

DecimalResult operator%(const Decimal& a, const Decimal& b);
DecimalResult operator%(const DecimalResult& a, const Decimal& b);
DecimalResult operator%(const Decimal& a, const DecimalResult& b);
DecimalResult operator%(const DecimalResult& a, const DecimalResult& b);

// Writes to_string(); lets test frameworks and diagnostics print values.
std::ostream& operator<<(std::ostream& out, const Decimal& value);

}  // namespace vorlane
