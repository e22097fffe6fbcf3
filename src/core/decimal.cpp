#include "core/decimal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

namespace vorlane {
namespace {

using u128 = unsigned __int128;
using u64 = std::uint64_t;

constexpr unsigned kMaxScale = Decimal::kMaxScale;
constexpr u128 kLimit = u128{1} << 96;  // every mantissa is below this

constexpr std::array<u128, 39> kPow10 = [] {
  std::array<u128, 39> table{};
  u128 value = 1;
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = value;
    if (i + 1 < table.size()) value *= 10;
  }
  return table;
}();

constexpr std::array<u64, 20> kPow10U64 = [] {
  std::array<u64, 20> table{};
  u64 value = 1;
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = value;
    if (i + 1 < table.size()) value *= 10;
  }
  return table;
}();

// The largest q with q * 10^k < 2^96, so that appending k digits can be checked before the
// multiplication could wrap.
constexpr std::array<u128, 20> kMaxBeforeShift = [] {
  std::array<u128, 20> table{};
  for (std::size_t k = 0; k < table.size(); ++k) table[k] = (kLimit - 1) / kPow10[k];
  return table;
}();

const char* const kOverflow = "Decimal overflow";
const char* const kDivisionByZero = "Division by zero";
const char* const kParseOverflow = "Invalid decimal: overflow from too many digits";

std::unexpected<DecimalError> error(const char* message) {
  return std::unexpected(DecimalError{message});
}

// Unsigned 256-bit integer, just wide enough for a 96-bit mantissa times a 96-bit mantissa
// or times 10^28. Limbs are little-endian.
struct U256 {
  std::array<u64, 4> limb{};

  static U256 from(u128 value) {
    U256 out;
    out.limb[0] = static_cast<u64>(value);
    out.limb[1] = static_cast<u64>(value >> 64);
    return out;
  }

  static U256 mul(u128 a, u128 b) {
    const u64 x[2] = {static_cast<u64>(a), static_cast<u64>(a >> 64)};
    const u64 y[2] = {static_cast<u64>(b), static_cast<u64>(b >> 64)};
    U256 out;
    for (int i = 0; i < 2; ++i) {
      u64 carry = 0;
      for (int j = 0; j < 2; ++j) {
        // (2^64-1)^2 + 2 * (2^64-1) == 2^128 - 1: never wraps.
        const u128 t = u128{x[i]} * y[j] + out.limb[i + j] + carry;
        out.limb[i + j] = static_cast<u64>(t);
        carry = static_cast<u64>(t >> 64);
      }
      out.limb[i + 2] = carry;
    }
    return out;
  }

  // Both operands come from values below 2^191, so the sum cannot leave 256 bits.
  static U256 add(const U256& a, const U256& b) {
    U256 out;
    u64 carry = 0;
    for (int i = 0; i < 4; ++i) {
      const u128 t = u128{a.limb[i]} + b.limb[i] + carry;
      out.limb[i] = static_cast<u64>(t);
      carry = static_cast<u64>(t >> 64);
    }
    return out;
  }

  // Requires a >= b.
  static U256 sub(const U256& a, const U256& b) {
    U256 out;
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
      const u64 d = a.limb[i] - b.limb[i];
      const u64 next_borrow = (a.limb[i] < b.limb[i]) || (d < borrow) ? 1 : 0;
      out.limb[i] = d - borrow;
      borrow = next_borrow;
    }
    return out;
  }

  friend std::strong_ordering operator<=>(const U256& a, const U256& b) {
    for (int i = 3; i >= 0; --i) {
      if (a.limb[i] != b.limb[i]) return a.limb[i] <=> b.limb[i];
    }
    return std::strong_ordering::equal;
  }
  friend bool operator==(const U256& a, const U256& b) = default;

  bool below_limit() const { return limb[3] == 0 && limb[2] == 0 && (limb[1] >> 32) == 0; }
  // At least 2^160, which exceeds 2^96 * 10^19.
  bool at_least_2_160() const { return limb[3] != 0 || (limb[2] >> 32) != 0; }
  u128 low128() const { return (u128{limb[1]} << 64) | limb[0]; }

  // Divides in place and returns the remainder.
  u64 divmod(u64 divisor) {
    u64 rest = 0;
    for (int i = 3; i >= 0; --i) {
      const u128 cur = (u128{rest} << 64) | limb[i];
      limb[i] = static_cast<u64>(cur / divisor);
      rest = static_cast<u64>(cur - u128{limb[i]} * divisor);
    }
    return rest;
  }
};

