// The daily profit-and-loss recalculation as the command sees it: what recalculate_pnl
// is asked (every key optional, the command gives absent ones their meaning) and what
// a run answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "domain/models/analysis.hpp"

namespace vorlane {

struct RecalculatePnlInput {
  std::optional<std::int64_t> platform_id;  // absent: every account
  std::optional<std::string> start_date;    // "%Y-%m-%d" after trimming; blank: 1970-01-01
  std::optional<std::string> end_date;      // blank: today at UTC+8
  std::optional<std::string> mode;          // "overwrite" in any letter case; else fill the missing days
};

template <>
inline constexpr auto kRecord<RecalculatePnlInput> = record<RecalculatePnlInput>(
    "RecalculatePnlInput", field("platformId", &RecalculatePnlInput::platform_id),
    field("startDate", &RecalculatePnlInput::start_date), field("endDate", &RecalculatePnlInput::end_date),
    field("mode", &RecalculatePnlInput::mode));

// One run: the days of every account replayed, platform by platform, and their counts.
struct RecalcOutcome {
  std::int64_t success_count = 0;
  std::int64_t fail_count = 0;  // neither success nor skipped
  std::int64_t skipped_count = 0;
  std::int64_t elapsed_ms = 0;
  std::vector<RecalcStatus> details;
};

template <>
inline constexpr auto kRecord<RecalcOutcome> = record<RecalcOutcome>(
    "RecalcOutcome", field("successCount", &RecalcOutcome::success_count),
    field("failCount", &RecalcOutcome::fail_count), field("skippedCount", &RecalcOutcome::skipped_count),
    field("elapsedMs", &RecalcOutcome::elapsed_ms), field("details", &RecalcOutcome::details));

}  // namespace vorlane
