// The ledger's application fixture with finance.db at hand: the 23 seeded categories
// (EXPENSE ids 1-10 at positions 0-9, INCOME 11-18 at 0-7, TRANSFER 19-23 at 0-4).
#pragma once

#include <string>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane::testing {

inline std::string invalid_argument(const std::string& message) {
  return R"({"code":"INVALID_ARGUMENT","detail":"参数错误: )" + message + R"(","message":"参数错误"})";
}
inline std::string refused_reply(const std::string& message) {
  return R"({"code":"REFUSED","detail":"操作被拒绝: )" + message + R"(","message":"操作被拒绝"})";
}
inline std::string not_found_reply(const std::string& what) {
  return R"({"code":"NOT_FOUND","detail":"记录不存在: )" + what + R"(","message":"记录不存在"})";
}
inline const std::string kDbErrorReply =
    R"({"code":"DB_ERROR","detail":"数据库错误","message":"数据库错误"})";

class FinanceAppTest : public LedgerAppTest {
 protected:
  DbPool fin() const { return state->finance_pool(); }

  void sql(const std::string& text) {
    auto done = exec(fin(), text);
    ASSERT_TRUE(done) << text << ": " << done.error().detail();
  }
  // Inserts a record as stored, bypassing the checks and the foreign key (odd time texts,
  // category ids that name no row).
  void record(const std::string& type, const std::string& amount, const std::string& occurred_at,
              const std::string& category_sql = "NULL", const std::string& note_sql = "NULL") {
    sql("PRAGMA foreign_keys = OFF; INSERT INTO finance_transactions (txn_type, amount, category_id, "
        "occurred_at, "
        "note) VALUES ('" +
        type + "', '" + amount + "', " + category_sql + ", '" + occurred_at + "', " + note_sql +
        "); PRAGMA foreign_keys = ON;");
  }
};

}  // namespace vorlane::testing