// What half-to-even rounding needs to know about the digits being dropped: the first of
// them, and whether any digit after it is non-zero.
struct Tail {
  unsigned digit = 0;
  bool sticky = false;

  // Drops k more digits (rest < 10^k) that sit above the ones dropped so far.
  void push(u64 rest, unsigned k) {
    const u64 below = kPow10U64[k - 1];
    sticky = sticky || digit != 0 || rest % below != 0;
    digit = static_cast<unsigned>(rest / below);
  }

  bool rounds_up(bool odd) const { return digit > 5 || (digit == 5 && (sticky || odd)); }
};

struct Aligned {
  unsigned scale;
  unsigned shift_a;  // digits appended to a's mantissa to reach `scale`
  unsigned shift_b;
};

Aligned align(unsigned scale_a, unsigned scale_b) {
  const unsigned scale = std::max(scale_a, scale_b);
  return {scale, scale - scale_a, scale - scale_b};
}

// Appends k digits to q, the next digits of rest / divisor; leaves q and rest untouched and
// answers false when the result would reach 2^96. rest < divisor and rest * 10^k must fit.
bool append_quotient_digits(u128& q, u128& rest, u128 divisor, unsigned k) {
  if (q > kMaxBeforeShift[k]) return false;
  const u128 x = rest * kPow10[k];
  const u128 digits = x / divisor;
  const u128 next = q * kPow10[k] + digits;
  if (next >= kLimit) return false;
  q = next;
  rest = x - digits * divisor;
  return true;
}

int digit_of(char c) {
  return c - '0';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The pieces of "[sign]digits[.digits]" once its characters have been checked.
struct PlainParts {
  bool negative = false;
  std::string_view int_digits;
  std::string_view frac_digits;
};

std::expected<PlainParts, DecimalError> split_plain(std::string_view text) {
  PlainParts parts;
  std::size_t start = 0;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    parts.negative = text[0] == '-';
    start = 1;
  }
  std::size_t point = std::string_view::npos;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c)) continue;
    if (c == '.') {
      if (point != std::string_view::npos) return error("Invalid decimal: two decimal points");
      point = i;
      continue;
    }
    return error("Invalid decimal: unknown character");
  }
  if (point == std::string_view::npos) {
    parts.int_digits = text.substr(start);
  } else {
    parts.int_digits = text.substr(start, point - start);
    parts.frac_digits = text.substr(point + 1);
  }
  if (parts.int_digits.empty() && parts.frac_digits.empty()) return error("Invalid decimal: no digits");
  return parts;
}

}  // namespace

struct Decimal::Impl {
  static Decimal make(u128 mantissa, unsigned scale, bool negative) {
    return Decimal(mantissa, scale, negative && mantissa != 0);
  }

  // Rounds the truncated mantissa q (< 2^96) by the dropped tail. A carry into bit 96 is only
  // possible from 2^96 - 1; one more digit is then dropped, re-rounding from the exact tail.
  static std::optional<Decimal> finish(u128 q, unsigned scale, Tail tail, bool negative) {
    while (true) {
      const u128 rounded = q + (tail.rounds_up((q & 1) != 0) ? 1 : 0);
      if (rounded < kLimit) return make(rounded, scale, negative);
      if (scale == 0) return std::nullopt;
      tail.push(static_cast<u64>(q % 10), 1);
      q /= 10;
      --scale;
    }
  }

