/*
 * Turns stored daily rows into performance figures: the range is checked, its rows and starting
 * values are read, and the rest is computed in memory. The returns are chained into net values
 * first, and both series then feed the drawdown, volatility and ratio figures. The calculation's
 * decimal steps go through a Steps object that runs on after a failure, so its status has to be
 * checked before a result leaves the function. Powers and square roots are taken in double and
 * converted back.
 */
#include "services/performance_metrics/performance_metrics.hpp"

#include <cmath>
#include <string_view>
#include <utility>

#include "db/row.hpp"
#include "domain/models/queries.hpp"
#include "services/analysis_dates.hpp"
#include "services/asset_series/asset_series.hpp"
#include "services/asset_series/sql_sum.hpp"
#include "services/ledger/transaction_query.hpp"
#include "services/pnl/day_return.hpp"

namespace vorlane {

namespace {

constexpr double kSqrtTradingDays = 15.874507866387544;  // sqrt(252)

// Ends in the bare column name, so the " = " condition has to be appended before any other.
constexpr std::string_view kOnePlatformSelect =
    "SELECT date, total_asset, net_inflow, daily_profit, total_profit FROM daily_pnl WHERE platform_id";
constexpr std::string_view kAllPlatformsSelect =
    "SELECT date, CAST(SUM(total_asset) AS TEXT) AS total_asset, CAST(SUM(net_inflow) AS TEXT) AS net_inflow, "
    "CAST(SUM(daily_profit) AS TEXT) AS daily_profit, CAST(SUM(total_profit) AS TEXT) AS total_profit FROM daily_pnl "
    "WHERE 1=1";

// Both forms are read as sums: a stored text reads the same, and a sum may arrive in
// exponent form.
struct SampleRow {
  std::string date;
  SqlSum total_asset;
  SqlSum net_inflow;
  SqlSum daily_profit;
  SqlSum total_profit;
};

}  // namespace

// Stands outside the unnamed namespace, which does not enclose the template being specialized. The
// field names match the columns of both selects.
template <>
inline constexpr auto kRecord<SampleRow> = record<SampleRow>(
    "SampleRow", field("date", &SampleRow::date), field("total_asset", &SampleRow::total_asset),
    field("net_inflow", &SampleRow::net_inflow), field("daily_profit", &SampleRow::daily_profit),
    field("total_profit", &SampleRow::total_profit));

namespace {

// The first arithmetic overflow is kept and every later step yields 0; the caller
// checks once at the end.
class Steps {
 public:
  Decimal operator()(const DecimalResult& r) {
    if (!r) {
      if (!error_) error_ = r.error().message;
      return Decimal();
    }
    return *r;
  }
  Status status() const {
    if (error_) return fail(AppError::analysis(*error_));
    return {};
  }

