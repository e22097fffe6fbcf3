/*
 * Turns the optional date texts of an analysis query into bounds fit for SQL text comparison.
 * parse_query_day walks the text with one shared position that digits and hyphen advance, and
 * padded_day prints the resulting day back in fixed width. checked_query_days applies this to both
 * ends, and validate_query_dates runs the same path and keeps only the outcome.
 */
#include "services/analysis_dates.hpp"

#include <fmt/format.h>

namespace vorlane {

namespace {

// Reads min..max ASCII digits at `pos`; none when fewer than `min` are there.
std::optional<unsigned> digits(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  unsigned value = 0;
  // Stops at max digits even if more follow; a surplus digit then fails the caller's hyphen or end
  // check. The cap of four digits also keeps value at 9999 or less.
  while (n < max && pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[pos + n] - '0');
    ++n;
  }
  if (n < min) return std::nullopt;
  pos += n;
  return value;
}

bool hyphen(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '-') return false;
  ++pos;
  return true;
}

// An absent date is a success holding no value, unlike an empty text, which is an error.
Result<std::optional<std::string>> padded_day(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  const auto day = parse_query_day(*text);
  if (!day) return fail(AppError::date_parse(*text));
  return std::optional<std::string>(fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day->year()),
                                                static_cast<unsigned>(day->month()),
                                                static_cast<unsigned>(day->day())));
}

}  // namespace

std::optional<std::chrono::year_month_day> parse_query_day(std::string_view text) {
  std::size_t pos = 0;
  const auto y = digits(text, pos, 4, 4);
  if (!y || !hyphen(text, pos)) return std::nullopt;
  const auto m = digits(text, pos, 1, 2);
  if (!m || !hyphen(text, pos)) return std::nullopt;
  const auto d = digits(text, pos, 1, 2);
  // Refuses leftovers: in "2024-3-061" the day takes "06" and the last "1" remains.
  if (!d || pos != text.size()) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*y)), std::chrono::month(*m),
                                        std::chrono::day(*d)};
  // The digit counts alone would admit month 13, day 0 or 2023-02-29; ok() rules them out.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

Result<QueryDayBounds> checked_query_days(const std::optional<AnalysisQuery>& query) {
  QueryDayBounds bounds;
  if (!query) return bounds;
  auto start = padded_day(query->start_date);
  if (!start) return fail(std::move(start.error()));
  auto end = padded_day(query->end_date);
  if (!end) return fail(std::move(end.error()));
  bounds.platform_id = query->platform_id;
  bounds.start_day = std::move(*start);
  bounds.end_day = std::move(*end);
  return bounds;
}

Status validate_query_dates(const std::optional<AnalysisQuery>& query) {
  auto bounds = checked_query_days(query);
  if (!bounds) return fail(std::move(bounds.error()));
  return {};
}

}  // namespace vorlane
