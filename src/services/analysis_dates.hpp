// The date bounds of an analysis query (`AnalysisQuery`), shared by the closed-cycle
// statistics and the holdings and P&L series.
//
// A bound is read the way a strptime "%Y-%m-%d" reads it: a four-digit year, then one
// or two digits each for month and day, hyphens exactly where written, nothing before
// or after, and a real calendar date. The text is not trimmed and an empty text fails.
// Because month and day may come unpadded ("2024-3-6"), a query filters with the
// zero-padded form of the day: SQLite's date() reads only the padded one and would
// silently turn "2024-3-6" into NULL, matching nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "domain/models/queries.hpp"

namespace vorlane {

// The calendar day of a "%Y-%m-%d" text, or none.
std::optional<std::chrono::year_month_day> parse_query_day(std::string_view text);

// The checked bounds of a query as zero-padded "YYYY-MM-DD" texts; absent where the
// query (or the key) is absent.
struct QueryDayBounds {
  std::optional<std::int64_t> platform_id;
  std::optional<std::string> start_day;
  std::optional<std::string> end_day;
};

// No query, or each present date readable: the bounds. Otherwise DateParse carrying
// the first bad text, startDate before endDate (so only startDate is named when both
// are bad). No check that the start is not after the end.
Result<QueryDayBounds> checked_query_days(const std::optional<AnalysisQuery>& query);

// The check alone.
Status validate_query_dates(const std::optional<AnalysisQuery>& query);

}  // namespace vorlane
