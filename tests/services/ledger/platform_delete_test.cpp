// Deleting a broker account through the dispatcher: the refusals in their order with
// nothing changed, the rows that go with the account, and the default flag moving on.
#include "services/ledger/platform_delete.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ledger/cash_command_fixture.hpp"

namespace vorlane {
namespace {

using testing::query_rows;

// Each test seeds its own platforms, because the outcome depends on how many there are, which one
// is the default and what hangs on them.
class DeletePlatformCommand : public testing::CashCommandTest {
 protected:
  // The outer braces are doubled for fmt, so id 99 gives {"id": 99}.
  Reply delete_platform(int id) { return call("delete_platform", fmt::format(R"({{"id": {}}})", id)); }
  // One text per platform, id then flag, so "2|1" means that platform 2 is the default.
  std::vector<std::string> defaults() {
    return query_rows(pool(), "SELECT id, is_default FROM platforms ORDER BY id");
  }
  // Every table the command reads or deletes from.
  std::vector<std::string> touched_tables() {
    std::vector<std::string> rows;
    // A table the command comes to write to must be added here, or the refusal test will not
    // notice a change in it.
    for (const char* table :
         {"platforms", "transactions", "positions", "platform_fund_flows", "platform_balance_snapshots",
          "daily_pnl", "holding_daily_snapshots", "performance_notes", "trade_cycles"}) {
      // The table's name goes in before its rows, so a difference shows where it lies.
      rows.push_back(table);
      for (auto& r : query_rows(pool(), std::string("SELECT * FROM ") + table)) rows.push_back(r);
    }
    return rows;
  }
  // The rows that describe a platform without blocking its deletion.
  void put_history(int platform) {
    // The index 0 lets one argument fill every place. The position has a quantity of 0 on purpose:
    // with shares in it, the platform would be refused as still holding stock.
    sql(fmt::format(
        "INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES ({0}, 1, 0, '0');"
        "INSERT INTO platform_balance_snapshots (platform_id, balance, occurred_at) VALUES ({0}, '1', "
        "'2024-01-01 00:00:00');"
        "INSERT INTO daily_pnl (date, platform_id, total_asset, daily_profit, total_profit) VALUES "
        "('2024-01-02', {0}, '1', '0', '0');"
        "INSERT INTO holding_daily_snapshots (trade_date, platform_id, security_id, daily_profit) VALUES "
        "('2024-01-02', {0}, 1, '0');"
        "INSERT INTO performance_notes (platform_id, date, note, updated_at) VALUES ({0}, '2024-01-02', 'n', "
        "'x');"
        "INSERT INTO trade_cycles (security_id, platform_id, status, start_date) VALUES (1, {0}, 'CLOSED', "
        "'2024-01-01')",
        platform));
  }
};

// Five platforms exist, so the rule about the last account cannot get in the way, and each refusal
// comes from the rows of its own platform.
TEST_F(DeletePlatformCommand, RefusesInOrderAndChangesNothing) {
  // Platform 2 bought 200 shares and sold 200, so its trades alone block it, even with nothing
  // held. Platform 3 has an empty position beside one of 100 shares, and only the second counts as
  // holding.
  sql("INSERT INTO platforms (id, name, is_default) VALUES (1, 'default', 1), (2, 'trades', 0), (3, 'held', "
      "0),"
      " (4, 'flows', 0), (5, 'corrupt', 0);"
      "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) "
      "VALUES"
      " (2, 1, '2024-01-01 09:30:00', 'BUY', '10', 100, '-1005'),"
      " (2, 1, '2024-01-02 09:30:00', 'BUY', '10', 100, '-1005'),"
      " (2, 1, '2024-01-03 09:30:00', 'SELL', '10', 200, '1990');"
      "INSERT INTO platform_fund_flows (platform_id, flow_type, amount, occurred_at, created_at) VALUES"
      " (2, 'DEPOSIT', '1', '2024-01-01 00:00:00', 'x'),"  // reported for its transactions first
      " (4, 'DEPOSIT', '1', '2024-01-01 00:00:00', 'x'), (4, 'TAX', '1', '2024-01-01 00:00:00', 'x');"
      "INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (3, 1, 0, '0'), (3, "
      "2, 100, '10');"
      "UPDATE platforms SET balance = 'not a number' WHERE id = 5");
  struct Case {
    int id;
    Reply want;
  };
  // The counts in the messages come from the seeded rows: three trades for platform 2 and two
  // flows for platform 4.
  const Case cases[] = {
      {99, not_found("指定的券商账户不存在")},
      {2, refused("该券商账户下存在 3 笔交易记录，无法删除。请先删除相关交易记录")},
      {3, refused("该券商账户下仍有持仓股票，无法删除")},
      {4, refused("该券商账户下存在 2 笔资金流水记录，无法删除。请先在资金明细中清理相关流水")},
      // A row that does not decode is a database failure, and nothing goes.
      {5, Reply{false, R"({"code":"DB_ERROR","detail":"数据库错误","message":"数据库错误"})"}},
  };
  const auto before = touched_tables();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(delete_platform(c.id), c.want);
    // Compared after every case with the state before the first, so a partial deletion shows up
    // under the case that caused it.
    EXPECT_EQ(touched_tables(), before);
  }
}

// Existence is checked before the number of accounts: with one platform left, id 2 is reported as
// missing and not as the last account.
TEST_F(DeletePlatformCommand, TheLastAccountStaysAndAMissingIdIsReportedAsMissing) {
  sql("INSERT INTO platforms (id, name, is_default) VALUES (1, 'only', 1)");
  EXPECT_EQ(delete_platform(1), refused("系统必须至少保留一个券商账户，无法全部删除"));
  EXPECT_EQ(delete_platform(2), not_found("指定的券商账户不存在"));
  EXPECT_EQ(defaults(), std::vector<std::string>{"1|1"});
}

TEST_F(DeletePlatformCommand, TheDefaultMovesToTheLowestRemainingIdOnlyWhenItWasDeleted) {
  // The default sits on id 2, between lower and higher ids, so moving to the lowest remaining one
  // can be told from moving to the next one up.
  sql("INSERT INTO platforms (id, name, is_default) VALUES (1, 'a', 0), (2, 'b', 1), (3, 'c', 0), (4, 'd', "
      "0)");
  EXPECT_EQ(delete_platform(3), null_reply());  // not the default: no flag changes
  EXPECT_EQ(defaults(), (std::vector<std::string>{"1|0", "2|1", "4|0"}));
  EXPECT_EQ(delete_platform(2), null_reply());  // flags 1, not 4
  EXPECT_EQ(defaults(), (std::vector<std::string>{"1|1", "4|0"}));
  EXPECT_EQ(delete_platform(1), null_reply());
  EXPECT_EQ(defaults(), std::vector<std::string>{"4|1"});
}

// Both platforms get the same history, so what is left shows two things at once: the rows of
// platform 1 are gone and those of platform 2 were not taken along. The 5000.00 still on the
// account does not block it.
TEST_F(DeletePlatformCommand, TakesTheAccountsOwnRowsWithItWhateverItsBalance) {
  sql("INSERT INTO platforms (id, name, balance) VALUES (1, 'gone', '5000.00'), (2, 'kept', '0')");
  put_history(1);
  put_history(2);
  // This note has platform_id 0, which is no platform's id, so deleting an account must leave it
  // alone.
  sql("INSERT INTO performance_notes (platform_id, date, note, updated_at) VALUES (0, '2024-01-02', 'all', "
      "'x')");
  EXPECT_EQ(delete_platform(1), null_reply());
  for (const char* table :
       {"positions", "platform_balance_snapshots", "daily_pnl", "holding_daily_snapshots", "trade_cycles"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(query_rows(pool(), std::string("SELECT DISTINCT platform_id FROM ") + table),
              std::vector<std::string>{"2"});
  }
  // Checked apart from the other tables because two owners must remain here, 0 and 2.
  EXPECT_EQ(query_rows(pool(), "SELECT platform_id FROM performance_notes ORDER BY platform_id"),
            (std::vector<std::string>{"0", "2"}));
  EXPECT_EQ(query_rows(pool(), "SELECT id FROM platforms"), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace vorlane
