// One set of figures for the stored daily P&L series of one platform, or of every
// platform summed per date, over an optional range: returns recomputed from the total
// assets and net inflows (the stored rates are not read), the net value chained at 10
// places, annualised return and volatility, Sharpe, Sortino and Calmar ratios, and the
// largest drawdown with its length and recovery.
//
// Conventions of the ratios: Sharpe = (mean daily return - rf / 252) / annualised
// volatility and Sortino the same over the annualised downside volatility. The
// numerator is a daily figure and is not annualised, so both ratios are about 1/252 of
// the textbook annualised ratio (mean daily excess x 252 over the annualised
// volatility, i.e. the daily ratio x sqrt(252)).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "db/types/db_decimal.hpp"
#include "services/analysis_dates.hpp"

namespace vorlane {

struct PerformanceMetricsInput {
  std::optional<std::int64_t> platform_id;  // absent: every platform summed per date
  std::optional<std::string> start_date;    // "%Y-%m-%d", inclusive
  std::optional<std::string> end_date;
  std::optional<Decimal> risk_free_rate;  // per year, as a fraction; absent: 0

  bool operator==(const PerformanceMetricsInput&) const = default;
};

template <>
inline constexpr auto kRecord<PerformanceMetricsInput> = record<PerformanceMetricsInput>(
    "PerformanceMetricsInput", field("platformId", &PerformanceMetricsInput::platform_id),
    field("startDate", &PerformanceMetricsInput::start_date), field("endDate", &PerformanceMetricsInput::end_date),
    field("riskFreeRate", &PerformanceMetricsInput::risk_free_rate));

struct PerformanceMetrics {
  std::int64_t sample_days = 0;
  Decimal start_asset;     // 4 places
  Decimal end_asset;       // 4 places
  Decimal total_profit;    // 4 places
  Decimal latest_net_value = Decimal::from_i64(1);
  Decimal cumulative_return;  // the ratios and fractions below: 10 places
  Decimal annualized_return;
  Decimal annualized_volatility;
  Decimal sharpe_ratio;
  Decimal max_drawdown;
  Decimal win_rate;
  Decimal calmar_ratio;
  Decimal sortino_ratio;
  Decimal downside_volatility;
  std::int64_t max_drawdown_days = 0;               // rows from the peak to the trough
  std::optional<std::int64_t> max_recovery_days;    // rows from the trough back to the peak

  bool operator==(const PerformanceMetrics&) const = default;
};

template <>
inline constexpr auto kRecord<PerformanceMetrics> = record<PerformanceMetrics>(
    "PerformanceMetrics", field("sampleDays", &PerformanceMetrics::sample_days),
    field("startAsset", &PerformanceMetrics::start_asset), field("endAsset", &PerformanceMetrics::end_asset),
    field("totalProfit", &PerformanceMetrics::total_profit),
    field("latestNetValue", &PerformanceMetrics::latest_net_value),
    field("cumulativeReturn", &PerformanceMetrics::cumulative_return),
    field("annualizedReturn", &PerformanceMetrics::annualized_return),
    field("annualizedVolatility", &PerformanceMetrics::annualized_volatility),
    field("sharpeRatio", &PerformanceMetrics::sharpe_ratio), field("maxDrawdown", &PerformanceMetrics::max_drawdown),
    field("winRate", &PerformanceMetrics::win_rate), field("calmarRatio", &PerformanceMetrics::calmar_ratio),
    field("sortinoRatio", &PerformanceMetrics::sortino_ratio),
    field("downsideVolatility", &PerformanceMetrics::downside_volatility),
    field("maxDrawdownDays", &PerformanceMetrics::max_drawdown_days),
    field("maxRecoveryDays", &PerformanceMetrics::max_recovery_days));

// One stored (or summed) day as the metrics read it.
struct MetricsSample {
  std::string date;
  Decimal total_asset;
  Decimal net_inflow;
  Decimal daily_profit;
  Decimal total_profit;
};

// The samples of a range in date order with what it starts from: the profit made before
// it, and the asset at the end of the day before it. That asset is the stored one of the
// latest date before the range (summed over the accounts that have a row there); with
// none, the one the first day's own figures imply (0 for an account's first row, whose
// opening balance is its inflow). So start asset + the range's net inflow + its profit
// = end asset, and the first day's return counts.
struct MetricsSamples {
  std::vector<MetricsSample> samples;
  Decimal carried_profit;
  Decimal asset_before;
};

Result<MetricsSamples> read_metrics_samples(const DbPool& pool, const QueryDayBounds& bounds);

// Each sample's return against the money of its day (services/pnl/day_return.hpp) and
// the net value chained from them, both at 10 places. AnalysisError when a figure leaves
// the decimal range.
struct NetValuePath {
  std::vector<Decimal> returns;
  std::vector<Decimal> net_values;
};

Result<NetValuePath> net_value_path(const MetricsSamples& read);

// The figures of the samples. No sample gives the zero reply (net value 1, recovery
// null).
Result<PerformanceMetrics> performance_of(const MetricsSamples& read, const Decimal& risk_free_rate);

// DateParse for a bad startDate (checked first) or endDate before anything is read; a
// start after the end selects nothing. DbError for a failed read or a figure that is no
// number (the all-platform sums come from SQLite as text, exponent form included).
Result<PerformanceMetrics> compute_performance_metrics(const DbPool& pool,
                                                       const std::optional<PerformanceMetricsInput>& input);

}  // namespace vorlane
