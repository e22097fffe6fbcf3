// Recognising a statement's columns by words in their titles, Chinese or English, and
// choosing the header row among a statement's first rows.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

enum class StatementField : std::size_t {
  Date,
  Platform,
  Code,
  Name,
  Type,
  Price,
  Quantity,
  Amount,
  Commission,
  Tax,
  Transfer,
  Other,
  Note,
  // A time of day beside the date column (成交时间 after 成交日期).
  Time,
};
inline constexpr std::size_t kStatementFieldCount = 14;

// "date", "platform", ... "note", "time".
std::string_view statement_field_name(StatementField field);

// Field to 0-based column of the header row; each field at most once.
struct FieldMap {
  std::array<std::optional<std::size_t>, kStatementFieldCount> columns{};

  std::optional<std::size_t> column(StatementField f) const { return columns[static_cast<std::size_t>(f)]; }
  bool has(StatementField f) const { return column(f).has_value(); }
  void set(StatementField f, std::size_t c) { columns[static_cast<std::size_t>(f)] = c; }
  // The number of fields mapped: the row's score as a header.
  std::size_t size() const;
  // The largest mapped column + 1 (0 when nothing is mapped).
  std::size_t width() const;

  bool operator==(const FieldMap&) const = default;
};

// A title trimmed, without "*", ":", blanks, full-width colons and ideographic spaces,
// with 帐 read as 账, in lower case.
std::string normalize_header_title(std::string_view title);

// The field map of one row of titles; never fails.
FieldMap map_statement_headers(const std::vector<std::string>& cells);

// The mapped cell exactly as read, or none: field unmapped, row too short, or the cell
// blank after trimming.
std::optional<std::string_view> get_mapped_cell(const std::vector<std::string>& row, const FieldMap& map,
                                                StatementField field);

struct HeaderChoice {
  std::size_t index = 0;  // among the candidates
  FieldMap map;
};

// The earliest candidate with the most fields mapped, at least two; none otherwise.
// Only the first five candidates are looked at.
std::optional<HeaderChoice> choose_header_row(const std::vector<std::vector<std::string>>& candidates);

}  // namespace vorlane
