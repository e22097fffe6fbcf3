// Result rows into records, from the record's one field table (core/record.hpp).
//
//   auto stmt = conn.prepare("SELECT id, code, api_code, market FROM securities");
//   Result<std::vector<SecurityCodeRow>> rows = read_rows<SecurityCodeRow>(*stmt);
//
// Each field is read from the result column whose label equals the field's column (the
// alias after AS, else the bare column name), whatever its position in the SELECT. A
// record that declares kRowByPosition<T> is read by position instead: its n-th field
// from the n-th column, whatever the labels. Fields marked not_in_rows() are skipped and
// keep their default.
//
// Per field, in declared order (the first failure ends the row, later columns are not
// read): find the column; NULL makes an optional field absent, reads as 0 in a required
// integer, false in a flag and "" in a text, and fails a decimal, an enumeration or a
// date-time; any storage class other than the field's own fails with a type mismatch;
// then the value converts (UTF-8 checked, decimals and enumerations parsed from their
// stored text, date-times by parse_date_time_text, INTEGER as Unix seconds, REAL as a
// Julian day).
//
// A RowError names the column and the cause. It is for logs only: callers report it as
// AppError::db(error.text()), whose reply text never shows the cause.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/date_time.hpp"
#include "core/enum_text.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/sqlite.hpp"
#include "db/types/db_decimal.hpp"

namespace vorlane {

struct RowError {
  enum class Kind { ColumnNotFound, IndexOutOfRange, TypeMismatch, Conversion };
  Kind kind = Kind::ColumnNotFound;
  std::string column;  // the label looked up, or the label found at a position
  int index = -1;      // the column's position, when it was found or asked for by position
  std::string detail;  // the cause, for TypeMismatch and Conversion

  // `column "amount": Invalid decimal: empty`, `column "platform_name" not found`.
  std::string text() const;
  AppError to_app_error() const { return AppError::db(text()); }
  bool operator==(const RowError&) const = default;
};

// Records read by column position rather than by label.
template <class T>
inline constexpr bool kRowByPosition = false;

// Why one column value could not be read: a storage class the field does not accept, or
// content that does not convert.
struct ColumnFault {
  bool type_mismatch = false;
  std::string detail;
};
template <class M>
using ColumnResult = std::expected<M, ColumnFault>;

// "INTEGER", "REAL", "TEXT", "BLOB", "NULL".
std::string_view storage_class_name(sqlite::ColumnType type);

namespace row_detail {
// "Decimal expects TEXT, found INTEGER".
ColumnFault mismatch(std::string_view type, std::string_view accepted, sqlite::ColumnType found);
// The bytes of a TEXT value, checked to be UTF-8. NULL reads as the empty text; other
// storage classes are a mismatch naming `type`.
ColumnResult<std::string> text_value(const sqlite::Statement& stmt, int i, std::string_view type);
}  // namespace row_detail

// One decoder per member type: static ColumnResult<M> read(const Statement&, int index).
template <class M, class Enable = void>
struct ColumnCodec;

template <>
struct ColumnCodec<std::int64_t> {
  static ColumnResult<std::int64_t> read(const sqlite::Statement& stmt, int i);
};

// A flag: any non-zero integer is true.
template <>
struct ColumnCodec<bool> {
  static ColumnResult<bool> read(const sqlite::Statement& stmt, int i);
};

template <>
struct ColumnCodec<std::string> {
  static ColumnResult<std::string> read(const sqlite::Statement& stmt, int i);
};

// TEXT only: a number stored without quotes is refused, not converted.
template <>
struct ColumnCodec<Decimal> {
  static ColumnResult<Decimal> read(const sqlite::Statement& stmt, int i);
};

template <>
struct ColumnCodec<DateTime> {
  static ColumnResult<DateTime> read(const sqlite::Statement& stmt, int i);
};

// The enumeration's database text; NULL reads as "" and so fails as an unknown text.
template <class E>
struct ColumnCodec<E, std::enable_if_t<TextEnum<E>>> {
  static ColumnResult<E> read(const sqlite::Statement& stmt, int i) {
    static const std::string type = "enum " + std::string(kEnumTexts<E>.name);
    auto text = row_detail::text_value(stmt, i, type);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = enum_from_db_text<E>(*text);
    if (!value) return std::unexpected(ColumnFault{false, std::move(value.error())});
    return *value;
  }
};

template <class M>
struct ColumnCodec<std::optional<M>> {
  static ColumnResult<std::optional<M>> read(const sqlite::Statement& stmt, int i) {
    if (stmt.column_type(i) == sqlite::ColumnType::Null) return std::optional<M>();
    auto v = ColumnCodec<M>::read(stmt, i);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<M>(std::move(*v));
  }
};

namespace row_detail {

// The column labels of T's row fields, computed once per record type.
template <class T>
const std::vector<std::string>& column_labels() {
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> out;
    for_each_field<T>([&](const auto& f) {
      if (f.in_rows) out.push_back(column_of(f));
    });
    return out;
  }();
  return labels;
}

// Where each row field of T stands in this statement's result; -1 where it is missing.
// The labels of a prepared statement do not change between rows, so a list read
// locates once.
template <class T>
std::vector<int> locate_columns(const sqlite::Statement& stmt) {
  const auto& labels = column_labels<T>();
  std::vector<int> at(labels.size(), -1);
  const int count = stmt.column_count();
  if constexpr (kRowByPosition<T>) {
    for (std::size_t k = 0; k < labels.size() && static_cast<int>(k) < count; ++k) at[k] = static_cast<int>(k);
  } else {
    // The names are asked of SQLite once each, not once per field; the first column of
    // a name wins, as a lookup by name would have it.
    std::vector<std::string_view> names(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) names[static_cast<std::size_t>(i)] = stmt.column_name(i);
    for (std::size_t k = 0; k < labels.size(); ++k) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == labels[k]) {
          at[k] = static_cast<int>(i);
          break;
        }
      }
    }
  }
  return at;
}

