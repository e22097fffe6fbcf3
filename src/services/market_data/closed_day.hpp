// The latest day whose trading is over: the newest day whose daily bar is a close.
#pragma once

#include <chrono>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/market_data/trading_clock.hpp"

namespace vorlane {

// Today once the trading clock says closed at the instant (from 15:30 of a trading day,
// or a weekend or holiday), else the day before. A daily bar of a later day is the
// service's running bar of a session still trading (or not yet begun): it is never
// stored as a close.
std::chrono::year_month_day last_closed_day(std::chrono::system_clock::time_point utc,
                                            const TradingSessionSettings& settings);
// With the sessions and holidays of a settings read (the defaults when it failed).
std::chrono::year_month_day last_closed_day(const Clock& clock, const Result<SystemSettings>& read);

}  // namespace vorlane