 private:
  std::optional<std::string> error_;
};

// A double that is not finite, or does not convert, is 0.
Decimal decimal_of(double value) {
  if (!std::isfinite(value)) return Decimal();
  auto d = Decimal::from_double(value);
  return d ? *d : Decimal();
}

Result<MetricsSamples> read_samples(sqlite::Connection& conn, const QueryDayBounds& bounds) {
  MetricsSamples read;
  std::optional<FilteredSelect> select;
  if (bounds.platform_id) {
    select.emplace(kOnePlatformSelect);
    select->append(" = ", *bounds.platform_id);
  } else {
    select.emplace(kAllPlatformsSelect);
  }
  if (bounds.start_day) select->append(" AND date >= ", *bounds.start_day);
  if (bounds.end_day) select->append(" AND date <= ", *bounds.end_day);
  // The ascending order matters later: net_value_path() takes the row before as the previous day.
  select->append(bounds.platform_id ? " ORDER BY date ASC" : " GROUP BY date ORDER BY date ASC");
  auto stmt = select->prepare(conn);
  if (!stmt) return fail(std::move(stmt.error()));
  auto rows = read_rows<SampleRow>(*stmt);
  if (!rows) return fail(std::move(rows.error()));
  read.samples.reserve(rows->size());
  for (auto& row : *rows) {
    read.samples.push_back(MetricsSample{std::move(row.date), row.total_asset.value, row.net_inflow.value,
                                         row.daily_profit.value, row.total_profit.value});
  }
  if (read.samples.empty()) return read;

  std::optional<Decimal> before;
  // Only a range with a start has a carried profit to look up; without one the starting asset
  // comes from the first row.
  if (bounds.start_day) {
    auto carried = profit_before(conn, bounds.platform_id, *bounds.start_day);
    if (!carried) return fail(std::move(carried.error()));
    read.carried_profit = carried->round_dp(10);
    auto stored = asset_before(conn, bounds.platform_id, *bounds.start_day);
    if (!stored) return fail(std::move(stored.error()));
    if (*stored) before = (*stored)->round_dp(10);
  }
  if (!before) {
    // The asset the first day started from, as its own figures tell it.
    const MetricsSample& first = read.samples.front();
    // A total asset of 1150 with a profit of 50 and an inflow of 100 gives 1150 - 50 - 100 = 1000.
    auto implied = first.total_asset - first.daily_profit;
    if (implied) implied = *implied - first.net_inflow;
    if (!implied) return fail(AppError::analysis(implied.error().message));
    before = implied->round_dp(10);
  }
  read.asset_before = *before;
  return read;
}

}  // namespace

Result<MetricsSamples> read_metrics_samples(const DbPool& pool, const QueryDayBounds& bounds) {
  return pool.with_connection([&](sqlite::Connection& conn) { return read_samples(conn, bounds); });
}

Result<NetValuePath> net_value_path(const MetricsSamples& read) {
  Steps steps;
  const Decimal one = Decimal::from_i64(1);
  NetValuePath path;
  path.returns.reserve(read.samples.size());
  path.net_values.reserve(read.samples.size());
  Decimal value = one;
  for (std::size_t i = 0; i < read.samples.size(); ++i) {
    const MetricsSample& day = read.samples[i];
    const Decimal& previous = i > 0 ? read.samples[i - 1].total_asset : read.asset_before;
    // The profit is derived from the assets, not taken from the stored daily_profit: from 1000 to
    // 1150 with an inflow of 100 it is 50, so money paid in does not count as a gain.
    const Decimal profit = steps(day.total_asset - previous - day.net_inflow).round_dp(10);
    const Decimal r = steps(day_return(previous, day.net_inflow, day.total_asset, profit, 10, 10));
    path.returns.push_back(r);
    // Rounded at each link, so the next day starts from the rounded value: returns of 0.1 and -0.1
    // lead from 1 to 1.1 to 0.99.
    value = steps(value * steps(one + r)).round_dp(10);
    path.net_values.push_back(value);
  }
  // Values after a failed step rest on the 0 put in its place, so the whole path is dropped.
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return path;
}

Result<PerformanceMetrics> performance_of(const MetricsSamples& read, const Decimal& risk_free_rate) {
  PerformanceMetrics m;
  const std::vector<MetricsSample>& samples = read.samples;
  if (samples.empty()) return m;
  auto path = net_value_path(read);
  if (!path) return fail(std::move(path.error()));
  const std::vector<Decimal>& returns = path->returns;
  const std::vector<Decimal>& net_values = path->net_values;
  Steps steps;
  const Decimal one = Decimal::from_i64(1);
  const auto n = static_cast<std::int64_t>(samples.size());

  // Starts at the opening value 1, so a loss on the very first day already counts as a drawdown.
  // It never falls below 1, which keeps the division by it clear of zero.
  Decimal peak = one;
  std::size_t peak_index = 0;
  Decimal largest;
  std::size_t largest_peak = 0;
  std::size_t largest_trough = 0;
  std::int64_t wins = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (returns[i].signum() > 0) ++wins;
    const Decimal& value = net_values[i];
    if (value > peak) {
      peak = value;
      peak_index = i;
    }
    const Decimal drawdown = steps(one - steps(value / peak)).round_dp(10);
    // The strict comparison keeps the earliest of equal drawdowns. Net values 1.1, 0.99, 1.1 have
    // their peak at index 0 and their trough at index 1, with a drawdown of 1 - 0.99 / 1.1 = 0.1.
    if (drawdown > largest) {
      largest = drawdown;
      largest_peak = peak_index;
      largest_trough = i;
    }
  }
  const Decimal& value = net_values.back();

  m.sample_days = n;
  // The range's profit counts its first day too: it starts from the day before.
  m.start_asset = read.asset_before.round_dp(4);
  m.end_asset = samples.back().total_asset.round_dp(4);
  // The last row's total_profit includes what was made before the range: 300 with 120 carried
  // leaves 180.
  m.total_profit = steps(samples.back().total_profit - read.carried_profit).round_dp(10).round_dp(4);
  m.latest_net_value = value.round_dp(10);
  m.cumulative_return = steps(value - one).round_dp(10);

