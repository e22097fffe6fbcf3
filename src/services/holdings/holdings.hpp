// The holdings page: one item per row of positions, priced from the live cache, the
// stored prices and the latest stored close, with market value, floating profit,
// today's profit against the previous close, the quantity still sellable today, the
// diluted cost of the open cycle and a price trend of up to seven points. Computed
// afresh from the ledger at every call; nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/types/db_decimal.hpp"
#include "services/holdings/holdings_view.hpp"
#include "services/mod/events.hpp"

namespace vorlane {

struct HoldingItem {
  std::int64_t platform_id = 0;
  std::string platform_name;
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  // Days of the current holding: today minus the open cycle's start date, at least 1;
  // 0 without an open cycle.
  std::int64_t holding_days = 0;
  std::int64_t quantity = 0;
  std::int64_t available_quantity = 0;  // a STOCK bought today is not sellable before tomorrow
  std::int64_t today_buy_quantity = 0;
  std::int64_t today_sell_quantity = 0;
  Decimal average_cost;  // as stored
  Decimal diluted_cost;  // the open cycle's net cost per share
  Decimal current_price;  // the display price, 0 when there is none
  Decimal prev_close;     // the previous price the daily profit is measured against
  std::optional<Decimal> display_current_price;
  std::vector<Decimal> trend7d;  // oldest first
  Decimal market_value;
  Decimal floating_profit;
  Decimal profit_rate;
  Decimal daily_profit;
  Decimal daily_profit_base;
  std::optional<Decimal> yesterday_daily_profit;
  std::optional<std::string> industry;
  Decimal historical_closed_profit;
  std::int64_t historical_closed_cycles_count = 0;
  // What the shares held cost, unrounded: the running cost behind averageCost and the
  // net cost behind dilutedCost. A profit taken through the 4-place unit costs drifts by
  // cents from what was paid.
  Decimal average_cost_amount;
  Decimal diluted_cost_amount;

  bool operator==(const HoldingItem&) const = default;
};

template <>
inline constexpr auto kRecord<HoldingItem> = record<HoldingItem>(
    "HoldingItem", field("platformId", &HoldingItem::platform_id),
    field("platformName", &HoldingItem::platform_name), field("securityId", &HoldingItem::security_id),
    field("code", &HoldingItem::code), field("name", &HoldingItem::name),
    field("holdingDays", &HoldingItem::holding_days), field("quantity", &HoldingItem::quantity),
    field("availableQuantity", &HoldingItem::available_quantity),
    field("todayBuyQuantity", &HoldingItem::today_buy_quantity),
    field("todaySellQuantity", &HoldingItem::today_sell_quantity),
    field("averageCost", &HoldingItem::average_cost), field("dilutedCost", &HoldingItem::diluted_cost),
    field("currentPrice", &HoldingItem::current_price), field("prevClose", &HoldingItem::prev_close),
    field("displayCurrentPrice", &HoldingItem::display_current_price), field("trend7d", &HoldingItem::trend7d),
    field("marketValue", &HoldingItem::market_value), field("floatingProfit", &HoldingItem::floating_profit),
    field("profitRate", &HoldingItem::profit_rate), field("dailyProfit", &HoldingItem::daily_profit),
    field("dailyProfitBase", &HoldingItem::daily_profit_base),
    field("yesterdayDailyProfit", &HoldingItem::yesterday_daily_profit),
    field("industry", &HoldingItem::industry),
    field("historicalClosedProfit", &HoldingItem::historical_closed_profit),
    field("historicalClosedCyclesCount", &HoldingItem::historical_closed_cycles_count),
    field("averageCostAmount", &HoldingItem::average_cost_amount),
    field("dilutedCostAmount", &HoldingItem::diluted_cost_amount));

// The items in the order of platform name, then security code. DbError (no partial
// list) for a failed statement or a row that does not decode.
Result<std::vector<HoldingItem>> load_holdings(const HoldingsView& view);

// The background top-up of thin quote histories that every holdings call starts: runs
// backfill_held_history and writes its failure to standard error
// ("持仓趋势历史补齐失败: " and the error's text). Never fails its caller.
// With a sink, the securities it priced are announced (backfill_held_history).
void holdings_trend_fill(const DbPool& pool, const std::string& kline_base, const std::string& last_closed_day,
                         EventSink* events = nullptr);

}  // namespace vorlane
