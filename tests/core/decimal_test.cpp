/*
 * Pins down a decimal number made of a sign, a 96-bit mantissa and a scale of 0 to 28, mostly
 * through tables of input and expected text. Comparing text rather than value matters, because 5
 * and 5.00 are equal yet must print differently. Operands go through dec, and results go through
 * show, which turns errors into text so that one table can hold both outcomes. Fixed tables cover
 * the edges of rounding and overflow, and seeded random runs check identities between the
 * operations.
 */
#include "core/decimal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vorlane {
namespace {

// The largest magnitude is 2^96 - 1, which has 29 digits. Some 29-digit numbers therefore fit and
// others do not, and many cases below sit on that edge.
const std::string kMax = "79228162514264337593543950335";
const std::string kMin = "-79228162514264337593543950335";
const std::string kZero28 = "0.0000000000000000000000000000";

// A text that does not parse marks the test as failed but does not stop it; the caller goes on
// with zero. Use it only for operands that are meant to be valid.
Decimal dec(const std::string& text) {
  const DecimalResult parsed = Decimal::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Decimal());
}

// A result as the text a reader would compare: the value's text or "error: <message>".
std::string show(const DecimalResult& result) {
  return result ? result->to_string() : "error: " + result.error().message;
}

struct TextCase {
  std::string input;
  std::string expected;
};

