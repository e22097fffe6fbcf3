/*
 * Builds the asset series in two stages: read_stored fetches the rows and the figures carried in
 * from before the start, then one_platform or all_platforms turns them into points without
 * touching the database. The choice between the two hangs on whether the query has a platform id,
 * and it must be made alike in the reading and the computing stage. Arithmetic runs through one
 * DecimalSteps object whose status is looked at once, after the points are built. get_asset_trend
 * then maps the finished series to rounded output.
 */
#include "services/asset_series/asset_series.hpp"

#include <string_view>
#include <utility>

#include "db/row.hpp"
#include "domain/models/market_pnl_rows.hpp"
#include "services/analysis_dates.hpp"
#include "services/asset_series/sql_sum.hpp"
#include "services/ledger/transaction_query.hpp"
#include "services/pnl/day_return.hpp"
#include "services/statistics/decimal_steps.hpp"

namespace vorlane {

namespace {

// The summed series has no use for the stored rates (they cannot be added), and reading
// fewer decimal texts is most of what a long series costs.
constexpr std::string_view kRowColumns =
    "SELECT date, total_asset, net_inflow, daily_profit, total_profit, daily_return_rate FROM daily_pnl";
constexpr std::string_view kSummedRowColumns =
    "SELECT date, total_asset, net_inflow, daily_profit, total_profit FROM daily_pnl";

// One stored day of some platform, as the per-date sums read it.
struct SummedPnlRow {
  std::string date;
  Decimal total_asset;
  Decimal net_inflow;
  Decimal daily_profit;
  Decimal total_profit;
};

// The profit (or asset) of every row on the latest date before the start that has any
// row: SQLite's floating-point sum, cast to text.
constexpr std::string_view kCarriedProfitAll =
    "SELECT CAST(SUM(total_profit) AS TEXT) FROM daily_pnl WHERE date = "
    "(SELECT MAX(date) FROM daily_pnl WHERE date < ?)";
// Only rows on that single date count. If platform A was last stored on 2024-03-05 and B on
// 2024-03-04, a start of 2024-03-06 carries in A's figure alone.
constexpr std::string_view kCarriedAssetAll =
    "SELECT CAST(SUM(total_asset) AS TEXT) FROM daily_pnl WHERE date = "
    "(SELECT MAX(date) FROM daily_pnl WHERE date < ?)";
constexpr std::string_view kCarriedProfitOne =
    "SELECT total_profit FROM daily_pnl WHERE platform_id = ? AND date < ? ORDER BY date DESC LIMIT 1";
constexpr std::string_view kCarriedAssetOne =
    "SELECT total_asset FROM daily_pnl WHERE platform_id = ? AND date < ? ORDER BY date DESC LIMIT 1";

}  // namespace

// Stands between two unnamed namespaces because a specialization has to be declared in a namespace
// that encloses its template, which the unnamed one does not.
template <>
inline constexpr auto kRecord<SummedPnlRow> = record<SummedPnlRow>(
    "SummedPnlRow", field("date", &SummedPnlRow::date), field("total_asset", &SummedPnlRow::total_asset),
    field("net_inflow", &SummedPnlRow::net_inflow), field("daily_profit", &SummedPnlRow::daily_profit),
    field("total_profit", &SummedPnlRow::total_profit));

namespace {

// Either rows or sum_rows is filled, never both. Without a start date carried_profit stays 0 and
// carried_asset stays empty.
struct StoredSeries {
  std::vector<DailyPnlRow> rows;        // one platform
  std::vector<SummedPnlRow> sum_rows;   // all platforms
  Decimal carried_profit;
  std::optional<Decimal> carried_asset;  // all platforms only
};

Result<std::optional<Decimal>> carried_value(sqlite::Connection& conn, std::string_view sql,
                                             std::optional<std::int64_t> platform_id, std::string_view start) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  // The platform id takes the first placeholder when present and pushes the start to the second,
  // so the SQL passed in must have a platform placeholder exactly when platform_id is set.
  int at = 1;
  if (platform_id) {
    if (auto bound = stmt->bind_i64(at++, *platform_id); !bound) return fail(std::move(bound.error()));
  }
  if (auto bound = stmt->bind_text(at, start); !bound) return fail(std::move(bound.error()));
  return read_single_sum(*stmt);
}

Result<StoredSeries> read_stored(sqlite::Connection& conn, const QueryDayBounds& bounds) {
  StoredSeries stored;
  // The column list must suit the row type read further down: the summed form lacks
  // daily_return_rate, which only DailyPnlRow is read with.
  FilteredSelect select(bounds.platform_id ? kRowColumns : kSummedRowColumns);
  if (bounds.platform_id)
    select.append(" WHERE platform_id = ", *bounds.platform_id);
  else
    select.append(" WHERE 1=1");
  if (bounds.start_day) select.append(" AND date >= ", *bounds.start_day);
  if (bounds.end_day) select.append(" AND date <= ", *bounds.end_day);
  // all_platforms relies on this order twice: to find a date's rows side by side and to take the
  // date before as the previous asset.
  select.append(" ORDER BY date ASC");
  auto stmt = select.prepare(conn);
  if (!stmt) return fail(std::move(stmt.error()));
  if (bounds.platform_id) {
    auto rows = read_rows<DailyPnlRow>(*stmt);
    if (!rows) return fail(std::move(rows.error()));
    stored.rows = std::move(*rows);
  } else {
    auto rows = read_rows<SummedPnlRow>(*stmt);
    if (!rows) return fail(std::move(rows.error()));
    stored.sum_rows = std::move(*rows);
  }

  // With an open start nothing precedes the range, so profits count from zero and no earlier asset
  // is looked up.
  if (!bounds.start_day) return stored;
  auto profit = profit_before(conn, bounds.platform_id, *bounds.start_day);
  if (!profit) return fail(std::move(profit.error()));
  // Rounded here because profit_before hands back SQLite's floating-point sum as it is, which can
  // carry binary noise such as 0.30000000000000004.
  stored.carried_profit = profit->round_dp(6);
  // Only the summed series recomputes return rates and needs an asset to start from; a single
  // platform passes on its stored rate.
  if (!bounds.platform_id) {
    auto asset = carried_value(conn, kCarriedAssetAll, std::nullopt, *bounds.start_day);
    if (!asset) return fail(std::move(asset.error()));
    if (*asset) stored.carried_asset = (*asset)->round_dp(6);
  }
  return stored;
}

// Only the profit is rebased: a stored total_profit of 150 with 100 carried in gives 50. The
// asset, daily profit and rate go through as stored.
std::vector<AssetPoint> one_platform(const StoredSeries& stored, DecimalSteps& steps) {
  std::vector<AssetPoint> points;
  points.reserve(stored.rows.size());
  for (const auto& row : stored.rows) {
    points.push_back(AssetPoint{row.date, row.total_asset,
                                steps.checked(row.total_profit - stored.carried_profit).round_dp(6),
                                row.daily_profit, row.daily_return_rate});
  }
  return points;
}

// Works in two passes: the first folds the rows into one set of sums per date, the second walks
// the dates in order, handing each one's asset to the next as its starting point.
std::vector<AssetPoint> all_platforms(const StoredSeries& stored, DecimalSteps& steps) {
  struct DateSums {
    std::string date;
    Decimal total_asset;
    Decimal total_profit;
    Decimal net_inflow;
    Decimal daily_profit;
  };
  // The rows come ordered by date (byte order, the order of an ordered map on the text),
  // so a date's rows are adjacent.
  std::vector<DateSums> dates;
  for (const auto& row : stored.sum_rows) {
    // A change of date opens a new group. The empty check has to come first, since back() on an
    // empty vector is undefined.
    if (dates.empty() || dates.back().date != row.date) dates.push_back(DateSums{row.date, {}, {}, {}, {}});
    DateSums& sums = dates.back();
    steps.add(sums.total_asset, row.total_asset);
    steps.add(sums.total_profit, row.total_profit);
    steps.add(sums.net_inflow, row.net_inflow);
    steps.add(sums.daily_profit, row.daily_profit);
  }

  std::vector<AssetPoint> points;
  points.reserve(dates.size());
  // Starts from the asset before the range, if there is one. Otherwise the first date derives it:
  // a total asset of 1050 with a daily profit of 30 and a net inflow of 20 implies 1050 - 30 - 20
  // = 1000.
  std::optional<Decimal> previous_asset = stored.carried_asset;
  for (const auto& sums : dates) {
    // Without a previous date the day's own figures imply the asset it started from.
    const Decimal previous = previous_asset
                                 ? *previous_asset
                                 : steps.checked(steps.checked(sums.total_asset - sums.daily_profit) - sums.net_inflow);
    const Decimal rate =
        steps.checked(day_return(previous, sums.net_inflow, sums.total_asset, sums.daily_profit, 6, 6));
    points.push_back(AssetPoint{sums.date, sums.total_asset,
                                steps.checked(sums.total_profit - stored.carried_profit).round_dp(6),
                                sums.daily_profit, rate});
    // Set only after the rate is computed. The next rate therefore starts from the previous date
    // that has rows, however many calendar days lie between.
    previous_asset = sums.total_asset;
  }
  return points;
}

}  // namespace

