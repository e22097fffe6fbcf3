#include "services/tags/sql_error_text.hpp"

#include <cctype>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace vorlane {

namespace {

// The connection layer (db/sqlite.cpp) words a SQLite failure as
// "<operation>: <message> (code <n>)", followed by " in: <statement>" when there is one.
struct SqliteCause {
  std::string_view message;
  std::string_view code;
};

std::optional<SqliteCause> parse_sqlite_cause(std::string_view cause) {
  const std::size_t head = cause.find(": ");
  if (head == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kCode = " (code ";
  for (std::size_t at = cause.find(kCode, head); at != std::string_view::npos; at = cause.find(kCode, at + 1)) {
    std::size_t end = at + kCode.size();
    const std::size_t digits = end;
    if (end < cause.size() && cause[end] == '-') ++end;
    while (end < cause.size() && std::isdigit(static_cast<unsigned char>(cause[end])) != 0) ++end;
    if (end == digits || end >= cause.size() || cause[end] != ')') continue;
    const std::string_view rest = cause.substr(end + 1);
    if (!rest.empty() && !rest.starts_with(" in: ")) continue;
    return SqliteCause{cause.substr(head + 2, at - head - 2), cause.substr(digits, end - digits)};
  }
  return std::nullopt;
}

}  // namespace

std::string sql_error_text(const AppError& error) {
  // The person's remedy is the same whichever statement found no room.
  if (error.kind() != AppError::Kind::Db || error.is_disk_full()) return error.text();
  if (auto sqlite = parse_sqlite_cause(error.detail())) {
    return fmt::format("error returned from database: (code: {}) {}", sqlite->code, sqlite->message);
  }
  return error.detail().empty() ? error.text() : error.detail();
}

}  // namespace vorlane
