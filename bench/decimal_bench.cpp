#include <benchmark/benchmark.h>

#include "core/decimal.hpp"

namespace {

using vorlane::Decimal;

void BM_DecimalParseFormat(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = Decimal::parse("12345.6789");
    std::string text = parsed ? parsed->to_string() : std::string();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_DecimalParseFormat);

// A price times a quantity, rounded to cents: the common money path.
void BM_DecimalMulRound(benchmark::State& state) {
  const Decimal price = Decimal::parse("1234.5678").value();
  const Decimal qty = Decimal::parse("17.25").value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(price);
    auto product = price * qty;
    Decimal rounded = product ? product->round_dp(2) : Decimal();
    benchmark::DoNotOptimize(rounded);
  }
}
BENCHMARK(BM_DecimalMulRound);

// x/7 does not terminate, so the quotient is extended until the 96-bit mantissa is full.
void BM_DecimalDiv(benchmark::State& state) {
  const Decimal a = Decimal::parse("1234.5678").value();
  const Decimal b = Decimal::parse("7").value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    auto quotient = a / b;
    benchmark::DoNotOptimize(quotient);
  }
}
BENCHMARK(BM_DecimalDiv);

}  // namespace
