// The history request of the daily replay for days that have no stored close: it must
// tell an answer without bars (the security did not trade: a suspension) from a request
// that was never sent, because the replay remembers the first kind and asks again for
// the second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/quote_history/quote_rows.hpp"

namespace vorlane {

// The bars of one security over [start, end] ("%Y-%m-%d") fetched without looking at
// what is stored, and written. True when the service was asked and answered, with bars
// or without; false when it was not asked because an earlier request for the security
// failed or came back empty less than 600 s ago. A failed request is its error. Nothing
// after `last_closed_day` is asked for or stored: a running bar is no close.
Result<bool> fetch_missing_closes(const DbPool& pool, std::int64_t security_id, std::string_view start,
                                  std::string_view end, std::string_view kline_base,
                                  std::string_view last_closed_day,
                                  std::chrono::milliseconds timeout = kHistoryRequestTimeout);

}  // namespace vorlane
