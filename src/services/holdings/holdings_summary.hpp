// The account summary above the holdings list: market value, total asset (every
// platform's cash plus the market value), the profit on the money paid in, and today's
// profit overall and per platform, each with its base and rate. Exact decimals only:
// running sums at 8 places, money answered at 2 and rates at 4. Nothing is written.
//
// The money paid in is what the daily series counts as inflow: deposits less
// withdrawals, each account's opening balance, and the cash an account spent below zero
// (trades recorded without their deposit), which the total asset counts as cash.
//
// Today's profit never counts a fund flow: a platform's balance already holds today's
// trades and flows, so balance - today's trade cash - today's net flow is the cash at the
// start of the day, and the start-of-day holding is priced at the previous close. Its
// day is the view's session day: outside a session, the last session's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/types/db_decimal.hpp"
#include "services/holdings/holdings_view.hpp"

namespace vorlane {

struct PlatformDailyProfit {
  std::int64_t platform_id = 0;
  std::string platform_name;  // "平台#<id>" for a platform without a row
  Decimal daily_profit;
  Decimal daily_profit_base;
  Decimal daily_profit_rate;

  bool operator==(const PlatformDailyProfit&) const = default;
};

template <>
inline constexpr auto kRecord<PlatformDailyProfit> = record<PlatformDailyProfit>(
    "PlatformDailyProfit", field("platformId", &PlatformDailyProfit::platform_id),
    field("platformName", &PlatformDailyProfit::platform_name),
    field("dailyProfit", &PlatformDailyProfit::daily_profit),
    field("dailyProfitBase", &PlatformDailyProfit::daily_profit_base),
    field("dailyProfitRate", &PlatformDailyProfit::daily_profit_rate));

struct HoldingsSummary {
  Decimal total_market_value;
  Decimal total_asset;
  Decimal total_profit;       // total asset less the principal (deposits - withdrawals)
  Decimal total_profit_base;  // the principal, not below 0
  Decimal total_profit_rate;
  Decimal daily_profit;
  Decimal daily_profit_base;  // start-of-day asset plus half of today's net flow, not below 0
  Decimal daily_profit_rate;
  std::vector<PlatformDailyProfit> platform_daily_profits;  // by daily profit, highest first, then id

  bool operator==(const HoldingsSummary&) const = default;
};

template <>
inline constexpr auto kRecord<HoldingsSummary> = record<HoldingsSummary>(
    "HoldingsSummary", field("totalMarketValue", &HoldingsSummary::total_market_value),
    field("totalAsset", &HoldingsSummary::total_asset), field("totalProfit", &HoldingsSummary::total_profit),
    field("totalProfitBase", &HoldingsSummary::total_profit_base),
    field("totalProfitRate", &HoldingsSummary::total_profit_rate),
    field("dailyProfit", &HoldingsSummary::daily_profit),
    field("dailyProfitBase", &HoldingsSummary::daily_profit_base),
    field("dailyProfitRate", &HoldingsSummary::daily_profit_rate),
    field("platformDailyProfits", &HoldingsSummary::platform_daily_profits));

// DbError (nothing answered) for a failed statement or a row that does not decode, a
// flow type outside the stored forms included.
Result<HoldingsSummary> load_holdings_summary(const HoldingsView& view);

}  // namespace vorlane