// Where T's row fields stand in this statement's result, worked out once per compiled
// statement of a cached text and kept with it: a command reads the same few statements
// row by row, and each read would otherwise ask SQLite for every label and compare it.
// The answer is valid until the statement's text is next prepared or dropped.
template <class T>
const std::vector<int>& located_columns(const sqlite::Statement& stmt, std::vector<int>& scratch) {
  static constexpr char kKey = 0;  // one address per record type
  if (const std::vector<int>* kept = stmt.kept_columns(&kKey)) return *kept;
  scratch = locate_columns<T>(stmt);
  stmt.keep_columns(&kKey, scratch);
  return scratch;
}

// The same positions as a copy of their own, for a loop that holds them while it steps:
// what is kept moves when another statement of the same text keeps its own.
template <class T>
std::vector<int> located_columns(const sqlite::Statement& stmt) {
  std::vector<int> scratch;
  const std::vector<int>& at = located_columns<T>(stmt, scratch);
  return &at == &scratch ? std::move(scratch) : at;
}

template <class T>
std::expected<T, RowError> decode_located(const sqlite::Statement& stmt, const std::vector<int>& at) {
  T out{};
  std::optional<RowError> failure;
  std::size_t k = 0;
  for_each_field<T>([&](const auto& f) {
    if (failure || !f.in_rows) return;
    const std::size_t n = k++;
    const int i = at[n];
    if (i < 0) {
      if constexpr (kRowByPosition<T>) {
        failure = RowError{RowError::Kind::IndexOutOfRange,
                           {},
                           static_cast<int>(n),
                           "the result has " + std::to_string(stmt.column_count()) + " columns"};
      } else {
        failure = RowError{RowError::Kind::ColumnNotFound, column_labels<T>()[n], -1, {}};
      }
      return;
    }
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    auto value = ColumnCodec<M>::read(stmt, i);
    if (!value) {
      const bool mismatch = value.error().type_mismatch;
      failure = RowError{mismatch ? RowError::Kind::TypeMismatch : RowError::Kind::Conversion,
                         kRowByPosition<T> ? std::string(stmt.column_name(i)) : column_labels<T>()[n], i,
                         std::move(value.error().detail)};
      return;
    }
    out.*(f.member) = std::move(*value);
  });
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

}  // namespace row_detail

// The current row of a statement that has just stepped onto a row.
template <HasRecord T>
std::expected<T, RowError> read_row(const sqlite::Statement& stmt) {
  std::vector<int> scratch;
  return row_detail::decode_located<T>(stmt, row_detail::located_columns<T>(stmt, scratch));
}

// Steps the statement to its end and hands each row, decoded, to `take(T&&)`, in
// order, without keeping them. The first row that fails ends the read with
// AppError::db (the rows before it were taken). A result without rows takes nothing,
// and then no column is ever looked up.
template <HasRecord T, class Take>
Status for_each_row(sqlite::Statement& stmt, Take&& take) {
  std::optional<std::vector<int>> at;
  for (;;) {
    auto step = stmt.step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) return {};
    if (!at) at = row_detail::located_columns<T>(stmt);
    auto row = row_detail::decode_located<T>(stmt, *at);
    if (!row) return fail(row.error().to_app_error());
    take(std::move(*row));
  }
}

// Steps the statement to its end and reads every row. The list is complete or not
// returned at all: the first row that fails ends the read with AppError::db. A result
// without rows is an empty list, and then no column is ever looked up.
template <HasRecord T>
Result<std::vector<T>> read_rows(sqlite::Statement& stmt) {
  std::vector<T> rows;
  if (auto read = for_each_row<T>(stmt, [&](T&& row) { rows.push_back(std::move(row)); }); !read) {
    return fail(std::move(read.error()));
  }
  return rows;
}

// The first row, if any; the statement is not stepped further.
template <HasRecord T>
Result<std::optional<T>> read_first_row(sqlite::Statement& stmt) {
  auto step = stmt.step();
  if (!step) return fail(std::move(step.error()));
  if (*step == sqlite::Step::Done) return std::optional<T>();
  auto row = read_row<T>(stmt);
  if (!row) return fail(row.error().to_app_error());
  return std::optional<T>(std::move(*row));
}

}  // namespace vorlane
