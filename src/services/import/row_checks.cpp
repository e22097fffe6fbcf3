/*
 * Tests one parsed statement row and answers with the message for the first fault it meets, or
 * with nothing when the row may be recorded. execution_problem runs the tests in a fixed order and
 * calls the date, code and size tests beside it, which can also be called singly to gather several
 * messages for one row. The code test works on a map of stored securities that is loaded
 * beforehand and passed in, so one load serves a whole batch of rows.
 */
#include "services/import/row_checks.hpp"

#include <fmt/format.h>

#include "services/import/cell_normalizers.hpp"
#include "services/import/statement_text.hpp"
#include "services/security_sync/candidates.hpp"
#include "services/value_checks.hpp"

namespace vorlane {

namespace {

bool is_six_ascii_digits(std::string_view s) {
  if (s.size() != 6) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool has_control_character(std::string_view s) {
  // The bytes are read as unsigned because a signed char would make the bytes of a Chinese name in
  // UTF-8 negative, hence below 0x20, and the name would be refused.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string quoted(std::string_view prefix, std::string_view text) {
  return import_text::concat({prefix, "'", text, "'"});
}

}  // namespace

Result<ListedSecurities> load_listed_securities(const DbPool& pool) {
  return pool.with_connection([](sqlite::Connection& conn) -> Result<ListedSecurities> {
    auto stmt = conn.prepare("SELECT code, name FROM securities");
    if (!stmt) return fail(stmt.error());
    ListedSecurities listed;
    while (true) {
      auto step = stmt->step();
      // A failed step gives up the whole map, since a partial one would make stored codes look
      // unknown.
      if (!step) return fail(step.error());
      if (*step == sqlite::Step::Done) return listed;
      listed.emplace(std::string(stmt->column_text(0)), std::string(stmt->column_text(1)));
    }
  });
}

std::optional<std::string> trade_date_problem(std::string_view txn_date, std::string_view today) {
  // The canonical form compares as the days it names; a year of other than four digits
  // (signed, past 9999) is out of range whatever it is.
  const std::string_view day = txn_date.substr(0, 10);
  // Zero-padded text of fixed width sorts in date order, so string comparison is enough. Both ends
  // are allowed: with today at 2024-05-10, "2024-05-10 14:30:00" is cut to its first ten
  // characters and passes, while "2024-05-11" fails.
  const bool canonical = day.size() == 10 && day[4] == '-' && day[7] == '-' && day[0] >= '0' && day[0] <= '9';
  static const std::string first_day = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(kFirstTradingDay.year()),
                                                   static_cast<unsigned>(kFirstTradingDay.month()),
                                                   static_cast<unsigned>(kFirstTradingDay.day()));
  if (!canonical || day < first_day || day > today) return std::string(kTradeDateOutOfRange);
  return std::nullopt;
}

std::optional<std::string> unknown_code_problem(std::string_view code, const ListedSecurities& listed) {
  // A stored code passes whatever its shape, so the range test judges only codes that are not
  // stored.
  if (listed.contains(std::string(code))) return std::nullopt;
  if (is_six_ascii_digits(code) && classify_code_by_range(code).market != Market::Other) return std::nullopt;
  return quoted("无法识别的证券代码: ", code);
}

std::optional<std::string> out_of_range_problem(const Decimal& price, std::int64_t quantity) {
  return trade_size_problem(price, quantity);
}

std::optional<std::string> execution_problem(const ImportParsedRow& row, const ListedSecurities& listed,
                                             std::string_view today) {
  // A date that normalising would change is refused, not repaired, since this check cannot hand a
  // corrected row back. The security code below is held to the same rule.
  if (row.txn_date.empty() || normalize_trade_date_time(row.txn_date, "") != row.txn_date) {
    return std::string("交易日期格式无效");
  }
  if (auto problem = trade_date_problem(row.txn_date, today)) return problem;
  if (import_text::is_blank(row.platform_name)) return std::string("券商平台不能为空");
  if (has_control_character(row.platform_name)) return std::string("券商平台名称含有无效字符");
  if (row.security_code.empty()) return std::string("证券代码不能为空");
  if (has_control_character(row.security_code)) return std::string("证券代码含有无效字符");
  if (normalize_security_code(row.security_code) != row.security_code) {
    return quoted("无法识别的证券代码: ", row.security_code);
  }
  if (auto problem = unknown_code_problem(row.security_code, listed)) return problem;
  if (has_control_character(row.security_name)) return std::string("证券名称含有无效字符");
  const std::string type = import_text::to_upper(import_text::trim(row.txn_type));
  if (type != "BUY" && type != "SELL" && type != "DIVIDEND" && type != "DIVIDEND_STOCK") {
    return quoted("未识别的交易类型: ", row.txn_type);
  }
  if (type == "DIVIDEND") {
    if (row.price.signum() <= 0) return std::string("分红金额必须大于 0");
    if (row.quantity <= 0) return std::string("分红数量必须大于 0");
  } else {
    // A DIVIDEND_STOCK row is exempt from the price test, but its quantity must still be positive.
    if (type != "DIVIDEND_STOCK" && row.price.signum() <= 0) return std::string("成交单价必须大于 0");
    if (row.quantity <= 0) return std::string("成交数量必须大于 0");
  }
  return out_of_range_problem(row.price, row.quantity);
}

}  // namespace vorlane
