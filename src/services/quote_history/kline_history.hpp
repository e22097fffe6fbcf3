// The daily bars of the quote-history service kept in the table quotes: one request for
// a range, the upsert of fetched bars, the coverage check that fetches a missing range,
// and the top-up of held securities whose history is thin.
//
// Every caller passes the service's base address (ServiceAddresses::kline_base, which a
// test or a person offline points elsewhere through VORLANE_KLINE_BASE_URL).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/mod/events.hpp"
#include "services/net/http_client.hpp"
#include "services/quote_history/kline_reply.hpp"
#include "services/quote_history/quote_rows.hpp"

namespace vorlane {

// The path of the daily K-line endpoint under the service's base address.
inline constexpr std::string_view kKlinePath = "/ifzqgtimg/appstock/app/newfqkline/get";
// The most bars one range request asks for.
inline constexpr int kKlineRangeLimit = 640;
// How long a security whose history fetch failed or came back empty is left alone.
inline constexpr std::chrono::seconds kHistoryMissWindow{600};

// The instants of the latest history fetches that failed or came back empty, per
// security id: one map for the whole process (ids of every user database the process
// opens share it), never stored. Each call locks it for one look-up or one change only.
class HistoryMissTimes {
 public:
  using Clock = std::chrono::steady_clock;
  // True when the id was recorded less than kHistoryMissWindow before `now`.
  bool recent(std::int64_t security_id, Clock::time_point now) const;
  void record(std::int64_t security_id, Clock::time_point at);
  void forget(std::int64_t security_id);
  void clear();

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::int64_t, Clock::time_point> times_;
};
HistoryMissTimes& history_miss_times();

// One GET for the daily bars of `symbol` from `start` to `end` ("%Y-%m-%d"), parsed;
// writes nothing. The symbol goes into the query percent-encoded.
Result<std::vector<KlineRow>> fetch_kline_range(const HttpClient& client, std::string_view kline_base,
                                                std::string_view symbol, std::string_view start,
                                                std::string_view end);

// Writes the bars of one security in one transaction; a stored volume survives a bar
// without one. Returns the number of rows written (0 for an empty list, no transaction).
Result<std::uint64_t> upsert_quotes(const DbPool& pool, std::int64_t security_id, std::span<const KlineRow> rows);

// Makes the stored bars of a security cover [start, end], fetching the whole range when
// they do not (or, with `force`, without looking). A security whose fetch failed or came
// back empty is not asked again for 600 s. The request gives up after `timeout` (its
// connection after at most 1.2 s). Returns the rows written.
//
// `last_closed_day` ("%Y-%m-%d", last_closed_day of the trading clock): the range ends
// there at the latest, and a bar dated after it (the running bar of a session still
// trading) is never stored, so a stored close is always a day's final close. A range
// wholly after it asks nothing.
Result<std::uint64_t> ensure_quote_history(const DbPool& pool, std::int64_t security_id, std::string_view start,
                                           std::string_view end, bool force, std::string_view kline_base,
                                           std::string_view last_closed_day,
                                           std::chrono::milliseconds timeout = kHistoryRequestTimeout);

// The held securities (id, code, api_code, market; by id) with fewer than 7 stored quote
// days. It asks whether a seventh stored day exists, one walk of at most seven entries of
// the quotes key per security, so the check every holdings read starts costs the same
// with ten years of closes as with ten days.
inline constexpr std::string_view kThinHeldHistoriesSql =
    "SELECT s.id, s.code, s.api_code, s.market FROM securities s WHERE s.id IN (SELECT security_id FROM "
    "positions) AND (SELECT q.trade_date FROM quotes q WHERE q.security_id = s.id ORDER BY q.trade_date LIMIT 1 "
    "OFFSET 6) IS NULL ORDER BY s.id";

// Gives every held security with fewer than 7 stored quote days its latest 30 bars,
// those dated after `last_closed_day` left out (as in ensure_quote_history). A security
// whose fetch fails does not stop the others: every one is asked, and the first failure
// is returned once all have been. With an event sink, the securities whose stored days
// grew are announced in one price_update (latest stored close as the price, the close
// before it as the previous close): outside trading hours no poll comes, and the
// holdings would stay unpriced although their prices are stored.
Result<std::uint64_t> backfill_held_history(const DbPool& pool, std::string_view kline_base,
                                            std::string_view last_closed_day, EventSink* events = nullptr);

// [start, end] ("%Y-%m-%d") in consecutive pieces of fewer than kKlineRangeLimit
// weekdays each, oldest first, so that every piece's answer is whole; none when the
// start is after the end. Texts that are not dates make one piece as they are.
std::vector<std::pair<std::string, std::string>> kline_pieces(std::string_view start, std::string_view end);

// The bars dated no later than `last_closed_day`, in their order.
std::vector<KlineRow> closed_day_bars(std::vector<KlineRow> rows, std::string_view last_closed_day);

// The price_update of the latest two stored closes of each security; a security without
// stored closes is left out.
Result<PriceUpdate> stored_close_update(const DbPool& pool, std::span<const std::pair<std::int64_t, std::string>> securities);

// The replay's view of the history fetch, aimed at one service address. The last
// closed day is asked at each fetch, so a run that waited for the recalculation lock
// across the close sees the day closed. Without it, the machine's clock with the default
// sessions decides.
class KlineQuoteHistory final : public QuoteHistory {
 public:
  using LastClosedDay = std::function<std::string()>;
  explicit KlineQuoteHistory(std::string kline_base, LastClosedDay last_closed_day = {});
  Status ensure_quote_history(const DbPool& pool, std::int64_t security_id, std::string_view start,
                              std::string_view end, bool force, std::chrono::milliseconds timeout) const override;

 private:
  std::string kline_base_;
  LastClosedDay last_closed_day_;
};

}  // namespace vorlane
