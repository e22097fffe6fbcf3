// Every transaction of the query by the time of day it was made, in five slots of the
// market day, with the result of the trade cycle behind it.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/queries.hpp"
#include "domain/models/statistics_replies.hpp"

namespace vorlane {

// The slot key of a stored txn_date: its "HH:MM" (bytes 11-15 of the stored form, else
// the first five bytes of a short text with a colon), compared as text with the slot
// bounds; OTHER for everything else.
std::string_view time_slot_of(std::string_view txn_date);

// Transactions of every type and every cycle status, a transaction without a cycle
// counting a net profit of 0. The start day bounds from its first moment and the end
// day up to its last, the days being the query's checked, zero-padded bounds.
// DateParse for a bad bound (nothing read), DbError for a failed read.
Result<TimeSlotAnalysis> analyse_trading_time_slots(const DbPool& pool,
                                                    const std::optional<AnalysisQuery>& query);

}  // namespace vorlane