Result<Decimal> profit_before(sqlite::Connection& conn, std::optional<std::int64_t> platform_id,
                              std::string_view start) {
  auto value = carried_value(conn, platform_id ? kCarriedProfitOne : kCarriedProfitAll, platform_id, start);
  if (!value) return fail(std::move(value.error()));
  // Folds "no earlier row" into 0, which suits a subtraction; asset_before keeps the two apart,
  // because a missing asset and an asset of 0 lead to different rates.
  return value->value_or(Decimal());
}

Result<std::optional<Decimal>> asset_before(sqlite::Connection& conn, std::optional<std::int64_t> platform_id,
                                            std::string_view start) {
  return carried_value(conn, platform_id ? kCarriedAssetOne : kCarriedAssetAll, platform_id, start);
}

Result<std::vector<AssetPoint>> load_asset_series(const DbPool& pool, const std::optional<AnalysisQuery>& query) {
  // Dates are checked before a connection is asked for, so a bad one fails without reaching the
  // database.
  auto bounds = checked_query_days(query);
  if (!bounds) return fail(std::move(bounds.error()));
  // The connection is needed for the reads alone; the sums are worked out after with_connection
  // has returned.
  auto stored = pool.with_connection([&](sqlite::Connection& conn) { return read_stored(conn, *bounds); });
  if (!stored) return fail(std::move(stored.error()));
  DecimalSteps steps;
  auto points = bounds->platform_id ? one_platform(*stored, steps) : all_platforms(*stored, steps);
  // Has to follow the computation: the point builders return no error of their own, so their
  // result counts only once this status is good.
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return points;
}

AssetTrendPoint to_asset_trend_point(const AssetPoint& point) {
  Decimal profit_rate;
  // A zero asset skips the division, and a division that yields no value leaves the rate at 0 as
  // well. The operands are the unrounded figures: profit 0.004 on asset 0.01 gives 0.4, while a
  // profit first rounded to 2 places would give 0.
  if (!point.total_asset.is_zero()) {
    if (auto rate = point.total_profit / point.total_asset) profit_rate = rate->round_dp(4);
  }
  return AssetTrendPoint{point.date,
                         point.total_asset.round_dp(2),
                         point.total_profit.round_dp(2),
                         point.daily_profit.round_dp(2),
                         profit_rate,
                         point.daily_return_rate.round_dp(4)};
}

Result<std::vector<AssetTrendPoint>> get_asset_trend(const DbPool& pool, const std::optional<AnalysisQuery>& query) {
  // Needs no date check of its own, as load_asset_series makes it and its error is passed on.
  auto series = load_asset_series(pool, query);
  if (!series) return fail(std::move(series.error()));
  std::vector<AssetTrendPoint> trend;
  trend.reserve(series->size());
  for (const auto& point : *series) trend.push_back(to_asset_trend_point(point));
  return trend;
}

}  // namespace vorlane
