// Statements of the ledger with their parameters bound in one call:
//
//   auto stmt = prepare_bound(conn, "SELECT ... WHERE platform_id = ? AND security_id = ?", p, s);
//   if (auto done = run_bound(conn, "UPDATE platforms SET balance = ? WHERE id = ?", balance, id); !done) ...
//
// Every value reaches SQL as a bound parameter: integers as 64-bit integers, texts as
// text, a Decimal as its decimal text with its own scale (the stored form of a
// DbDecimal), a flag as 1 or 0, an absent optional as NULL.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/sqlite.hpp"

namespace vorlane::ledger_sql {

inline Status bind_value(sqlite::Statement& stmt, int index, std::int64_t value) {
  return stmt.bind_i64(index, value);
}
inline Status bind_value(sqlite::Statement& stmt, int index, bool value) { return stmt.bind_i64(index, value ? 1 : 0); }
inline Status bind_value(sqlite::Statement& stmt, int index, std::string_view value) {
  return stmt.bind_text(index, value);
}
inline Status bind_value(sqlite::Statement& stmt, int index, const std::string& value) {
  return stmt.bind_text(index, value);
}
inline Status bind_value(sqlite::Statement& stmt, int index, const char* value) { return stmt.bind_text(index, value); }
inline Status bind_value(sqlite::Statement& stmt, int index, const Decimal& value) {
  return stmt.bind_text(index, value.to_string());
}
inline Status bind_value(sqlite::Statement& stmt, int index, std::nullopt_t) { return stmt.bind_null(index); }
template <class T>
Status bind_value(sqlite::Statement& stmt, int index, const std::optional<T>& value) {
  if (!value) return stmt.bind_null(index);
  return bind_value(stmt, index, *value);
}

// Binds the values to parameters 1, 2, ... in order; the first failure ends it.
template <class... Args>
Status bind_all(sqlite::Statement& stmt, const Args&... args) {
  Status status;
  [[maybe_unused]] int index = 0;
  (
      [&] {
        ++index;
        if (status) status = bind_value(stmt, index, args);
      }(),
      ...);
  return status;
}

template <class... Args>
Result<sqlite::Statement> prepare_bound(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = bind_all(*stmt, args...); !bound) return fail(std::move(bound.error()));
  return std::move(*stmt);
}

// For run_bound: a value bound as bind_value binds it, but a text without a copy, since
// the caller's values outlive the run. `keep` holds a decimal's text until then.
inline Status bind_unowned(sqlite::Statement& stmt, int index, std::string&, std::string_view value) {
  return stmt.bind_text_unowned(index, value);
}
inline Status bind_unowned(sqlite::Statement& stmt, int index, std::string&, const std::string& value) {
  return stmt.bind_text_unowned(index, value);
}
inline Status bind_unowned(sqlite::Statement& stmt, int index, std::string&, const char* value) {
  return stmt.bind_text_unowned(index, value);
}
inline Status bind_unowned(sqlite::Statement& stmt, int index, std::string& keep, const Decimal& value) {
  keep = value.to_string();
  return stmt.bind_text_unowned(index, keep);
}
template <class T>
Status bind_unowned(sqlite::Statement& stmt, int index, std::string&, const T& value) {
  return bind_value(stmt, index, value);
}
template <class T>
Status bind_unowned(sqlite::Statement& stmt, int index, std::string& keep, const std::optional<T>& value) {
  if (!value) return stmt.bind_null(index);
  return bind_unowned(stmt, index, keep, *value);
}

// Prepares, binds and steps the statement to its end (INSERT, UPDATE, DELETE). Its texts
// are bound without copies: a write of a trade binds a dozen decimals, and SQLite would
// allocate and free a copy of each.
template <class... Args>
Status run_bound(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  // Declared before the statement, so they outlive its bindings (cleared when it goes).
  [[maybe_unused]] std::array<std::string, sizeof...(Args)> texts;
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  Status status;
  [[maybe_unused]] std::size_t index = 0;
  (
      [&] {
        if (status) status = bind_unowned(*stmt, static_cast<int>(index + 1), texts[index], args);
        ++index;
      }(),
      ...);
  if (!status) return status;
  return stmt->run();
}

// Rebinds a statement prepared once and steps it to its end, ready for the next use
// (one UPDATE per replayed row).
template <class... Args>
Status rerun_bound(sqlite::Statement& stmt, const Args&... args) {
  if (auto reset = stmt.reset(); !reset) return reset;
  if (auto bound = bind_all(stmt, args...); !bound) return bound;
  return stmt.run();
}

inline constexpr std::string_view kOutOfRangeMessage = "数值超出计算范围";

// A decimal computation's result, or InvalidArgument when it left the decimal range.
// Real trades never get there; the figure is refused rather than stored wrong.
inline Result<Decimal> checked(const DecimalResult& value) {
  if (!value) return fail(AppError::invalid_argument(std::string(kOutOfRangeMessage) + ": " + value.error().message));
  return *value;
}

// sum + delta for share counts, refused like a decimal that left its range instead of
// wrapping around into a negative holding.
inline Status add_checked(std::int64_t& sum, std::int64_t delta) {
  std::int64_t next = 0;
  if (__builtin_add_overflow(sum, delta, &next)) return fail(AppError::invalid_argument(std::string(kOutOfRangeMessage)));
  sum = next;
  return {};
}
inline Status sub_checked(std::int64_t& sum, std::int64_t delta) {
  std::int64_t next = 0;
  if (__builtin_sub_overflow(sum, delta, &next)) return fail(AppError::invalid_argument(std::string(kOutOfRangeMessage)));
  sum = next;
  return {};
}

}  // namespace vorlane::ledger_sql
