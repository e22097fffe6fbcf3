/*
 * Reads a sum by the storage type SQLite reports for the value itself. read_single_sum steps its
 * statement once and sorts out the empty cases before it hands the value to the codec.
 */
#include "services/asset_series/sql_sum.hpp"

#include <string>

namespace vorlane {

ColumnResult<SqlSum> ColumnCodec<SqlSum>::read(const sqlite::Statement& stmt, int i) {
  switch (stmt.column_type(i)) {
    case sqlite::ColumnType::Integer:
      return SqlSum{Decimal::from_i64(stmt.column_i64(i))};
    case sqlite::ColumnType::Real: {
      auto value = Decimal::from_double(stmt.column_double(i));
      if (!value) return std::unexpected(ColumnFault{false, std::move(value.error().message)});
      return SqlSum{*value};
    }
    case sqlite::ColumnType::Text: {
      auto text = row_detail::text_value(stmt, i, "SqlSum");
      if (!text) return std::unexpected(std::move(text.error()));
      auto value = Decimal::parse_scientific(*text);
      if (!value) return std::unexpected(ColumnFault{false, std::move(value.error().message)});
      return SqlSum{*value};
    }
    default:
      // NULL and BLOB end here as a type mismatch.
      return std::unexpected(row_detail::mismatch("SqlSum", "TEXT", stmt.column_type(i)));
  }
}

Result<std::optional<Decimal>> read_single_sum(sqlite::Statement& stmt) {
  auto step = stmt.step();
  if (!step) return fail(std::move(step.error()));
  // Done is tested first, since without a row there is no column to ask. SUM over no rows gives
  // one row holding NULL, which the codec would refuse.
  if (*step == sqlite::Step::Done || stmt.column_type(0) == sqlite::ColumnType::Null) return std::optional<Decimal>();
  auto sum = ColumnCodec<SqlSum>::read(stmt, 0);
  if (!sum) {
    return fail(RowError{RowError::Kind::Conversion, std::string(stmt.column_name(0)), 0, std::move(sum.error().detail)}
                    .to_app_error());
  }
  return std::optional<Decimal>(sum->value);
}

}  // namespace vorlane
