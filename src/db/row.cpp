/*
 * Decides how each stored SQLite value becomes a C++ member, and words the failures. A reader
 * looks at the storage class first and at the content second, so its ColumnFault says either that
 * the class was wrong or that the content did not convert. decode_located in the header adds the
 * label and position, making a RowError that text() renders for the log. The readers keep no state
 * and need a statement that stands on a row.
 */
#include "db/row.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace vorlane {

std::string RowError::text() const {
  // The position stands in for an empty label: index 3 without a label gives `column 3`.
  const std::string where =
      column.empty() ? fmt::format("column {}", index) : fmt::format("column \"{}\"", column);
  switch (kind) {
    case Kind::ColumnNotFound:
      return where + " not found";
    case Kind::IndexOutOfRange:
      // The label is left out, since decode_located leaves it empty for this kind: index 5 of a
      // four-column result gives "column index 5 out of range: the result has 4 columns".
      return fmt::format("column index {} out of range: {}", index, detail);
    case Kind::TypeMismatch:
      return where + ": type mismatch: " + detail;
    case Kind::Conversion:
      break;
  }
  return where + ": " + detail;
}

std::string_view storage_class_name(sqlite::ColumnType type) {
  switch (type) {
    case sqlite::ColumnType::Integer:
      return "INTEGER";
    case sqlite::ColumnType::Real:
      return "REAL";
    case sqlite::ColumnType::Text:
      return "TEXT";
    case sqlite::ColumnType::Blob:
      return "BLOB";
    case sqlite::ColumnType::Null:
      break;
  }
  return "NULL";
}

namespace row_detail {

ColumnFault mismatch(std::string_view type, std::string_view accepted, sqlite::ColumnType found) {
  // The true flag is what decode_located turns into Kind::TypeMismatch; faults built with false
  // become Kind::Conversion.
  return ColumnFault{true, fmt::format("{} expects {}, found {}", type, accepted, storage_class_name(found))};
}

// The readers below take each column in one call (column_stored): they run for every
// column of every row read.
ColumnResult<std::string> text_value(const sqlite::Statement& stmt, int i, std::string_view type) {
  const auto stored = stmt.column_stored(i);
  // NULL has to be taken before the class check, which would report it as a mismatch.
  if (stored.type == sqlite::ColumnType::Null) return std::string();
  if (stored.type != sqlite::ColumnType::Text) return std::unexpected(mismatch(type, "TEXT", stored.type));
  if (!utf8::is_valid(stored.text)) return std::unexpected(ColumnFault{false, "invalid UTF-8 in text"});
  return std::string(stored.text);
}

}  // namespace row_detail

ColumnResult<std::int64_t> ColumnCodec<std::int64_t>::read(const sqlite::Statement& stmt, int i) {
  const auto stored = stmt.column_stored(i);
  // An optional integer never gets here with NULL, as its codec tests for that first, so absent
  // and 0 stay distinct there.
  if (stored.type == sqlite::ColumnType::Null) return 0;
  if (stored.type != sqlite::ColumnType::Integer)
    return std::unexpected(row_detail::mismatch("integer", "INTEGER", stored.type));
  return stored.integer;
}

ColumnResult<bool> ColumnCodec<bool>::read(const sqlite::Statement& stmt, int i) {
  const auto stored = stmt.column_stored(i);
  if (stored.type == sqlite::ColumnType::Null) return false;
  if (stored.type != sqlite::ColumnType::Integer)
    return std::unexpected(row_detail::mismatch("flag", "INTEGER", stored.type));
  return stored.integer != 0;
}

ColumnResult<std::string> ColumnCodec<std::string>::read(const sqlite::Statement& stmt, int i) {
  return row_detail::text_value(stmt, i, "text");
}

ColumnResult<Decimal> ColumnCodec<Decimal>::read(const sqlite::Statement& stmt, int i) {
  const auto stored = stmt.column_stored(i);
  // NULL passes this test, so a required Decimal fails on it in the parse, as a conversion fault
  // and not as a mismatch.
  if (stored.type != sqlite::ColumnType::Null && stored.type != sqlite::ColumnType::Text)
    return std::unexpected(row_detail::mismatch("Decimal", "TEXT", stored.type));
  if (!utf8::is_valid(stored.text)) return std::unexpected(ColumnFault{false, "invalid UTF-8 in text"});
  auto value = Decimal::parse(stored.text);
  if (!value) return std::unexpected(ColumnFault{false, std::move(value.error().message)});
  return *value;
}

ColumnResult<DateTime> ColumnCodec<DateTime>::read(const sqlite::Statement& stmt, int i) {
  const auto stored = stmt.column_stored(i);
  switch (stored.type) {
    case sqlite::ColumnType::Text: {
      if (auto t = parse_date_time_text(stored.text)) return *t;
      return std::unexpected(ColumnFault{false, "invalid date-time text " + quote_debug(stored.text)});
    }
    case sqlite::ColumnType::Integer: {
      const std::int64_t seconds = stored.integer;
      if (auto t = DateTime::from_unix_seconds(seconds)) return *t;
      return std::unexpected(ColumnFault{false, fmt::format("date-time out of range: {} seconds", seconds)});
    }
    case sqlite::ColumnType::Real: {
      // Read by a second call, once the class is known to be REAL, so SQLite has no text or
      // integer to convert.
      const double julian_day = stmt.column_double(i);
      if (auto t = DateTime::from_julian_day(julian_day)) return *t;
      return std::unexpected(
          ColumnFault{false, "date-time out of range: Julian day " + format_double(julian_day)});
    }
    case sqlite::ColumnType::Blob:
    // Unlike a Decimal, a NULL here is a type mismatch: "date-time expects TEXT, INTEGER or REAL,
    // found NULL".
    case sqlite::ColumnType::Null:
      break;
  }
  return std::unexpected(row_detail::mismatch("date-time", "TEXT, INTEGER or REAL", stored.type));
}

}  // namespace vorlane