  // The exact value `value / 10^scale` brought to the largest scale <= 28 that fits.
  static std::optional<Decimal> fit(U256 value, unsigned scale, bool negative) {
    Tail tail;
    while (scale > kMaxScale) {
      const unsigned k = std::min(scale - kMaxScale, 19u);
      tail.push(value.divmod(kPow10U64[k]), k);
      scale -= k;
    }
    // Large excesses first, 19 digits at a time, then digit by digit to the exact fit.
    while (value.at_least_2_160() && scale >= 19) {
      tail.push(value.divmod(kPow10U64[19]), 19);
      scale -= 19;
    }
    while (!value.below_limit()) {
      if (scale == 0) return std::nullopt;
      tail.push(value.divmod(10), 1);
      --scale;
    }
    return finish(value.low128(), scale, tail, negative);
  }

  static DecimalResult add_signed(const Decimal& a, u128 b_mantissa, unsigned b_scale, bool b_negative) {
    const Aligned al = align(a.scale_, b_scale);
    const bool same_sign = a.negative_ == b_negative;
    // Up to 9 appended digits keep both below 2^126, so the u128 sum cannot wrap.
    if (al.shift_a <= 9 && al.shift_b <= 9) {
      const u128 x = a.mantissa_ * kPow10[al.shift_a];
      const u128 y = b_mantissa * kPow10[al.shift_b];
      u128 sum;
      bool negative;
      if (same_sign) {
        sum = x + y;
        negative = a.negative_;
      } else if (x >= y) {
        sum = x - y;
        negative = a.negative_;
      } else {
        sum = y - x;
        negative = b_negative;
      }
      if (sum < kLimit) return make(sum, al.scale, negative);
      if (auto fitted = fit(U256::from(sum), al.scale, negative)) return *fitted;
      return error(kOverflow);
    }
    const U256 x = U256::mul(a.mantissa_, kPow10[al.shift_a]);
    const U256 y = U256::mul(b_mantissa, kPow10[al.shift_b]);
    U256 sum;
    bool negative;
    if (same_sign) {
      sum = U256::add(x, y);
      negative = a.negative_;
    } else if (x >= y) {
      sum = U256::sub(x, y);
      negative = a.negative_;
    } else {
      sum = U256::sub(y, x);
      negative = b_negative;
    }
    if (auto fitted = fit(sum, al.scale, negative)) return *fitted;
    return error(kOverflow);
  }

  static DecimalResult mul(const Decimal& a, const Decimal& b) {
    const unsigned scale = a.scale_ + b.scale_;
    const bool negative = a.negative_ != b.negative_;
    if ((a.mantissa_ >> 64) == 0 && (b.mantissa_ >> 64) == 0) {
      const u128 product = u128{static_cast<u64>(a.mantissa_)} * static_cast<u64>(b.mantissa_);
      if (product < kLimit && scale <= kMaxScale) return make(product, scale, negative);
      if (auto fitted = fit(U256::from(product), scale, negative)) return *fitted;
      return error(kOverflow);
    }
    if (auto fitted = fit(U256::mul(a.mantissa_, b.mantissa_), scale, negative)) return *fitted;
    return error(kOverflow);
  }

