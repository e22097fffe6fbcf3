// Small queries the migrations share.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace vorlane {

// The column names of a table, from PRAGMA table_info. A row whose name is not text is
// a database error: the migrations must not guess what a table holds.
Result<std::set<std::string>> table_columns(sqlite::Connection& conn, std::string_view table);
Result<std::set<std::string>> table_columns(const DbPool& pool, std::string_view table);

// The integer of a one-value query such as "SELECT COUNT(1) FROM t".
Result<std::int64_t> count_rows(sqlite::Connection& conn, std::string_view sql);
Result<std::int64_t> count_rows(const DbPool& pool, std::string_view sql);

}  // namespace vorlane
