/*
 * Runs whole trade ledgers through the ledger service and checks that stored cycle state is a
 * shortcut that changes no figure. A parameterised test sends the same trades to two accounts,
 * drops the stored state and lots of one of them after each trade, and compares what both accounts
 * have in the database at the end. A separate test then looks at the stored lots directly, with a
 * dividend and a sale whose withholding tax can be worked out by hand. The ledgers are plain data,
 * so a new scenario needs just another entry in the case table.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using testing::exec;
using testing::query_i64;
using testing::query_rows;

// One call to trade(), with dates in recording order, which need not be calendar order. For a
// DIVIDEND the price is the cash per share and the quantity the shares it is paid on; for a
// DIVIDEND_STOCK the quantity is the bonus shares received.
struct Trade {
  const char* date;
  const char* type;
  const char* price;
  std::int64_t quantity;
};

struct LedgerCase {
  const char* name;
  const char* code;  // the security traded
  std::vector<Trade> trades;
  // Must agree with the sum of the trades: true when buys and bonus shares exceed the sales at the
  // end, false when they come out at zero.
  bool ends_open;  // an open cycle is left, whose state must be stored
};

// Each ledger is recorded twice, on two accounts with the same rates: once as recording
// runs (the cycle's state brought forward), once with the account's stored states
// dropped after every trade, so each trade replays its cycle. Every figure must agree.
class CycleStateRoadsTest : public testing::LedgerAppTest, public ::testing::WithParamInterface<LedgerCase> {
 protected:
  // Collects the account's transactions, positions, cycles and balance as text rows in one list.
  // Row ids, cycle ids and the platform id are left out of the selected columns because they
  // differ between the two accounts even when the ledgers agree. The security id can stay, as both
  // accounts trade the same security.
  std::vector<std::string> figures(std::int64_t platform_id) {
    std::vector<std::string> all;
    const std::string p = std::to_string(platform_id);
    for (const std::string& sql :
         {"SELECT txn_date, txn_type, price, quantity, amount, fee_total, fee_commission, fee_tax, fee_transfer, "
          "fee_other FROM transactions WHERE platform_id = " + p + " ORDER BY id",
          "SELECT security_id, quantity, average_cost FROM positions WHERE platform_id = " + p + " ORDER BY id",
          "SELECT status, start_date, end_date, total_buy_amount, total_sell_amount, total_dividend_amount, "
          "total_cost, total_revenue, net_profit, return_rate, annualized_return_rate, buy_count, sell_count, "
          "dividend_count, holding_days, avg_buy_price, avg_sell_price FROM trade_cycles WHERE platform_id = " +
              p + " ORDER BY id",
          "SELECT balance FROM platforms WHERE id = " + p}) {
      for (auto& row : query_rows(db(), sql)) all.push_back(std::move(row));
    }
    return all;
  }
};

TEST_P(CycleStateRoadsTest, BroughtForwardAndReplayedGiveTheSameFigures) {
  const LedgerCase& c = GetParam();
  const std::int64_t forward = platform("券商A");
  const std::int64_t replayed = platform("券商B");
  const std::int64_t security_id = security(c.code);
  for (const Trade& t : c.trades) {
    // Both accounts take the trade before anything is dropped, so they differ in stored state
    // alone and not in the order of trades.
    for (std::int64_t account : {forward, replayed}) {
      Reply r = trade(account, security_id, t.date, t.type, t.price, t.quantity);
      ASSERT_TRUE(r.ok) << t.date << " " << t.type << " -> " << r.json;
    }
    // Covers closed cycles of this account as well as the open one, so no state from an earlier
    // cycle is left for the next trade to use. The other account's rows are outside the subquery
    // and stay.
    const std::string theirs =
        fmt::format("(SELECT id FROM trade_cycles WHERE platform_id = {})", replayed);
    ASSERT_TRUE(exec(db(), "DELETE FROM ledger_cycle_lots WHERE cycle_id IN " + theirs +
                               "; DELETE FROM ledger_cycle_state WHERE cycle_id IN " + theirs));
  }
  auto a = figures(forward);
  auto b = figures(replayed);
  // Two empty lists would be equal too, so the comparison counts only once there are rows.
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  // Confirms that the first account really had state to bring forward; without it both accounts
  // could be replaying and the comparison would prove nothing. Each ledger trades one security, so
  // at most one open cycle is expected.
  const auto stored = query_i64(
      db(), fmt::format("SELECT COUNT(*) FROM ledger_cycle_state WHERE cycle_id IN (SELECT id FROM trade_cycles "
                        "WHERE platform_id = {} AND status = 'OPEN')",
                        forward));
  EXPECT_EQ(stored, c.ends_open ? 1 : 0);
}

// The held quantities explain each ends_open. The first ledger ends at
// 300+200-250+100+120-333-100+100 = 137 shares. The second falls to zero twice and then buys 100,
// giving three cycles. The third ends at 200+100-50-120+30-160 = 0, so nothing stays open. The
// fourth keeps 100-40+20 = 80.
const LedgerCase kCases[] = {
    {"LongOpenCycleWithDividendsBonusAndPartialSales",
     "600000",
     {{"2024-01-02", "BUY", "10.00", 300},
      {"2024-01-03", "BUY", "10.50", 200},
      {"2024-01-10", "DIVIDEND", "0.35", 500},
      {"2024-01-12", "SELL", "11.20", 250},  // inside the first lot: short holding
      {"2024-01-15", "BUY", "9.87", 100},
      {"2024-02-20", "DIVIDEND_STOCK", "0", 120},
      {"2024-03-01", "SELL", "12.01", 333},  // across lots, fractional after the bonus
      {"2024-03-01", "DIVIDEND", "0.11", 137},
      {"2024-05-20", "SELL", "12.50", 100},  // the mid bracket
      {"2024-05-21", "BUY", "12.00", 100}},
     true},
    {"ShortCyclesClosingAndReopening",
     "000001",
     {{"2024-01-02", "BUY", "10.00", 100},
      {"2024-01-02", "BUY", "10.10", 100},
      {"2024-01-05", "DIVIDEND", "0.20", 200},
      {"2024-01-08", "SELL", "10.30", 200},
      {"2024-01-09", "BUY", "10.40", 500},
      {"2024-01-09", "SELL", "10.45", 500},
      {"2024-01-10", "BUY", "10.50", 100}},
     true},
    {"BackDatedRowsReplayAndLaterRowsCarryOn",
     "600000",
     {{"2024-02-01", "BUY", "10.00", 200},
      {"2024-01-20", "BUY", "9.50", 100},  // back-dated
      {"2024-02-05", "DIVIDEND", "0.30", 300},
      {"2024-02-03", "SELL", "10.20", 50},  // back-dated sale
      {"2024-02-10", "SELL", "10.80", 120},
      {"2024-02-11", "BUY", "10.90", 30},
      {"2024-02-12", "SELL", "11.00", 160}},
     false},
    {"UntaxedMarketSales",
     "00700",
     {{"2024-01-02", "BUY", "300.00", 100},
      {"2024-01-03", "DIVIDEND", "2.40", 100},
      {"2024-01-04", "SELL", "310.00", 40},
      {"2024-01-05", "BUY", "305.00", 20}},
     true},
};
// GoogleTest accepts just letters, digits and underscores in these names, and they must be unique,
// so a case's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Ledgers, CycleStateRoadsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Has no ledger parameter, which TEST_F could not supply.
class StoredLotsTest : public testing::LedgerAppTest {};

// The taxed ledger really took withholding tax from the stored lots, or the comparison
// above would say little about them.
TEST_F(StoredLotsTest, ASaleAfterADividendCarriesWithholdingTaxFromTheStoredLots) {
  const std::int64_t account = platform();
  const std::int64_t sh = security("600000");
  ASSERT_TRUE(trade(account, sh, "2024-01-02", "BUY", "10.00", 1000).ok);
  ASSERT_TRUE(trade(account, sh, "2024-01-05", "DIVIDEND", "0.50", 1000).ok);
  // Bought after the dividend, so this second lot must carry none of it, as the last check shows
  // with a dividend of 0.
  ASSERT_TRUE(trade(account, sh, "2024-01-06", "BUY", "10.00", 1000).ok);
  Reply sale = trade(account, sh, "2024-01-08", "SELL", "10.00", 500);
  ASSERT_TRUE(sale.ok) << sale.json;
  // 500 shares of the first lot carry 250 of dividend; held 6 days: the short bracket.
  EXPECT_EQ(query_rows(db(), "SELECT fee_other FROM transactions WHERE txn_type = 'SELL'"),
            std::vector<std::string>{"50.00"});
  // Half of the first lot is sold, so half of its 500 dividend stays with the 500 shares left: a
  // later sale is taxed on that remainder and not on the whole again.
  EXPECT_EQ(query_rows(db(), "SELECT seq, quantity, dividend FROM ledger_cycle_lots ORDER BY seq"),
            (std::vector<std::string>{"0|500|250.00", "1|1000|0"}));
}

}  // namespace
}  // namespace vorlane