  // Long division over the digits of a's mantissa followed by zeros. Because the divisor is
  // below 2^96, every remainder times 10^chunk still fits in 128 bits.
  static DecimalResult div(const Decimal& a, const Decimal& b) {
    if (b.mantissa_ == 0) return error(kDivisionByZero);
    const bool negative = a.negative_ != b.negative_;
    const u128 divisor = b.mantissa_;
    const unsigned chunk = (divisor >> 64) == 0 ? 19 : 9;

    // At scale max(0, sa - sb) the quotient is a.m * 10^(max(0, sb - sa)) / b.m.
    unsigned scale = a.scale_ >= b.scale_ ? a.scale_ - b.scale_ : 0;
    unsigned mandatory = b.scale_ > a.scale_ ? b.scale_ - a.scale_ : 0;
    u128 q = a.mantissa_ / divisor;
    u128 rest = a.mantissa_ - q * divisor;
    while (mandatory > 0) {
      const unsigned k = std::min(mandatory, chunk);
      if (!append_quotient_digits(q, rest, divisor, k)) return error(kOverflow);
      mandatory -= k;
    }

    while (rest != 0 && scale < kMaxScale) {
      const unsigned k = std::min(chunk, kMaxScale - scale);
      if (append_quotient_digits(q, rest, divisor, k)) {
        scale += k;
        // Digit by digit the quotient would have stopped where the remainder ran out, and
        // that last digit is non-zero: drop the zeros the chunk appended after it.
        for (unsigned extra = 0; rest == 0 && extra < k && q % 10 == 0; ++extra) {
          q /= 10;
          --scale;
        }
        continue;
      }
      // Close to the 96-bit limit: take single digits for as long as they fit.
      while (rest != 0 && scale < kMaxScale && append_quotient_digits(q, rest, divisor, 1)) ++scale;
      break;
    }

    Tail tail;
    if (rest != 0) {
      const u128 x = rest * 10;
      const u128 digit = x / divisor;
      tail.digit = static_cast<unsigned>(digit);
      tail.sticky = x != digit * divisor;
    }
    if (auto fitted = finish(q, scale, tail, negative)) return *fitted;
    return error(kOverflow);
  }

  static DecimalResult rem(const Decimal& a, const Decimal& b) {
    if (b.mantissa_ == 0) return error(kDivisionByZero);
    const Aligned al = align(a.scale_, b.scale_);
    u128 rest;
    if (al.shift_b > 0) {
      // b scaled up; once it exceeds a's mantissa (< 2^96) the remainder is a itself.
      if (b.mantissa_ > (kLimit - 1) / kPow10[al.shift_b]) {
        rest = a.mantissa_;
      } else {
        rest = a.mantissa_ % (b.mantissa_ * kPow10[al.shift_b]);
      }
    } else {
      // (a.m * 10^k) mod b.m, in steps of 9 digits so rest * 10^9 stays below 2^126.
      rest = a.mantissa_ % b.mantissa_;
      unsigned left = al.shift_a;
      while (left > 0) {
        const unsigned k = std::min(left, 9u);
        rest = (rest * kPow10[k]) % b.mantissa_;
        left -= k;
      }
    }
    // |result| < min(|a|, |b|) in value, so it always fits at the aligned scale.
    return make(rest, al.scale, a.negative_);
  }

  // Digits already checked to be '0'..'9'.
  static DecimalResult from_digits(std::string_view int_digits, std::string_view frac_digits, bool negative) {
    u128 m = 0;
    for (const char c : int_digits) {
      m = m * 10 + static_cast<unsigned>(digit_of(c));
      if (m >= kLimit) return error(kParseOverflow);
    }
    unsigned scale = 0;
    Tail tail;
    bool cut = false;
    for (const char c : frac_digits) {
      const unsigned d = static_cast<unsigned>(digit_of(c));
      if (!cut) {
        const u128 next = m * 10 + d;
        if (scale < kMaxScale && next < kLimit) {
          m = next;
          ++scale;
          continue;
        }
        cut = true;
        tail.digit = d;
      } else if (d != 0) {
        tail.sticky = true;
        break;
      }
    }
    if (auto fitted = finish(m, scale, tail, negative)) return *fitted;
    return error(kParseOverflow);
  }

  // q = m / 10^k, r = m % 10^k for dropping k digits, k <= 28.
  struct Split {
    u128 q;
    u128 r;
    u128 half;
  };
  static Split split(u128 mantissa, unsigned k) {
    const u128 p = kPow10[k];
    const u128 q = mantissa / p;
    return {q, mantissa - q * p, p / 2};
  }

