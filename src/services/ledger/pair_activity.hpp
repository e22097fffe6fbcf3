// Read-only lookups over securities.db shared by the holdings views and the ledger:
// what each (platform, security) pair traded on one day, the latest stored close of
// each security of a list, and the last trade price of pairs. Neither writes, locks anything or reads the price cache.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"

namespace vorlane {

// One pair's trades of one day. cash is the money that actually moved (the stored
// amounts already include fees): + SELL, + DIVIDEND, - BUY, kept to 8 places.
struct PairActivity {
  Decimal cash;
  std::int64_t bought_quantity = 0;
  std::int64_t sold_quantity = 0;
  std::int64_t net_quantity_change = 0;  // bought - sold + bonus shares

  bool operator==(const PairActivity&) const = default;
};

// (platform id, security id).
using PairKey = std::pair<std::int64_t, std::int64_t>;
using PairActivityMap = std::map<PairKey, PairActivity>;

// The pairs with at least one transaction whose txn_date falls on `day` ("%Y-%m-%d",
// compared through SQLite's date() on both sides, over the index of txn_date: a stored
// text must begin with its date). A row that does not decode fails the whole lookup
// with DbError.
Result<PairActivityMap> load_today_pair_activity(const DbPool& pool, std::string_view day);

// security id -> close of its latest quote day, rounded to 4 places. Securities
// without quotes, or whose latest close is not above 0 (even with a positive earlier
// close), are absent. An empty list runs no query.
Result<std::unordered_map<std::int64_t, Decimal>> load_latest_closes(const DbPool& pool,
                                                                     std::span<const std::int64_t> security_ids);

// pair -> price of its latest BUY or SELL above 0 (latest by txn_date, then id), for the
// pairs asked: what the daily rows value a holding at before any close of it is stored.
// Pairs without such a trade are absent; an empty list runs no query.
Result<std::map<PairKey, Decimal>> load_last_trade_prices(const DbPool& pool, std::span<const PairKey> pairs);

}  // namespace vorlane
