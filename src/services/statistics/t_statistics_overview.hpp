// get_t_statistics: every T-trade row of a query summarised into one overview, and one
// page of the rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "domain/models/queries.hpp"
#include "domain/models/trade_cycle.hpp"
#include "services/statistics/t_statistics_rows.hpp"

namespace vorlane {

struct TStatisticsOverview {
  std::int64_t total_cycles = 0;
  std::int64_t closed_cycles = 0;
  std::int64_t open_cycles = 0;
  std::int64_t total_trade_actions = 0;
  std::int64_t total_t_days = 0;
  std::int64_t base_position_quantity = 0;
  std::int64_t total_buy_quantity = 0;
  std::int64_t total_sell_quantity = 0;
  Decimal realized_pnl;
  Decimal unrealized_pnl;
  Decimal daily_pnl;
  Decimal total_fees;
  Decimal total_taxes;
  Decimal win_rate;
  Decimal average_return_rate;
  Decimal average_profit;
  Decimal average_loss;
  Decimal profit_loss_ratio;
  Decimal max_profit;
  Decimal max_loss;
  Decimal fee_drag_rate;
  // The best trading day's T profit above zero, else 0: the T trades of every cycle on
  // that day together; unlike maxProfit, the best cycle's T total over all its days.
  Decimal max_day_profit;
};

template <>
inline constexpr auto kRecord<TStatisticsOverview> = record<TStatisticsOverview>(
    "TStatisticsOverview", field("totalCycles", &TStatisticsOverview::total_cycles),
    field("closedCycles", &TStatisticsOverview::closed_cycles),
    field("openCycles", &TStatisticsOverview::open_cycles),
    field("totalTradeActions", &TStatisticsOverview::total_trade_actions),
    field("totalTDays", &TStatisticsOverview::total_t_days),
    field("basePositionQuantity", &TStatisticsOverview::base_position_quantity),
    field("totalBuyQuantity", &TStatisticsOverview::total_buy_quantity),
    field("totalSellQuantity", &TStatisticsOverview::total_sell_quantity),
    field("realizedPnL", &TStatisticsOverview::realized_pnl),
    field("unrealizedPnL", &TStatisticsOverview::unrealized_pnl),
    field("dailyPnL", &TStatisticsOverview::daily_pnl), field("totalFees", &TStatisticsOverview::total_fees),
    field("totalTaxes", &TStatisticsOverview::total_taxes), field("winRate", &TStatisticsOverview::win_rate),
    field("averageReturnRate", &TStatisticsOverview::average_return_rate),
    field("averageProfit", &TStatisticsOverview::average_profit),
    field("averageLoss", &TStatisticsOverview::average_loss),
    field("profitLossRatio", &TStatisticsOverview::profit_loss_ratio),
    field("maxProfit", &TStatisticsOverview::max_profit), field("maxLoss", &TStatisticsOverview::max_loss),
    field("feeDragRate", &TStatisticsOverview::fee_drag_rate),
    field("maxDayProfit", &TStatisticsOverview::max_day_profit));

struct TStatisticsReport {
  TStatisticsOverview overview;
  std::vector<TStatisticsRow> rows;
  std::int64_t total = 0;
  std::int64_t page = 1;
  std::int64_t page_size = 20;
};

template <>
inline constexpr auto kRecord<TStatisticsReport> = record<TStatisticsReport>(
    "TStatisticsReport", field("overview", &TStatisticsReport::overview), field("rows", &TStatisticsReport::rows),
    field("total", &TStatisticsReport::total), field("page", &TStatisticsReport::page),
    field("pageSize", &TStatisticsReport::page_size));

// The overview of all the rows; AnalysisError when a sum leaves the decimal range.
Result<TStatisticsOverview> summarize_t_statistics(std::span<const TStatisticsEntry> entries);

// The page of a query: page 1 unless at least 2; size 20 when absent, else held to
// 1..200.
struct TPage {
  std::int64_t page = 1;
  std::int64_t size = 20;
  std::size_t begin = 0;  // the page's rows are [begin, end) of all of them
  std::size_t end = 0;
};
TPage t_statistics_page(std::optional<std::int64_t> page, std::optional<std::int64_t> page_size, std::size_t total);

// The query's dates are checked before anything is read; then its rows are computed in
// one read transaction. `today` is the reference day of dailyPnL without an endDate.
Result<TStatisticsReport> get_t_statistics(const DbPool& pool, const std::optional<TStatisticsQuery>& query,
                                           std::string_view today);

}  // namespace vorlane
