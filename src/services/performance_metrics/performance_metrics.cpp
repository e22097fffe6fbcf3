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

namespace vorlane {

namespace {

constexpr double kSqrtTradingDays = 15.874507866387544;  // sqrt(252)

constexpr std::string_view kOnePlatformSelect =
    "SELECT date, total_asset, net_inflow, total_profit FROM daily_pnl WHERE platform_id";
constexpr std::string_view kAllPlatformsSelect =
    "SELECT date, CAST(SUM(total_asset) AS TEXT) AS total_asset, CAST(SUM(net_inflow) AS TEXT) AS net_inflow, "
    "CAST(SUM(total_profit) AS TEXT) AS total_profit FROM daily_pnl WHERE 1=1";

// Both forms are read as sums: a stored text reads the same, and a sum may arrive in
// exponent form.
struct SampleRow {
  std::string date;
  SqlSum total_asset;
  SqlSum net_inflow;
  SqlSum total_profit;
};

}  // namespace

template <>
inline constexpr auto kRecord<SampleRow> = record<SampleRow>(
    "SampleRow", field("date", &SampleRow::date), field("total_asset", &SampleRow::total_asset),
    field("net_inflow", &SampleRow::net_inflow), field("total_profit", &SampleRow::total_profit));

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

struct Read {
  std::vector<MetricsSample> samples;
  Decimal carried_profit;
  std::optional<Decimal> asset_before;
};

Result<Read> read_samples(sqlite::Connection& conn, const QueryDayBounds& bounds) {
  Read read;
  std::optional<FilteredSelect> select;
  if (bounds.platform_id) {
    select.emplace(kOnePlatformSelect);
    select->append(" = ", *bounds.platform_id);
  } else {
    select.emplace(kAllPlatformsSelect);
  }
  if (bounds.start_day) select->append(" AND date >= ", *bounds.start_day);
  if (bounds.end_day) select->append(" AND date <= ", *bounds.end_day);
  select->append(bounds.platform_id ? " ORDER BY date ASC" : " GROUP BY date ORDER BY date ASC");
  auto stmt = select->prepare(conn);
  if (!stmt) return fail(std::move(stmt.error()));
  auto rows = read_rows<SampleRow>(*stmt);
  if (!rows) return fail(std::move(rows.error()));
  read.samples.reserve(rows->size());
  for (auto& row : *rows) {
    read.samples.push_back(
        MetricsSample{std::move(row.date), row.total_asset.value, row.net_inflow.value, row.total_profit.value});
  }
  if (read.samples.empty() || !bounds.start_day) return read;

  auto carried = profit_before(conn, bounds.platform_id, *bounds.start_day);
  if (!carried) return fail(std::move(carried.error()));
  read.carried_profit = carried->round_dp(10);
  auto before = asset_before(conn, bounds.platform_id, *bounds.start_day);
  if (!before) return fail(std::move(before.error()));
  if (*before) read.asset_before = (*before)->round_dp(10);
  return read;
}

}  // namespace

Result<PerformanceMetrics> performance_of(const std::vector<MetricsSample>& samples, const Decimal& carried_profit,
                                          const Decimal& risk_free_rate, const std::optional<Decimal>& asset_before) {
  PerformanceMetrics m;
  if (samples.empty()) return m;
  Steps steps;
  const Decimal one = Decimal::from_i64(1);
  const Decimal half = *Decimal::parse("0.5");
  const auto n = static_cast<std::int64_t>(samples.size());

  std::vector<Decimal> returns;
  std::vector<Decimal> net_values;
  returns.reserve(samples.size());
  net_values.reserve(samples.size());
  Decimal value = one;
  Decimal peak = one;
  std::size_t peak_index = 0;
  Decimal largest;
  std::size_t largest_peak = 0;
  std::size_t largest_trough = 0;
  std::int64_t wins = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    Decimal r;
    if (i > 0 || asset_before) {
      const MetricsSample& day = samples[i];
      const Decimal& previous = i > 0 ? samples[i - 1].total_asset : *asset_before;
      const Decimal profit = steps(day.total_asset - previous - day.net_inflow).round_dp(10);
      const Decimal base = steps(previous + steps(day.net_inflow * half)).round_dp(10);
      if (base.signum() > 0) r = steps(profit / base).round_dp(10);
    }
    returns.push_back(r);
    if (r.signum() > 0) ++wins;
    value = steps(value * steps(one + r)).round_dp(10);
    net_values.push_back(value);
    if (value > peak) {
      peak = value;
      peak_index = i;
    }
    const Decimal drawdown = steps(one - steps(value / peak)).round_dp(10);
    if (drawdown > largest) {
      largest = drawdown;
      largest_peak = peak_index;
      largest_trough = i;
    }
  }

  m.sample_days = n;
  // The range's profit counts its first day too: it starts from the day before.
  m.start_asset = (asset_before ? *asset_before : samples.front().total_asset).round_dp(4);
  m.end_asset = samples.back().total_asset.round_dp(4);
  m.total_profit = steps(samples.back().total_profit - carried_profit).round_dp(10).round_dp(4);
  m.latest_net_value = value.round_dp(10);
  m.cumulative_return = steps(value - one).round_dp(10);

  if (n >= 2) {
    m.annualized_return = decimal_of(std::pow(value.to_double(), 252.0 / static_cast<double>(n)) - 1).round_dp(10);

    double sum = 0;
    Decimal decimal_sum;
    for (const auto& r : returns) {
      sum += r.to_double();
      decimal_sum = steps(decimal_sum + r);
    }
    const double mean = sum / static_cast<double>(n);
    double squares = 0;
    for (const auto& r : returns) squares += (r.to_double() - mean) * (r.to_double() - mean);
    const Decimal volatility = decimal_of(std::sqrt(squares / static_cast<double>(n - 1)) * kSqrtTradingDays);

    const Decimal mean_return = steps(decimal_sum / Decimal::from_i64(n));
    const Decimal daily_risk_free = steps(risk_free_rate / Decimal::from_i64(252));
    // Both sides of a ratio are annual: the mean daily excess return times 252 over the
    // volatility already scaled by the square root of 252.
    const Decimal excess = steps(steps(mean_return - daily_risk_free) * Decimal::from_i64(252));
    if (volatility.signum() > 0) m.sharpe_ratio = steps(excess / volatility).round_dp(10);

    const double q = daily_risk_free.to_double();
    double downside_squares = 0;
    for (const auto& r : returns) {
      const double shortfall = r.to_double() - q;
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
  auto read = pool.with_connection([&](sqlite::Connection& conn) { return read_samples(conn, *bounds); });
  if (!read) return fail(std::move(read.error()));
  return performance_of(read->samples, read->carried_profit, risk_free, read->asset_before);
}

}  // namespace vorlane
