// Every security the user has traded or still holds, over all its trade cycles: how
// often it was held, how often it closed with a profit, the realised and floating
// result, dividends and holding times; and one security's cycles as numbered rounds.
//
// The summaries come from three statements over the whole ledger grouped in memory by
// security, never one statement per security. Nothing here writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/trade_cycle.hpp"

namespace vorlane {

// One cycle of a security's timeline.
struct LifecycleRound {
  std::int64_t cycle_id = 0;
  std::int64_t round_index = 0;  // from 1, in start order
  std::string status;            // as stored
  std::string open_date;
  std::optional<std::string> close_date;
  std::int64_t days_held = 0;
  std::int64_t volume = 0;  // shares sold in the cycle
  Decimal total_buy_amount;
  Decimal total_sell_amount;
  Decimal net_profit;
  Decimal profit_rate;  // percent, 4 places
  std::string platform_name;
};

template <>
inline constexpr auto kRecord<LifecycleRound> = record<LifecycleRound>(
    "LifecycleRound", field("cycleId", &LifecycleRound::cycle_id),
    field("roundIndex", &LifecycleRound::round_index), field("status", &LifecycleRound::status),
    field("openDate", &LifecycleRound::open_date), field("closeDate", &LifecycleRound::close_date),
    field("daysHeld", &LifecycleRound::days_held), field("volume", &LifecycleRound::volume),
    field("totalBuyAmount", &LifecycleRound::total_buy_amount),
    field("totalSellAmount", &LifecycleRound::total_sell_amount), field("netProfit", &LifecycleRound::net_profit),
    field("profitRate", &LifecycleRound::profit_rate), field("platformName", &LifecycleRound::platform_name));

struct TickerLifecycleDetail {
  TickerLifecycleSummary summary;
  std::vector<LifecycleRound> timeline;
};

template <>
inline constexpr auto kRecord<TickerLifecycleDetail> =
    record<TickerLifecycleDetail>("TickerLifecycleDetail", field("summary", &TickerLifecycleDetail::summary),
                                  field("timeline", &TickerLifecycleDetail::timeline));

// All summaries, largest all-time result first (equal results in code order).
//
// A held security is valued position by position, each against its own average cost,
// at the first of its stored current price, previous close and that cost that is above
// 0: a price of 0 is what a never-quoted security stores, and taking it would report the
// whole holding as lost.
Result<std::vector<TickerLifecycleSummary>> load_ticker_lifecycles(const DbPool& pool);

// The summary of one security with its timeline; none when the security has neither a
// trade cycle nor a position. The sold volume of a cycle whose sum cannot be read is 0.
Result<std::optional<TickerLifecycleDetail>> load_ticker_lifecycle_detail(const DbPool& pool,
                                                                          std::int64_t security_id);

}  // namespace vorlane