  enum class Mode { HalfEven, HalfAway, Down };

  static Decimal reduce_scale(const Decimal& d, unsigned places, Mode mode) {
    if (places >= d.scale_) return d;
    const Split s = split(d.mantissa_, d.scale_ - places);
    bool up = false;
    switch (mode) {
      case Mode::HalfEven:
        up = s.r > s.half || (s.r == s.half && (s.q & 1) != 0);
        break;
      case Mode::HalfAway:
        up = s.r >= s.half;
        break;
      case Mode::Down:
        break;
    }
    // q < 2^96 / 10, so q + 1 still fits.
    return make(s.q + (up ? 1 : 0), places, d.negative_);
  }

  static Decimal to_integer(const Decimal& d, bool toward_positive) {
    if (d.scale_ == 0) return d;
    const Split s = split(d.mantissa_, d.scale_);
    const bool away = s.r != 0 && (d.negative_ != toward_positive);
    return make(s.q + (away ? 1 : 0), 0, d.negative_);
  }

  static std::weak_ordering compare_magnitude(const Decimal& a, const Decimal& b) {
    if (a.scale_ == b.scale_) return a.mantissa_ <=> b.mantissa_;
    if (a.scale_ < b.scale_) return 0 <=> compare_magnitude(b, a);
    // a has more fractional digits: compare a's integer-aligned part with b.
    const unsigned k = a.scale_ - b.scale_;
    if (k <= 9) return a.mantissa_ <=> b.mantissa_ * kPow10[k];  // < 2^126
    const Split s = split(a.mantissa_, k);
    if (s.q != b.mantissa_) return s.q <=> b.mantissa_;
    return s.r != 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
  }
};

DecimalResult Decimal::parse(std::string_view text) {
  if (text.empty()) return error("Invalid decimal: empty");
  // A text of at most 19 characters holds at most 19 digits, which a 64-bit mantissa
  // holds exactly at a scale below the limit: every stored figure is read in one pass.
  // Anything else (no digit, a stray character, a long text) takes the general path.
  if (text.size() <= 19) {
    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (negative || text[0] == '+') i = 1;
    std::uint64_t m = 0;
    unsigned scale = 0;
    unsigned digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (is_digit(c)) {
        m = m * 10 + static_cast<unsigned>(c - '0');
        ++digits;
        if (point) ++scale;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
    }
    if (i == text.size() && digits > 0) return Impl::make(m, scale, negative);
  }
  auto parts = split_plain(text);
  if (!parts) return std::unexpected(std::move(parts.error()));
  return Impl::from_digits(parts->int_digits, parts->frac_digits, parts->negative);
}

bool Decimal::is_canonical_text(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  const std::size_t int_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  const std::size_t int_digits = i - int_start;
  // "0" alone, or digits without a leading zero.
  if (int_digits == 0 || (int_digits > 1 && text[int_start] == '0')) return false;
  std::size_t frac_digits = 0;
  if (i < text.size()) {
    if (text[i] != '.') return false;
    const std::size_t frac_start = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    frac_digits = i - frac_start;
    if (frac_digits == 0 || i != text.size()) return false;
  }
  if (frac_digits > kMaxScale) return false;
  // The mantissa is the digits without the point, leading zeros dropped ("0.05" is 5);
  // it must stay below 2^96, whose 29 digits are compared only at that length.
  const std::string_view fraction = frac_digits > 0 ? text.substr(int_start + int_digits + 1) : std::string_view();
  std::size_t significant = int_digits + frac_digits;
  if (text[int_start] == '0') {
    const std::size_t first = fraction.find_first_not_of('0');
    if (first == std::string_view::npos) return !negative;  // zero has no sign
    significant = frac_digits - first;
  }
  constexpr std::string_view kLargest = "79228162514264337593543950335";  // 2^96 - 1
  if (significant > kLargest.size()) return false;
  if (significant == kLargest.size()) {
    const std::string digits = std::string(text.substr(int_start, int_digits)).append(fraction);
    return std::string_view(digits).substr(digits.size() - significant) <= kLargest;
  }
  return true;
}

