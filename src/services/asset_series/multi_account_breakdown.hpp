// The stored daily P&L rows of every platform side by side: per date the day's profit
// over all platforms, a combined return rate, and one entry per platform, the most
// profitable first. Reads daily_pnl and the platform names; writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/queries.hpp"

namespace vorlane {

struct BreakdownAccount {
  std::int64_t platform_id = 0;
  std::string platform_name;  // "未知账户" for a platform that no longer exists
  Decimal daily_profit;       // 2 places
  Decimal daily_return_rate;  // 4 places
  Decimal total_asset;        // 2 places

  bool operator==(const BreakdownAccount&) const = default;
};

template <>
inline constexpr auto kRecord<BreakdownAccount> = record<BreakdownAccount>(
    "BreakdownAccount", field("platformId", &BreakdownAccount::platform_id),
    field("platformName", &BreakdownAccount::platform_name), field("dailyProfit", &BreakdownAccount::daily_profit),
    field("dailyReturnRate", &BreakdownAccount::daily_return_rate),
    field("totalAsset", &BreakdownAccount::total_asset));

struct BreakdownDay {
  std::string date;
  Decimal total_profit;       // the date's unrounded daily profits summed, 2 places
  Decimal total_return_rate;  // that sum over the sum of the rounded assets, 4 places; 0 for a zero sum
  std::vector<BreakdownAccount> accounts;

  bool operator==(const BreakdownDay&) const = default;
};

template <>
inline constexpr auto kRecord<BreakdownDay> = record<BreakdownDay>(
    "BreakdownDay", field("date", &BreakdownDay::date), field("totalProfit", &BreakdownDay::total_profit),
    field("totalReturnRate", &BreakdownDay::total_return_rate), field("accounts", &BreakdownDay::accounts));

// Ascending dates; accounts by rounded profit, highest first, ties in the order of the
// stored profit texts (descending), then the lower platform id. The query's platformId is ignored. A stored figure
// that is no decimal counts as 0; a row without platform is left out (it belongs to no
// account). DateParse for a bad bound, DbError for a failed read.
Result<std::vector<BreakdownDay>> get_daily_pnl_multi_account_breakdown(const DbPool& pool,
                                                                        const std::optional<AnalysisQuery>& query);

// The same days as the reply's JSON text, each written as it is read.
Result<RawJson> daily_pnl_breakdown_json(const DbPool& pool, const std::optional<AnalysisQuery>& query);

}  // namespace vorlane