  // The deviations divide by n - 1, so a single sample leaves the figures of this block at their
  // defaults.
  if (n >= 2) {
    // The growth over n samples is scaled to 252: a net value of 1.1 after 126 samples gives 1.1^2
    // - 1 = 0.21. A negative net value can make pow yield NaN, which decimal_of() turns into 0.
    m.annualized_return = decimal_of(std::pow(value.to_double(), 252.0 / static_cast<double>(n)) - 1).round_dp(10);

    // Summed twice: in double for the deviations, in Decimal for the mean the ratios use.
    double sum = 0;
    Decimal decimal_sum;
    for (const auto& r : returns) {
      sum += r.to_double();
      decimal_sum = steps(decimal_sum + r);
    }
    const double mean = sum / static_cast<double>(n);
    double squares = 0;
    for (const auto& r : returns) squares += (r.to_double() - mean) * (r.to_double() - mean);
    // Returns of 0.02 and -0.01 have the mean 0.005 and squares of 0.00045; the root of 0.00045 /
    // 1 is about 0.0212, scaled to a year about 0.337.
    const Decimal volatility = decimal_of(std::sqrt(squares / static_cast<double>(n - 1)) * kSqrtTradingDays);

    const Decimal mean_return = steps(decimal_sum / Decimal::from_i64(n));
    const Decimal daily_risk_free = steps(risk_free_rate / Decimal::from_i64(252));
    // Both sides of a ratio are annual: the mean daily excess return times 252 over the
    // volatility already scaled by the square root of 252.
    const Decimal excess = steps(steps(mean_return - daily_risk_free) * Decimal::from_i64(252));
    // Returns that do not vary leave the ratio at its default instead of dividing by zero. The two
    // returns above, at a risk-free rate of 0, give 0.005 * 252 / 0.337, about 3.74.
    if (volatility.signum() > 0) m.sharpe_ratio = steps(excess / volatility).round_dp(10);

    const double q = daily_risk_free.to_double();
    double downside_squares = 0;
    for (const auto& r : returns) {
      const double shortfall = r.to_double() - q;
      // Only returns below the daily risk-free rate add to the sum, while the divisor still counts
      // the other samples too.
      if (shortfall < 0) downside_squares += shortfall * shortfall;
    }
    const Decimal downside =
        decimal_of(std::sqrt(downside_squares / static_cast<double>(n - 1)) * kSqrtTradingDays);
    if (downside.signum() > 0) m.sortino_ratio = steps(excess / downside).round_dp(10);

    m.annualized_volatility = volatility.round_dp(10);
    m.downside_volatility = downside.round_dp(10);
  }

  m.max_drawdown = largest.round_dp(10);
  if (largest.signum() > 0) {
    m.calmar_ratio = steps(m.annualized_return / largest).round_dp(10);
    m.max_drawdown_days = static_cast<std::int64_t>(largest_trough - largest_peak);
    const Decimal& peak_value = net_values[largest_peak];
    for (std::size_t j = largest_trough + 1; j < net_values.size(); ++j) {
      if (net_values[j] >= peak_value) {
        m.max_recovery_days = static_cast<std::int64_t>(j - largest_trough);
        break;
      }
    }
  }
  // A return of exactly 0 is no win but counts in the divisor: 3 wins in 4 samples give 0.75.
  m.win_rate = steps(Decimal::from_i64(wins) / Decimal::from_i64(n)).round_dp(10);
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return m;
}

Result<PerformanceMetrics> compute_performance_metrics(const DbPool& pool,
                                                       const std::optional<PerformanceMetricsInput>& input) {
  std::optional<AnalysisQuery> query;
  Decimal risk_free;
  if (input) {
    query = AnalysisQuery{input->platform_id, input->start_date, input->end_date};
    risk_free = input->risk_free_rate.value_or(Decimal());
  }
  auto bounds = checked_query_days(query);
  if (!bounds) return fail(std::move(bounds.error()));
  auto read = read_metrics_samples(pool, *bounds);
  if (!read) return fail(std::move(read.error()));
  return performance_of(*read, risk_free);
}

}  // namespace vorlane