DecimalResult Decimal::parse_scientific(std::string_view text) {
  if (text.empty()) return error("Invalid decimal: empty");
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa_text = text.substr(0, e);
  if (mantissa_text.empty()) return error("Invalid decimal: no digits");
  auto parts = split_plain(mantissa_text);
  if (!parts) return std::unexpected(std::move(parts.error()));
  if (e == std::string_view::npos) {
    return Impl::from_digits(parts->int_digits, parts->frac_digits, parts->negative);
  }

  std::string_view exp_text = text.substr(e + 1);
  bool exp_negative = false;
  if (!exp_text.empty() && (exp_text[0] == '-' || exp_text[0] == '+')) {
    exp_negative = exp_text[0] == '-';
    exp_text.remove_prefix(1);
  }
  if (exp_text.empty()) return error("Invalid decimal: no digits in exponent");
  // An exponent beyond digits + 30 either overflows (or is zero), or leaves less than 10^-30
  // (which rounds to zero at scale 28) whatever its exact size, so it is clamped there; that
  // also keeps the digit strings built below short.
  const std::size_t digits = parts->int_digits.size() + parts->frac_digits.size();
  const std::size_t bound = digits + 30;
  std::size_t exponent = 0;
  for (const char c : exp_text) {
    if (!is_digit(c)) return error("Invalid decimal: unknown character");
    if (exponent <= bound) exponent = exponent * 10 + static_cast<std::size_t>(digit_of(c));
  }
  exponent = std::min(exponent, bound);

  // Move the point: it now sits after int_digits.size() + exponent digits.
  std::string all;
  all.reserve(digits);
  all.append(parts->int_digits);
  all.append(parts->frac_digits);
  const std::size_t int_len = parts->int_digits.size();
  std::string int_part;
  std::string frac_part;
  if (exp_negative) {
    if (exponent > int_len) {
      frac_part.assign(exponent - int_len, '0');
      frac_part.append(all);
    } else {
      int_part = all.substr(0, int_len - exponent);
      frac_part = all.substr(int_len - exponent);
    }
  } else {
    const std::size_t point = int_len + exponent;
    if (point >= all.size()) {
      int_part = all;
      int_part.append(point - all.size(), '0');
    } else {
      int_part = all.substr(0, point);
      frac_part = all.substr(point);
    }
  }
  return Impl::from_digits(int_part, frac_part, parts->negative);
}

Decimal Decimal::from_i64(std::int64_t value) {
  const auto bits = static_cast<u64>(value);
  const u64 magnitude = value < 0 ? ~bits + 1 : bits;
  return Decimal(magnitude, 0, value < 0);
}

Decimal Decimal::from_u64(std::uint64_t value) {
  return Decimal(value, 0, false);
}

DecimalResult Decimal::from_parts(unsigned __int128 mantissa, unsigned scale, bool negative) {
  if (mantissa >= kLimit) return error("Invalid decimal: mantissa exceeds 96 bits");
  if (scale > kMaxScale) return error("Invalid decimal: scale exceeds 28");
  return Impl::make(mantissa, scale, negative);
}

