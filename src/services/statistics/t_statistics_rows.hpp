// The T-trade (做T) rows: one row per trade cycle that bought and sold the same
// security on one day while a holding of it was open, with its T days, quantities,
// profit, fees and taxes. Shared by the T-statistics list and its detail.
//
// Every read of a request runs on the caller's connection, inside the caller's read
// transaction, so the rows, the transactions and the positions of one reply come from
// one state of one user's database.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/sqlite.hpp"
#include "domain/models/queries.hpp"
#include "domain/models/statistics_rows.hpp"
#include "domain/models/trade_cycle.hpp"
#include "services/statistics/decimal_steps.hpp"

namespace vorlane {

// A row with the day counts and 6-place sums the overview needs; they are not part of
// the row's JSON.
struct TStatisticsEntry {
  TStatisticsRow row;
  std::int64_t profit_t_day_count = 0;
  std::int64_t loss_t_day_count = 0;
  Decimal t_profit_sum;  // 6 places
  Decimal t_loss_sum;    // 6 places
  // Each T day's profit of the cycle by its day, 6 places: the overview sums the days
  // of all cycles.
  std::map<std::string, Decimal> t_day_profits;
};

// The dates trimmed of Unicode white space (U+3000 included), a blank date made
// absent; an absent query is a query with every field absent.
TStatisticsQuery normalize_t_statistics_query(const std::optional<TStatisticsQuery>& query);

// DateParse naming a bad startDate (checked first), then a bad endDate; InvalidArgument
// "开始日期不能晚于结束日期" when the start lies after the end. The dates are read as
// strptime's "%Y-%m-%d" reads them, so "2024-3-5" passes; the query given back carries
// them zero-padded, the only form SQLite's date() reads and the form of the stored days
// they are compared with as text.
Result<TStatisticsQuery> check_t_query_range(const TStatisticsQuery& query);

// The running totals of one cycle while its days are matched; decimals at 6 places.
struct TCycleAccumulator {
  Decimal fees;
  Decimal taxes;
  Decimal realized;
  Decimal daily;
  Decimal profit_sum;
  Decimal loss_sum;
  std::map<std::string, Decimal> day_profits;  // each T day's profit, 6 places
  std::int64_t t_days = 0;
  std::int64_t trade_actions = 0;
  std::int64_t buy_quantity = 0;
  std::int64_t sell_quantity = 0;
  std::int64_t profit_t_days = 0;
  std::int64_t loss_t_days = 0;
};

// One day of one cycle: its BUY and SELL records in load order. Out of range, or a T
// quantity of 0 (min of the day's buys and sells, for a stock also at most the base
// held when the day began), adds nothing. Otherwise the legs are paired first in,
// first out up to the T quantity and the day's profit, fees and taxes are added;
// `reference_day` receives the day's profit in `daily`. Overflow is recorded in steps.
void match_t_day(TCycleAccumulator& acc, std::string_view day, bool in_range, std::int64_t day_buys,
                 std::int64_t day_sells, std::int64_t base_at_start, bool is_stock,
                 std::span<const CycleDayTradeRow* const> legs, std::string_view reference_day, DecimalSteps& steps);

// Moves `cursor` past the next record of [cursor, end) that is a BUY or SELL on a day
// within the bounds, and gives its type; none when no such record is left.
std::optional<std::string_view> next_in_range_side(std::span<const CycleDayTradeRow>::iterator& cursor,
                                                   std::span<const CycleDayTradeRow>::iterator end,
                                                   const std::optional<std::string>& start,
                                                   const std::optional<std::string>& end_day);

// The rows of the query (normalised and checked), or of one cycle when `cycle_id` is
// given: cycles with at least one T day that pass the sequence-type and profit filters,
// by close date (open date while open) descending, then cycle id descending.
// `today` ("%Y-%m-%d" at UTC+8) is the reference day of dailyPnL when the query has no
// endDate. DbError for a failed read or a value that does not decode; AnalysisError
// when a sum leaves the decimal range.
Result<std::vector<TStatisticsEntry>> compute_t_statistics_rows(sqlite::Connection& conn,
                                                                std::optional<std::int64_t> cycle_id,
                                                                const TStatisticsQuery& query,
                                                                std::string_view today);

// The trade day of a stored txn_date: the text before its first blank, all of it
// without one.
std::string_view trade_day_of(std::string_view txn_date);

// Neither before the start nor after the end, comparing the texts byte by byte; an
// absent bound does not limit.
bool day_in_range(std::string_view day, const std::optional<std::string>& start,
                  const std::optional<std::string>& end);

// v for m of a transaction's `quantity` units: v itself for all of them, zero for none
// or a transaction without units, else v * m / quantity rounded to 6 places.
DecimalResult prorate_amount(const Decimal& value, std::int64_t m, std::int64_t quantity);

// "stock" ignoring ASCII case: only stocks need a holding at the start of a day to T.
bool is_stock_type(std::string_view sec_type);

// a + b and a - b held at the int64 limits.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

}  // namespace vorlane
