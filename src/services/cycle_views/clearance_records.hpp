// The finished holding periods: every CLOSED trade cycle with its account, security,
// prices, sold volume and stored result, newest close first. Figures are returned as
// the ledger stored them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "db/types/db_decimal.hpp"

namespace vorlane {

// Every key optional; also read from an array of exactly six values in this order.
struct ClearanceQuery {
  std::optional<std::int64_t> platform_id;
  std::optional<std::int64_t> security_id;
  std::optional<std::string> start_date;  // close date on or after (SQLite's date() of both)
  std::optional<std::string> end_date;    // close date on or before
  std::optional<bool> is_profitable;      // true: net profit above 0; false: 0 or below
  std::optional<std::int64_t> limit;      // not clamped: 0 gives nothing, a negative value no bound

  bool operator==(const ClearanceQuery&) const = default;
};

template <>
inline constexpr auto kRecord<ClearanceQuery> = record<ClearanceQuery>(
    "ClearanceQuery", field("platformId", &ClearanceQuery::platform_id),
    field("securityId", &ClearanceQuery::security_id), field("startDate", &ClearanceQuery::start_date),
    field("endDate", &ClearanceQuery::end_date), field("isProfitable", &ClearanceQuery::is_profitable),
    field("limit", &ClearanceQuery::limit));

struct ClearanceRecord {
  std::int64_t id = 0;
  std::int64_t platform_id = 0;
  std::string platform_name;
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  std::string open_date;
  std::string close_date;
  std::int64_t days_held = 0;
  Decimal buy_avg_price;
  Decimal sell_avg_price;
  Decimal total_buy_amount;
  // The stored sell total: the buy total plus the result would count dividends as sales.
  Decimal total_sell_amount;
  std::int64_t volume = 0;
  Decimal net_profit;
  Decimal profit_rate;
  Decimal annualized_return_rate;
};

template <>
inline constexpr auto kRecord<ClearanceRecord> = record<ClearanceRecord>(
    "ClearanceRecord", field("id", &ClearanceRecord::id), field("platformId", &ClearanceRecord::platform_id),
    field("platformName", &ClearanceRecord::platform_name), field("securityId", &ClearanceRecord::security_id),
    field("code", &ClearanceRecord::code), field("name", &ClearanceRecord::name),
    field("openDate", &ClearanceRecord::open_date).column("start_date"),
    field("closeDate", &ClearanceRecord::close_date).column("end_date"),
    field("daysHeld", &ClearanceRecord::days_held).column("holding_days"),
    field("buyAvgPrice", &ClearanceRecord::buy_avg_price).column("avg_buy_price"),
    field("sellAvgPrice", &ClearanceRecord::sell_avg_price).column("avg_sell_price"),
    field("totalBuyAmount", &ClearanceRecord::total_buy_amount),
    field("totalSellAmount", &ClearanceRecord::total_sell_amount), field("volume", &ClearanceRecord::volume),
    field("netProfit", &ClearanceRecord::net_profit),
    field("profitRate", &ClearanceRecord::profit_rate).column("return_rate"),
    field("annualizedReturnRate", &ClearanceRecord::annualized_return_rate));

// One statement with every filter value bound, never spliced into its text.
Result<std::vector<ClearanceRecord>> list_clearance_records(const DbPool& pool,
                                                            const std::optional<ClearanceQuery>& query);

// The same records as the reply's JSON text, each written as it is read: no record of
// thousands of cycles is held beside the text.
Result<RawJson> clearance_records_json(const DbPool& pool, const std::optional<ClearanceQuery>& query);

}  // namespace vorlane
