// What the holdings list and the holdings summary read besides the database: the live
// prices copied once per call, whether the exchanges trade now, today at UTC+8 and the
// day of the last session.
// The command side fills it; nothing here looks at the managed state or the clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "services/ledger/pair_activity.hpp"
#include "services/market_data/price_cache.hpp"

namespace vorlane {

struct HoldingsView {
  DbPool pool;
  PriceMap prices;          // a copy: no lock is held while the statements run
  bool in_session = false;  // only the in-session state counts
  std::chrono::year_month_day today;
  std::string today_text;   // "%Y-%m-%d"
  // The day whose trades (and fund flows) the day figures count: today from the open
  // on; on a weekend, a holiday or before the open, the last session's day, so that the
  // figures are those its settlement stored (the prices then are that session's too).
  std::string session_day_text;  // "%Y-%m-%d"
};

// The price candidates of one security. A cache entry replaces both stored prices, even
// where it holds zeros; the display price is the first of current, the latest stored
// close and previous that is above zero, at 4 places, or none.
struct PriceCandidates {
  Decimal current;
  Decimal previous;
  std::optional<Decimal> display;
};
PriceCandidates price_candidates(std::int64_t security_id, const Decimal& stored_current, const Decimal& stored_prev,
                                 const PriceMap& prices, const std::unordered_map<std::int64_t, Decimal>& latest);

// The last trade prices of the pairs of `rows` (each with platform_id, security_id,
// current_price and prev_close) that no price candidate reaches: a position never
// priced and never closed is valued at what it traded at, as its daily rows value it,
// rather than at nothing. Pairs with a candidate are not asked for.
template <class Row>
Result<std::map<PairKey, Decimal>> unpriced_trade_prices(const HoldingsView& view, const std::vector<Row>& rows,
                                                        const std::unordered_map<std::int64_t, Decimal>& latest) {
  std::vector<PairKey> unpriced;
  for (const Row& row : rows) {
    if (!price_candidates(row.security_id, row.current_price, row.prev_close, view.prices, latest).display) {
      unpriced.emplace_back(row.platform_id, row.security_id);
    }
  }
  std::sort(unpriced.begin(), unpriced.end());
  unpriced.erase(std::unique(unpriced.begin(), unpriced.end()), unpriced.end());
  return load_last_trade_prices(view.pool, unpriced);
}

// The price a pair is valued at: its display price, else its last trade price, else none.
std::optional<Decimal> valuation_price(const PriceCandidates& candidates, const PairKey& pair,
                                       const std::map<PairKey, Decimal>& traded);

// Every row of one statement, with `text` bound to its one parameter when given.
template <class Row>
Result<std::vector<Row>> read_statement(sqlite::Connection& conn, std::string_view sql,
                                        std::optional<std::string_view> text = {}) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  if (text) {
    if (auto bound = stmt->bind_text(1, *text); !bound) return fail(std::move(bound.error()));
  }
  return read_rows<Row>(*stmt);
}

}  // namespace vorlane
