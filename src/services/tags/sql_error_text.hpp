// The rejection text of the commands whose callers read the database's own words (tags
// and journal): they reject with a bare string rather than a CommandError, so a UNIQUE
// or CHECK failure reaches the page as SQLite said it.
#pragma once

#include <expected>
#include <string>

#include "core/error.hpp"

namespace vorlane {

template <class T>
using PlainResult = std::expected<T, PlainError>;
using PlainStatus = std::expected<void, PlainError>;

// "error returned from database: (code: 2067) UNIQUE constraint failed: tags.name" for a
// failure that SQLite reported; the carried cause as it stands for any other failure of
// the storage layer (no connection free in time, a closed pool, a row that does not
// decode); the formatted text for an error that is not a database error, and for a
// disk without room ("磁盘空间不足").
std::string sql_error_text(const AppError& error);

inline std::unexpected<PlainError> plain_fail(std::string message) {
  return std::unexpected(PlainError{std::move(message)});
}
inline std::unexpected<PlainError> plain_sql_fail(const AppError& error) { return plain_fail(sql_error_text(error)); }

}  // namespace vorlane
