// The tilt index: how emotionally the user trades at present, from the pace of the
// newest transactions against the month before, buying sprees right after large
// losses, impulsive psychology tags and the current run of losing cycles. Scored up to
// 98 in three levels.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/statistics_replies.hpp"

namespace vorlane {

// The 500 newest transactions, the 100 newest closed cycles (of the platform, when
// given) and the count of tagged transactions are read in one read transaction. The
// reference day is the newest transaction's day, else `fallback_day` (the caller passes
// the machine's local date). DbError when any of the three reads fails.
Result<TiltIndexReport> compute_tilt_index(const DbPool& pool, std::optional<std::int64_t> platform_id,
                                           std::chrono::year_month_day fallback_day);

// The current date in the machine's local time zone.
std::chrono::year_month_day local_today();

}  // namespace vorlane