// Trailing zeros are part of the result, while leading zeros and a plus sign are dropped. Zero
// never prints a minus sign, though it keeps its scale: -0.00 gives 0.00.
TEST(DecimalText, ParseKeepsScaleAndFormats) {
  // In the tie cases the 28th digit decides: ...5678|5 stays at 8 because 8 is even, and ...5677|5
  // rises to 8. Any non-zero digit after the 5 breaks the tie upwards, however far along it
  // stands. The thousand-zero inputs show that the length of the text alone is no reason to
  // overflow.
  const std::vector<TextCase> cases = {
      {"0", "0"},
      {"0.0", "0.0"},
      {"-0.00", "0.00"},
      {"-0", "0"},
      {"+5", "5"},
      {"5.0", "5.0"},
      {"1.10", "1.10"},
      {"-150.00", "-150.00"},
      {"0.0003", "0.0003"},
      {"12.34", "12.34"},
      {"1.", "1"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"007.50", "7.50"},
      {"000", "0"},
      // Both sides of the longest text read into 64 bits at once, and the shortest past it.
      {"9999999999999999999", "9999999999999999999"},
      {"-999999999999999.999", "-999999999999999.999"},
      {"99999999999999999999", "99999999999999999999"},
      {"-0.000000000000000001", "-0.000000000000000001"},
      {kMax, kMax},
      {kMin, kMin},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
      // Past 28 fractional digits: half to even on the 29th, later digits break the tie.
      {"0.12345678901234567890123456785", "0.1234567890123456789012345678"},
      {"0.12345678901234567890123456775", "0.1234567890123456789012345678"},
      {"0.123456789012345678901234567850000001", "0.1234567890123456789012345679"},
      {"0.00000000000000000000000000005", kZero28},
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
      {"-0.00000000000000000000000000001", kZero28},
      // Past 96 bits: the scale shrinks to what fits.
      {"12345678901234567890.123456789012345", "12345678901234567890.123456789"},
      {"79228162514264337593543950335.4", kMax},
      // Rounding 7.9228...33|55 at scale 28 would carry to 2^96; the value is re-rounded one
      // digit shorter from the exact text, not from the carried result.
      {"7.92281625142643375935439503355", "7.922816251426433759354395034"},
      {std::string(1000, '0') + "1", "1"},
      {"1." + std::string(1000, '0'), "1.0000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(Decimal::parse(c.input)), c.expected) << c.input;
  }
}

// Plain parsing takes no spaces, separators or exponents, and a sign only in front.
TEST(DecimalText, ParseErrors) {
  const std::string unknown = "error: Invalid decimal: unknown character";
  const std::string no_digits = "error: Invalid decimal: no digits";
  const std::string two_points = "error: Invalid decimal: two decimal points";
  const std::string overflow = "error: Invalid decimal: overflow from too many digits";
  // The maximum followed by .5 is a tie whose last digit, 5, is odd, so it rounds up to 2^96 and
  // overflows. The same number followed by .4 rounds down and is accepted in the table above.
  const std::vector<TextCase> cases = {
      {"", "error: Invalid decimal: empty"},
      {" 1", unknown},
      {"1 ", unknown},
      {"1,5", unknown},
      {"1e5", unknown},
      {"--1", unknown},
      {"1-", unknown},
      {"+-1", unknown},
      {"1.2.3", two_points},
      {"..", two_points},
      {"-", no_digits},
      {"+", no_digits},
      {".", no_digits},
      {"-.", no_digits},
      {"79228162514264337593543950336", overflow},
      {"1" + std::string(40, '0'), overflow},
      {"79228162514264337593543950335.5", overflow},
      {"-79228162514264337593543950335.5", overflow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(Decimal::parse(c.input)), c.expected) << '"' << c.input << '"';
  }
}

// A stored figure is passed on as it stands only when parsing and printing it again gives
// the very same text; anything else must go through the value.
TEST(DecimalText, CanonicalTextIsExactlyWhatPrintingGivesBack) {
  // This slow definition is the reference; is_canonical_text must agree with it on every text
  // tried, including those that do not parse at all.
  const auto round_trips = [](const std::string& text) {
    const DecimalResult parsed = Decimal::parse(text);
    return parsed.has_value() && parsed->to_string() == text;
  };
  const std::vector<std::string> texts = {
      "0", "-0", "0.00", "-0.00", "5", "5.", ".5", "05", "+5", "-5", "-5.20", "1e2", " 5", "5 ", "1.2.3", "",
      "-", ".", "00.1", "0.1", "-0.1", "10", "9000000000000", kMax, kMin, kZero28, "0." + std::string(29, '0'),
      std::string(28, '9'), std::string(29, '9'), "1." + std::string(27, '0'), "1." + std::string(28, '0'),
      "79228162514264337593543950336", "12345678901234567890.12345678", "7922816251426433759354395033.5",
      "7922816251426433759354395033.6", "0.7922816251426433759354395033", "-0.0000000000000000000000000001",
      "0.00000000000000000000000000001",
  };
  for (const auto& text : texts) EXPECT_EQ(Decimal::is_canonical_text(text), round_trips(text)) << '"' << text << '"';
  // And every short text over the characters that matter.
  std::mt19937 random(7);
  // Texts of one to seven characters are drawn at random, not enumerated: fourteen characters give
  // over 105 million texts of length seven alone. The fixed seed repeats the same draw on each
  // run.
  const std::string alphabet = "0123456789.-+e";
  for (int n = 0; n < 200'000; ++n) {
    std::string text(1 + random() % 7, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    // An assertion ends the test at the first mismatch, so one broken rule does not print
    // thousands of failures.
    ASSERT_EQ(Decimal::is_canonical_text(text), round_trips(text)) << '"' << text << '"';
  }
}

// The exponent moves the scale and leaves the digits alone where it can: 2.50e1 is 250 at scale 2,
// then at scale 1, hence 25.0. When the scale would fall below zero the mantissa grows instead, so
// 1.5e2 becomes 150.
TEST(DecimalText, ParseScientific) {
  // 1.5e-28 and 2.5e-28 both end at 2 in the 28th place, because each is a tie that goes to the
  // even digit. A zero mantissa stays zero under any exponent, but 0.5 with a huge one overflows.
  const std::vector<TextCase> cases = {
      {"1.5e2", "150"},
      {"1e-3", "0.001"},
      {"1.5E2", "150"},
      {"2.50e1", "25.0"},
      {"-1.5e+2", "-150"},
      {"1.2300e2", "123.00"},
      {"0.5e-1", "0.05"},
      {"1e0", "1"},
      {".5e1", "5"},
      {"12.5", "12.5"},
      {"1.5e-28", "0.0000000000000000000000000002"},
      {"2.5e-28", "0.0000000000000000000000000002"},
      {"7.9228162514264337593543950335e28", kMax},
      // Huge exponents decide the outcome without being carried out digit by digit.
      {"1e-99999999999999999999999", kZero28},
      {"0e99999999999999999999999", "0"},
      {"0.5e99999999999999999999999", "error: Invalid decimal: overflow from too many digits"},
      {"0." + std::string(1000, '0') + "1e1001", "1"},
      {"1e29", "error: Invalid decimal: overflow from too many digits"},
      {"", "error: Invalid decimal: empty"},
      {"e5", "error: Invalid decimal: no digits"},
      {"-e5", "error: Invalid decimal: no digits"},
      {"1e", "error: Invalid decimal: no digits in exponent"},
      {"1e+", "error: Invalid decimal: no digits in exponent"},
      {"1e5.0", "error: Invalid decimal: unknown character"},
      {"1e5e3", "error: Invalid decimal: unknown character"},
      {"1 e5", "error: Invalid decimal: unknown character"},
      {"1.2.3e4", "error: Invalid decimal: two decimal points"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(Decimal::parse_scientific(c.input)), c.expected) << c.input;
  }
}

// One row of an arithmetic table: both operands as text, the operator, and the text that show must
// give, which may be an error.
struct OpCase {
  std::string a;
  char op;
  std::string b;
  std::string expected;
};

// The outcome is returned unopened, so overflow and division by zero reach the table as results.
// Any operator character outside the four named cases is computed as a remainder.
DecimalResult apply(const Decimal& a, char op, const Decimal& b) {
  switch (op) {
    case '+':
      return a + b;
    case '-':
      return a - b;
    case '*':
      return a * b;
    case '/':
      return a / b;
    default:
      return a % b;
  }
}

// Operands are parsed with their scale intact, so 5 and 5.00 are different inputs here and can
// lead to different expected texts.
void check_ops(const std::vector<OpCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(show(apply(dec(c.a), c.op, dec(c.b))), c.expected) << c.a << ' ' << c.op << ' ' << c.b;
  }
}

const std::string kOverflow = "error: Decimal overflow";
const std::string kDivZero = "error: Division by zero";

// The larger scale survives even when the digits cancel: 1 - 1.00 is 0.00, and its zero carries no
// sign.
TEST(DecimalArithmetic, AddSubKeepLargerScaleAndRoundWhenFull) {
  // 7922816251426433759354395033.5 + 0.05 is exactly ...033.55. One decimal place would round it
  // to ...033.6, whose mantissa is 2^96 and does not fit, so the exact sum is rounded again to
  // ...034. Adding 0.4 to the maximum rounds away, while 0.5 is a tie that goes up and overflows.
  check_ops({
      {"1.5", '+', "2.25", "3.75"},
      {"5", '+', "5.00", "10.00"},
      {"1", '-', "1.00", "0.00"},
      {"-1.5", '+', "1.5", "0.0"},
      {"0.1", '-', "0.3", "-0.2"},
      {"-2", '-', "-3", "1"},
      {"-2", '+', "-3", "-5"},
      {"1", '+', "0.0000000000000000000000000001", "1.0000000000000000000000000001"},
      {"0.0000000000000000000000000001", '-', "1", "-0.9999999999999999999999999999"},
      // 10.000...0001 needs 30 digits: the sum drops to scale 27, half to even.
      {"10", '+', "0.0000000000000000000000000001", "10.000000000000000000000000000"},
      {"10", '+', "0.0000000000000000000000000005", "10.000000000000000000000000000"},
      {"10.000000000000000000000000001", '+', "0.0000000000000000000000000005",
       "10.000000000000000000000000002"},
      {"7922816251426433759354395033.5", '+', "0.05", "7922816251426433759354395034"},
      {kMax, '+', "0.4", kMax},
      {kMax, '-', kMax, "0"},
      {kMin, '+', kMax, "0"},
      {kMax, '+', "1", kOverflow},
      {kMax, '+', "0.5", kOverflow},
      {kMin, '-', "1", kOverflow},
      {kMin, '-', "0.00000000000000000001", kMin},
  });
}

// Scales add up, so 1.5 * 2 is 3.0 and -0.00 * 5.0 is 0.000. Rounding happens only when the
// product has more than 28 decimals or more than 96 bits.
TEST(DecimalArithmetic, MulAddsScalesAndRoundsPast28) {
  // 0.00000000000001 times 0.000000000000015 is 1.5 units of the 28th place and gives 2; 2.5 units
  // also give 2, and -3.5 give -4. Half the maximum ends in 167.5 and rounds to the even 168.
  check_ops({
      {"1.5", '*', "2", "3.0"},
      {"-0.5", '*', "0.5", "-0.25"},
      {"0", '*', "-3", "0"},
      {"-0.00", '*', "5.0", "0.000"},
      {"-1.5", '*', "-0.20", "0.300"},
      {"12.34", '*', "100", "1234.00"},
      {"0.0000000000000001", '*', "0.0000000000000001", kZero28},
      {"0.00000000000001", '*', "0.000000000000015", "0.0000000000000000000000000002"},
      {"0.00000000000001", '*', "0.000000000000025", "0.0000000000000000000000000002"},
      {"0.00000000000001", '*', "-0.000000000000035", "-0.0000000000000000000000000004"},
      {"1.0000000000000000000000000001", '*', "1.0000000000000000000000000001",
       "1.0000000000000000000000000002"},
      // Both mantissas above 64 bits.
      {"1234567890123456789.01", '*', "10.000000000000000000001", "12345678901234567890.101234568"},
      {kMax, '*', "0.5", "39614081257132168796771975168"},
      {kMax, '*', "0.1", "7922816251426433759354395033.5"},
      {kMin, '*', "-1", kMax},
      {kMax, '*', "2", kOverflow},
      {kMax, '*', kMin, kOverflow},
      {"0.0000000000000000000000000001", '*', kMax, "7.9228162514264337593543950335"},
  });
}

// An exact quotient starts from the difference of the scales: 1.00 / 1 keeps two places and 7.50 /
// 2.5 keeps one. Further digits are added only while a remainder is left, so 10 / 4 stops at 2.5.
TEST(DecimalArithmetic, DivExtendsDigitsWhileRemainderLeft) {
  // A repeating quotient fills the space there is: 10 / 3 gets 28 decimals, but 100 / 3 gets 27,
  // since 28 would need a 30-digit mantissa. Any zero divisor is refused whatever its scale. 1
  // divided by the smallest positive value is 10^28 and fits, while 10 divided by it does not.
  check_ops({
      {"10", '/', "4", "2.5"},
      {"1", '/', "2", "0.5"},
      {"1.00", '/', "1", "1.00"},
      {"6", '/', "2", "3"},
      {"7.50", '/', "2.5", "3.0"},
      {"1", '/', "3", "0.3333333333333333333333333333"},
      {"2", '/', "3", "0.6666666666666666666666666667"},
      {"10", '/', "3", "3.3333333333333333333333333333"},
      {"100", '/', "3", "33.333333333333333333333333333"},
      {"1", '/', "7", "0.1428571428571428571428571429"},
      // Terminating quotients stop at their last digit, for small and above-64-bit divisors.
      {"3", '/', "1048576", "0.00000286102294921875"},
      {"1", '/', "20000000000000000000", "0.00000000000000000005"},
      {"-1", '/', "8", "-0.125"},
      {"1", '/', "-8", "-0.125"},
      {"-1", '/', "-8", "0.125"},
      {"0", '/', "5", "0"},
      {"0.00", '/', "-5", "0.00"},
      // 1/2^29 and 3/2^29 end exactly on a 5 in the 29th place: ties to even.
      {"1", '/', "536870912", "0.0000000018626451492309570312"},
      {"3", '/', "536870912", "0.0000000055879354476928710938"},
      {"1", '/', "0.0000000000000000000000000001", "10000000000000000000000000000"},
      {"1", '/', "7.9228162514264337593543950335", "0.1262177448353618888658765704"},
      {kMax, '/', "1", kMax},
      {kMax, '/', "3", "26409387504754779197847983445"},
      // The 28th digit would carry the mantissa to 2^96: one digit fewer, rounded up.
      {"71.305346262837903834189555302", '/', "9", "7.922816251426433759354395034"},
      {"1", '/', "0", kDivZero},
      {"1", '/', "0.000", kDivZero},
      {"10", '/', "0.0000000000000000000000000001", kOverflow},
      {kMax, '/', "0.1", kOverflow},
      {kMax, '/', "0.99999999999999999999", kOverflow},
  });
}

// The quotient is cut toward zero, which gives the remainder the sign of the dividend and makes
// the divisor's sign irrelevant.
TEST(DecimalArithmetic, RemTakesDividendSign) {
  // 5 % 0.3 is 5 - 16 * 0.3 = 0.2. For the maximum and 1.6, both are taken in tenths: (2^96 - 1) *
  // 10 leaves 6 when divided by 16, hence 0.6. That scaled dividend no longer fits 96 bits, yet
  // the remainder must stay exact.
  check_ops({
      {"7.5", '%', "2", "1.5"},
      {"-7.5", '%', "2", "-1.5"},
      {"7.5", '%', "-2", "1.5"},
      {"5", '%', "0.3", "0.2"},
      {"-6", '%', "3", "0"},
      {kMax, '%', "1.6", "0.6"},
      {kMax, '%', "0.00000000000123456789", "0.00000000000088258662"},
      {"0.0000000000000000000000000001", '%', kMax, "0.0000000000000000000000000001"},
      {"1", '%', "0", kDivZero},
  });
}

// Operators also accept the results of other operators, so a formula can be chained and checked
// for an error once at the end.
TEST(DecimalArithmetic, ResultOperandsPropagateFirstError) {
  const Decimal price = dec("12.50");
  const Decimal qty = dec("3");
  const Decimal fee = dec("0.125");
  EXPECT_EQ(show((price * qty) - fee), "37.375");
  EXPECT_EQ(show(fee + (price * qty) / qty), "12.625");
  // Traced through: 37.50 + 0.375 = 37.875, and half of that is 18.9375.
  EXPECT_EQ(show(((price * qty) + (fee * qty)) / Decimal::from_i64(2)), "18.9375");

  const Decimal max = Decimal::max_value();
  const Decimal zero;
  EXPECT_EQ(show((max * qty) + fee), kOverflow);
  EXPECT_EQ(show(fee - (max + max)), kOverflow);
  // Both operands hold an error here and the left one is reported. The next line swaps them and
  // expects the other message.
  EXPECT_EQ(show((price / zero) * (max * qty)), kDivZero);
  EXPECT_EQ(show((max * qty) * (price / zero)), kOverflow);
  EXPECT_EQ(show((price / zero) % qty), kDivZero);
  // Comparing a result with a plain value is numeric, so 37.50 equals 37.5.
  EXPECT_TRUE((price * qty) == dec("37.5"));
}

// One value and number of places, with the text expected from each of the three rounding modes.
struct RoundCase {
  std::string value;
  unsigned places;
  std::string half_even;
  std::string half_away;
  std::string toward_zero;
};

// Rounding only ever removes decimals: 10 at two places stays 10, without padding.
TEST(DecimalRounding, ReduceScaleOnly) {
  // 2.345 is a tie, so the modes give 2.34, 2.35 and 2.34. 2.3451 lies past the tie, and both
  // nearest modes give 2.35. A negative value that rounds to zero loses its sign, as -0.005 does
  // in two of the modes.
  const std::vector<RoundCase> cases = {
      {"10", 2, "10", "10", "10"},
      {"1.5", 3, "1.5", "1.5", "1.5"},
      {"15.005", 2, "15.00", "15.01", "15.00"},
      {"2.345", 2, "2.34", "2.35", "2.34"},
      {"2.355", 2, "2.36", "2.36", "2.35"},
      {"2.3451", 2, "2.35", "2.35", "2.34"},
      {"-2.5", 0, "-2", "-3", "-2"},
      {"-3.5", 0, "-4", "-4", "-3"},
      {"0.5", 0, "0", "1", "0"},
      {"-0.001", 2, "0.00", "0.00", "0.00"},
      {"-0.005", 2, "0.00", "-0.01", "0.00"},
      {"7.9228162514264337593543950335", 0, "8", "8", "7"},
      {"0.0000000000000000000000000005", 27, "0.000000000000000000000000000", "0.000000000000000000000000001",
       "0.000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    const Decimal d = dec(c.value);
    EXPECT_EQ(d.round_dp(c.places).to_string(), c.half_even) << c.value;
    EXPECT_EQ(d.round_dp_away(c.places).to_string(), c.half_away) << c.value;
    EXPECT_EQ(d.trunc_dp(c.places).to_string(), c.toward_zero) << c.value;
  }
}

// Unlike round_dp, this prints exactly the requested number of decimals, so 5 becomes 5.00. Ties
// go to the even digit: 1.005 gives 1.00 and 1.015 gives 1.02.
TEST(DecimalRounding, FormatFixedRoundsOrPads) {
  struct Case {
    std::string value;
    unsigned places;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"5", 2, "5.00"}, {"1.005", 2, "1.00"}, {"1.015", 2, "1.02"},      {"-0.004", 2, "0.00"},
      {"2.5", 0, "2"},  {"0.1", 3, "0.100"},  {"-12.3456", 2, "-12.35"}, {"7", 0, "7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dec(c.value).format_fixed(c.places), c.expected) << c.value;
  }
}

// Floor and ceil go toward negative and positive infinity, so -1.5 gives -2 and -1, both at scale
// zero. Normalizing strips zeros after the point only; 150 keeps its last digit.
TEST(DecimalRounding, FloorCeilNormalize) {
  struct Case {
    std::string value;
    std::string floor;
    std::string ceil;
    std::string normalized;
  };
  const std::vector<Case> cases = {
      {"1.5", "1", "2", "1.5"},  {"-1.5", "-2", "-1", "-1.5"}, {"-0.1", "-1", "0", "-0.1"},
      {"0.10", "0", "1", "0.1"}, {"-2.00", "-2", "-2", "-2"},  {"150", "150", "150", "150"},
      {"0.00", "0", "0", "0"},   {"1.2300", "1", "2", "1.23"},
  };
  for (const auto& c : cases) {
    const Decimal d = dec(c.value);
    EXPECT_EQ(d.floor().to_string(), c.floor) << c.value;
    EXPECT_EQ(d.ceil().to_string(), c.ceil) << c.value;
    EXPECT_EQ(d.normalize().to_string(), c.normalized) << c.value;
  }
}

// The ordering is weak because 5 and 5.00 compare as equivalent although their texts differ.
TEST(DecimalCompare, NumericAcrossScales) {
  struct Case {
    std::string a;
    std::string b;
    int order;  // sign of a - b
  };
  // The maximum and 7.92... share the same mantissa and differ only in scale, so comparing
  // mantissas alone would call them equal. Bringing them to one scale takes far more than 96 bits.
  const std::vector<Case> cases = {
      {"5", "5.00", 0},
      {"0", "-0.00", 0},
      {"0.3", "0.25", 1},
      {"-2", "1", -1},
      {"-0.1", "0", -1},
      {"1", "1.0000000000000000000000000001", -1},
      {"-1", "-1.0000000000000000000000000001", 1},
      {"1.0000000000000000000000000000", "1", 0},
      {"12345678901.5", "12345678901.4999999999999", 1},
      {kMax, "7.9228162514264337593543950335", 1},
      {kMin, kMax, -1},
  };
  for (const auto& c : cases) {
    const Decimal a = dec(c.a);
    const Decimal b = dec(c.b);
    const auto expected = c.order < 0   ? std::weak_ordering::less
                          : c.order > 0 ? std::weak_ordering::greater
                                        : std::weak_ordering::equivalent;
    EXPECT_EQ(a <=> b, expected) << c.a << " vs " << c.b;
    // Comparing 0 with an ordering reverses it, so swapping the operands must turn less into
    // greater and leave equivalent as it is.
    EXPECT_EQ(b <=> a, 0 <=> expected) << c.b << " vs " << c.a;
    EXPECT_EQ(a == b, c.order == 0) << c.a << " vs " << c.b;
  }
}

TEST(DecimalConversions, PartsAndAccessors) {
  // The magnitude here is 2^63, one more than a signed 64-bit integer can hold, so negating the
  // input in its own type would overflow.
  EXPECT_EQ(Decimal::from_i64(std::numeric_limits<std::int64_t>::min()).to_string(), "-9223372036854775808");
  EXPECT_EQ(Decimal::from_i64(-42).to_string(), "-42");
  EXPECT_EQ(Decimal::from_u64(std::numeric_limits<std::uint64_t>::max()).to_string(), "18446744073709551615");
  EXPECT_EQ(Decimal().to_string(), "0");
  EXPECT_EQ(Decimal::max_value().to_string(), kMax);
  EXPECT_EQ(Decimal::min_value().to_string(), kMin);

  EXPECT_EQ(show(Decimal::from_parts(12345, 2, true)), "-123.45");
  // Zero drops the requested sign but keeps the scale. Parts out of range are refused rather than
  // rounded, unlike long text given to the parser.
  EXPECT_EQ(show(Decimal::from_parts(0, 28, true)), kZero28);
  EXPECT_EQ(show(Decimal::from_parts((static_cast<unsigned __int128>(1) << 96) - 1, 28, false)),
            "7.9228162514264337593543950335");
  EXPECT_EQ(show(Decimal::from_parts(static_cast<unsigned __int128>(1) << 96, 0, false)),
            "error: Invalid decimal: mantissa exceeds 96 bits");
  EXPECT_EQ(show(Decimal::from_parts(1, 29, false)), "error: Invalid decimal: scale exceeds 28");

  const Decimal d = dec("-123.450");
  EXPECT_EQ(d.scale(), 3u);
  // The mantissa is the magnitude with its trailing zero kept; the sign is held apart from it.
  EXPECT_TRUE(d.mantissa() == 123450);
  EXPECT_TRUE(d.is_negative());
  EXPECT_EQ(d.signum(), -1);
  EXPECT_EQ(d.abs().to_string(), "123.450");
  EXPECT_EQ((-d).to_string(), "123.450");
  const Decimal zero = dec("0.00");
  EXPECT_TRUE(zero.is_zero());
  EXPECT_EQ(zero.signum(), 0);
  EXPECT_FALSE(zero.neg().is_negative());
  EXPECT_EQ(zero.neg().to_string(), "0.00");
}

// The fraction is cut off before the range is checked, so 9223372036854775807.9 still converts.
// The range is not symmetric: the negative side reaches one further.
TEST(DecimalConversions, ToI64Truncates) {
  const std::string range = "error: Decimal out of range for a 64-bit integer";
  const std::vector<TextCase> cases = {
      {"9223372036854775807.9", "9223372036854775807"},
      {"9223372036854775808", range},
      {"-9223372036854775808.99", "-9223372036854775808"},
      {"-9223372036854775809", range},
      {"-1.9", "-1"},
      {"0.5", "0"},
      {kMax, range},
  };
  for (const auto& c : cases) {
    const auto value = dec(c.input).to_i64_trunc();
    EXPECT_EQ(value ? std::to_string(*value) : "error: " + value.error().message, c.expected) << c.input;
  }
}

// The conversion goes by the shortest decimal text that reads back as the same double, not by its
// exact binary value. That is why 0.1 gives 0.1, while 0.1 + 0.2 shows its 17 digits.
TEST(DecimalDouble, FromDoubleShortestText) {
  struct Case {
    double value;
    std::string expected;
  };
  // Values too small for 28 decimals round, down to zero if need be. Those too large overflow,
  // beginning with 2^96 itself, and NaN and the infinities have a message of their own.
  const std::vector<Case> cases = {
      {659.0, "659"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1.5e20, "150000000000000000000"},
      {-2.5, "-2.5"},
      {-0.0, "0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1.5e-28, "0.0000000000000000000000000002"},
      {1e-30, "0"},
      {7.9e28, "79000000000000000000000000000"},
      {std::nan(""), "error: Invalid decimal: not a finite number"},
      {std::numeric_limits<double>::infinity(), "error: Invalid decimal: not a finite number"},
      {-std::numeric_limits<double>::infinity(), "error: Invalid decimal: not a finite number"},
      {1e29, kOverflow},
      {0x1p96, kOverflow},
      {-std::numeric_limits<double>::max(), kOverflow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(Decimal::from_double(c.value)), c.expected) << c.value;
  }
}

TEST(DecimalDouble, ToDoubleNearest) {
  EXPECT_EQ(dec("0.1").to_double(), 0.1);
  EXPECT_EQ(dec("12.34").to_double(), 12.34);
  EXPECT_EQ(dec("-150.00").to_double(), -150.0);
  EXPECT_EQ(dec("0.00").to_double(), 0.0);
  // A double holds 53 significant bits, so the maximum rounds up to 2^96. That double is out of
  // range on the way back, as the table above shows.
  EXPECT_EQ(dec(kMax).to_double(), 0x1p96);
  EXPECT_EQ(dec("0.0000000000000000000000000001").to_double(), 1e-28);
  for (const double x : {0.1, 1.0 / 3.0, 659.25, -1e-7, 1.5e20, 123456.789}) {
    // The shortest text identifies one double, so going through a decimal must return these values
    // bit for bit.
    EXPECT_EQ(Decimal::from_double(x).value().to_double(), x) << x;
  }
}

// Operations whose results must be exact for small operands, on random inputs, so that
// the chunked long division and wide alignment paths meet many digit patterns.
TEST(DecimalProperties, ExactIdentitiesOnRandomOperands) {
  std::mt19937_64 rng(20240611);
  auto random_decimal = [&rng] {
    // The shift leaves 40 bits, and the scale below is at most 12. Even when aligned to twelve
    // decimals a mantissa stays near 1.1 * 10^24, well inside 96 bits, so sums need no rounding.
    // Widening these ranges would break the exact checks below.
    const auto mantissa = static_cast<unsigned __int128>(rng() >> 24);  // < 2^40
    const auto scale = static_cast<unsigned>(rng() % 13);
    return Decimal::from_parts(mantissa, scale, (rng() & 1) != 0).value();
  };
  for (int i = 0; i < 2000; ++i) {
    const Decimal a = random_decimal();
    const Decimal b = random_decimal();
    const DecimalResult sum = a + b;
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(sum->scale(), std::max(a.scale(), b.scale()));
    // The comparison is by value because the scale can grow: 5 + 0.25 - 0.25 is 5.00.
    EXPECT_TRUE((sum - b) == a) << a << " + " << b;

    // A zero mantissa is possible, and everything below divides by b.
    if (b.is_zero()) continue;
    // The product is exact (< 2^80, scale <= 24), so dividing it back must give a unchanged,
    // scale included.
    const DecimalResult product = a * b;
    ASSERT_TRUE(product.has_value());
    // Text is compared here since the scale must return too: the product has the scales of a and b
    // added, and dividing takes that of b off again.
    EXPECT_EQ(show(product / b), a.to_string()) << a << " * " << b;

    // a == b * trunc(a / b) + a % b, with the remainder smaller than b.
    const DecimalResult remainder = a % b;
    ASSERT_TRUE(remainder.has_value());
    // Absolute values are needed because the remainder follows the sign of a and b may have either
    // sign.
    EXPECT_TRUE(remainder->abs() < b.abs()) << a << " % " << b;
    const DecimalResult quotient = a / b;
    ASSERT_TRUE(quotient.has_value());
    // Only the whole part of the quotient is used, since a / b itself may have been rounded, as 1
    // / 3 is.
    EXPECT_TRUE((b * quotient->trunc_dp(0)) + *remainder == a) << a << " % " << b;
  }
}

}  // namespace
}  // namespace vorlane
