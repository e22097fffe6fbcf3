// The stored daily quotes (table quotes, one row per security and trade date) as the
// daily profit-and-loss replay needs them: the history fetch that fills a range, and the
// close row written from a live price.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"

namespace vorlane {

// What a recalculation may ask of the history service before it computes.
enum class HistoryFetch {
  Range,    // each security's whole range: forced in the overwrite mode, else when not covered
  Gaps,     // only what the stored closes lack from a security's first trade in the range
  None,     // nothing: the stored closes as they are
};

// How long one history request may take at most.
inline constexpr std::chrono::milliseconds kHistoryRequestTimeout{2'000};

// Makes the stored quotes of a security cover a range ("%Y-%m-%d" texts), fetching
// what is missing from the daily K-line service; with `force` the range is fetched
// without first looking at what is stored. A request gives up after `timeout`.
class QuoteHistory {
 public:
  virtual ~QuoteHistory() = default;
  virtual Status ensure_quote_history(const DbPool& pool, std::int64_t security_id, std::string_view start,
                                      std::string_view end, bool force,
                                      std::chrono::milliseconds timeout = kHistoryRequestTimeout) const = 0;
  // Whether a call may write stored quotes: a caller holding closes it read before
  // must read them again after one that may.
  virtual bool may_write_quotes() const { return true; }
};

// Fetches nothing and succeeds: the replay then values holdings with the stored closes.
class StoredQuotesOnly final : public QuoteHistory {
 public:
  Status ensure_quote_history(const DbPool&, std::int64_t, std::string_view, std::string_view, bool,
                              std::chrono::milliseconds) const override {
    return {};
  }
  bool may_write_quotes() const override { return false; }
};

struct QuoteRowItem {
  Decimal price;
  std::int64_t security_id = 0;
  Decimal prev_close;
};

// In one BEGIN IMMEDIATE transaction, for each item whose price is above 0: the row of
// (security, trade_date) with close = price to 4 places, open = the previous close to
// 4 places when above 0 (else the close), high and low the larger and smaller of the
// two. An existing row gets the new open, high, low and close and keeps its volume; a
// new row has none. An empty list writes nothing.
Status upsert_quote_row(const DbPool& pool, std::string_view trade_date, std::span<const QuoteRowItem> items);

}  // namespace vorlane