DecimalResult Decimal::from_double(double value) {
  if (!std::isfinite(value)) return error("Invalid decimal: not a finite number");
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (written.ec != std::errc{}) return error("Invalid decimal: unknown character");
  auto parsed = parse_scientific(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
  // The shortest form of a finite double is always well-formed; failing here means too large.
  if (!parsed) return error(kOverflow);
  return parsed->normalize();
}

Decimal Decimal::max_value() {
  return Decimal(kLimit - 1, 0, false);
}
Decimal Decimal::min_value() {
  return Decimal(kLimit - 1, 0, true);
}

DecimalResult Decimal::add(const Decimal& other) const {
  return Impl::add_signed(*this, other.mantissa_, other.scale_, other.negative_);
}

DecimalResult Decimal::sub(const Decimal& other) const {
  return Impl::add_signed(*this, other.mantissa_, other.scale_, !other.negative_);
}

DecimalResult Decimal::mul(const Decimal& other) const {
  return Impl::mul(*this, other);
}
DecimalResult Decimal::div(const Decimal& other) const {
  return Impl::div(*this, other);
}
DecimalResult Decimal::rem(const Decimal& other) const {
  return Impl::rem(*this, other);
}

Decimal Decimal::round_dp(unsigned places) const {
  return Impl::reduce_scale(*this, places, Impl::Mode::HalfEven);
}
Decimal Decimal::round_dp_away(unsigned places) const {
  return Impl::reduce_scale(*this, places, Impl::Mode::HalfAway);
}
Decimal Decimal::trunc_dp(unsigned places) const {
  return Impl::reduce_scale(*this, places, Impl::Mode::Down);
}
Decimal Decimal::floor() const {
  return Impl::to_integer(*this, false);
}
Decimal Decimal::ceil() const {
  return Impl::to_integer(*this, true);
}

Decimal Decimal::normalize() const {
  u128 m = mantissa_;
  unsigned scale = scale_;
  if (m == 0) return Decimal();
  while (scale > 0 && m % 10 == 0) {
    m /= 10;
    --scale;
  }
  return Decimal(m, scale, negative_);
}

std::string Decimal::to_string() const {
  // Digits in reverse; the mantissa is split at 10^19 so most of the work is in 64 bits.
  char rev[48];
  unsigned n = 0;
  u64 high = 0;
  u64 low = static_cast<u64>(mantissa_);
  if ((mantissa_ >> 64) != 0 || low >= kPow10U64[19]) {
    high = static_cast<u64>(mantissa_ / kPow10U64[19]);
    low = static_cast<u64>(mantissa_ - u128{high} * kPow10U64[19]);
  }
  if (high != 0) {
    for (int i = 0; i < 19; ++i) {
      rev[n++] = static_cast<char>('0' + low % 10);
      low /= 10;
    }
    for (u64 h = high; h != 0; h /= 10) rev[n++] = static_cast<char>('0' + h % 10);
  } else {
    do {
      rev[n++] = static_cast<char>('0' + low % 10);
      low /= 10;
    } while (low != 0);
  }
  while (n < scale_ + 1u) rev[n++] = '0';

  std::string out;
  out.reserve(n + 2);
  if (negative_) out.push_back('-');
  for (unsigned i = n; i > scale_; --i) out.push_back(rev[i - 1]);
  if (scale_ > 0) {
    out.push_back('.');
    for (unsigned i = scale_; i > 0; --i) out.push_back(rev[i - 1]);
  }
  return out;
}

std::string Decimal::format_fixed(unsigned places) const {
  if (places <= scale_) return round_dp(places).to_string();
  std::string out = to_string();
  if (scale_ == 0) out.push_back('.');
  out.append(places - scale_, '0');
  return out;
}

double Decimal::to_double() const {
  // from_chars is correctly rounded and, unlike strtod, ignores the process locale.
  const std::string text = to_string();
  double value = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::expected<std::int64_t, DecimalError> Decimal::to_i64_trunc() const {
  const u128 whole = mantissa_ / kPow10[scale_];
  constexpr u128 kMaxPositive = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  if (!negative_) {
    if (whole > kMaxPositive) return error("Decimal out of range for a 64-bit integer");
    return static_cast<std::int64_t>(whole);
  }
  if (whole > kMaxPositive + 1) return error("Decimal out of range for a 64-bit integer");
  if (whole == kMaxPositive + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(whole);
}

bool operator==(const Decimal& a, const Decimal& b) {
  return (a <=> b) == 0;
}

std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) {
  // Zero is never negative, so the sign alone orders values of different signs.
  if (a.negative_ != b.negative_) return a.negative_ ? std::weak_ordering::less : std::weak_ordering::greater;
  const std::weak_ordering magnitude = Decimal::Impl::compare_magnitude(a, b);
  return a.negative_ ? 0 <=> magnitude : magnitude;
}

namespace {

template <class Op>
DecimalResult chain(const DecimalResult& a, const DecimalResult& b, Op op) {
  if (!a) return std::unexpected(a.error());
  if (!b) return std::unexpected(b.error());
  return op(*a, *b);
}

template <class Op>
DecimalResult chain(const DecimalResult& a, const Decimal& b, Op op) {
  if (!a) return std::unexpected(a.error());
  return op(*a, b);
}

template <class Op>
DecimalResult chain(const Decimal& a, const DecimalResult& b, Op op) {
  if (!b) return std::unexpected(b.error());
  return op(a, *b);
}

constexpr auto kAdd = [](const Decimal& x, const Decimal& y) { return x.add(y); };
constexpr auto kSub = [](const Decimal& x, const Decimal& y) { return x.sub(y); };
constexpr auto kMul = [](const Decimal& x, const Decimal& y) { return x.mul(y); };
constexpr auto kDiv = [](const Decimal& x, const Decimal& y) { return x.div(y); };
constexpr auto kRem = [](const Decimal& x, const Decimal& y) { return x.rem(y); };

}  // namespace

DecimalResult operator+(const Decimal& a, const Decimal& b) {
  return a.add(b);
}
DecimalResult operator+(const DecimalResult& a, const Decimal& b) {
  return chain(a, b, kAdd);
}
DecimalResult operator+(const Decimal& a, const DecimalResult& b) {
  return chain(a, b, kAdd);
}
DecimalResult operator+(const DecimalResult& a, const DecimalResult& b) {
  return chain(a, b, kAdd);
}

DecimalResult operator-(const Decimal& a, const Decimal& b) {
  return a.sub(b);
}
DecimalResult operator-(const DecimalResult& a, const Decimal& b) {
  return chain(a, b, kSub);
}
DecimalResult operator-(const Decimal& a, const DecimalResult& b) {
  return chain(a, b, kSub);
}
DecimalResult operator-(const DecimalResult& a, const DecimalResult& b) {
  return chain(a, b, kSub);
}

DecimalResult operator*(const Decimal& a, const Decimal& b) {
  return a.mul(b);
}
DecimalResult operator*(const DecimalResult& a, const Decimal& b) {
  return chain(a, b, kMul);
}
DecimalResult operator*(const Decimal& a, const DecimalResult& b) {
  return chain(a, b, kMul);
}
DecimalResult operator*(const DecimalResult& a, const DecimalResult& b) {
  return chain(a, b, kMul);
}

DecimalResult operator/(const Decimal& a, const Decimal& b) {
  return a.div(b);
}
DecimalResult operator/(const DecimalResult& a, const Decimal& b) {
  return chain(a, b, kDiv);
}
DecimalResult operator/(const Decimal& a, const DecimalResult& b) {
  return chain(a, b, kDiv);
}
DecimalResult operator/(const DecimalResult& a, const DecimalResult& b) {
  return chain(a, b, kDiv);
}

DecimalResult operator%(const Decimal& a, const Decimal& b) {
  return a.rem(b);
}
DecimalResult operator%(const DecimalResult& a, const Decimal& b) {
  return chain(a, b, kRem);
}
DecimalResult operator%(const Decimal& a, const DecimalResult& b) {
  return chain(a, b, kRem);
}
DecimalResult operator%(const DecimalResult& a, const DecimalResult& b) {
  return chain(a, b, kRem);
}

std::ostream& operator<<(std::ostream& out, const Decimal& value) {
  return out << value.to_string();
}

}  // namespace vorlane
