// What the holdings list and the holdings summary read besides the database: the live
// prices copied once per call, whether the exchanges trade now, and today at UTC+8.
// The command side fills it; nothing here looks at the managed state or the clock.
#pragma once

#include <chrono>
#include <string>

#include "db/pool.hpp"
#include "services/market_data/price_cache.hpp"

namespace vorlane {

struct HoldingsView {
  DbPool pool;
  PriceMap prices;          // a copy: no lock is held while the statements run
  bool in_session = false;  // only the in-session state counts
  std::chrono::year_month_day today;
  std::string today_text;   // "%Y-%m-%d"
};

}  // namespace vorlane
