#include "services/quote_history/missing_closes.hpp"

#include "services/quote_history/kline_history.hpp"

namespace vorlane {

Result<bool> fetch_missing_closes(const DbPool& pool, std::int64_t security_id, std::string_view start,
                                  std::string_view end, std::string_view kline_base,
                                  std::string_view last_closed_day, std::chrono::milliseconds timeout) {
  // The coverage fetch skips a security asked in vain a moment ago and then succeeds
  // without a request: that success says nothing about the days.
  if (history_miss_times().recent(security_id, HistoryMissTimes::Clock::now())) return false;
  auto written = ensure_quote_history(pool, security_id, start, end, true, kline_base, last_closed_day, timeout);
  if (!written) return fail(std::move(written.error()));
  return true;
}

}  // namespace vorlane
