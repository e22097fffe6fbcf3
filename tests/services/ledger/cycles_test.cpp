#include "services/ledger/cycles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using std::chrono::local_days;
using testing::query_rows;
using testing::query_text;

local_days day(int y, unsigned m, unsigned d) { return local_days{std::chrono::year{y} / m / d}; }

// Rows written by hand into one cycle, so each figure of the close and the position
// can be checked against stored amounts chosen by the test.
class CycleTest : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    LedgerAppTest::SetUp();
    platform_id = platform();
    security_id = security("600000");
  }

  // A transaction with the given stored figures, attached to `cycle_id`.
  void row(std::int64_t cycle_id, const char* date, const char* type, const char* price, std::int64_t qty,
           const char* amount, const char* fee_total = "0") {
    const std::string sql = fmt::format(
        "INSERT INTO transactions (platform_id, security_id, cycle_id, txn_date, txn_type, price, quantity, amount, "
        "fee_total) VALUES ({}, {}, {}, '{}', '{}', '{}', {}, '{}', '{}')",
        platform_id, security_id, cycle_id, date, type, price, qty, amount, fee_total);
    ASSERT_TRUE(testing::exec(db(), sql)) << sql;
  }

  std::int64_t open_cycle(const char* start = "2024-01-02 09:30:00") {
    auto id = db().transaction([&](sqlite::Connection& c) {
      return get_or_create_open_cycle(c, clock, platform_id, security_id, *parse_date_time_text(start),
                                      TransactionType::Buy);
    });
    EXPECT_TRUE(id) << id.error().debug_text();
    return id ? *id : -1;
  }

  Status close(std::int64_t cycle_id, local_days end) {
    return db().transaction([&](sqlite::Connection& c) { return close_trade_cycle(c, clock, cycle_id, end); });
  }
  Status rebuild() {
    return db().transaction([&](sqlite::Connection& c) { return rebuild_position(c, clock, platform_id, security_id); });
  }
  std::vector<std::string> figures(std::int64_t cycle_id) {
    return query_rows(db(), fmt::format("SELECT status, end_date, total_buy_amount, total_sell_amount, "
                                        "total_dividend_amount, total_cost, total_revenue, net_profit, return_rate, "
                                        "annualized_return_rate, buy_count, sell_count, dividend_count, holding_days, "
                                        "avg_buy_price, avg_sell_price FROM trade_cycles WHERE id = {}",
                                        cycle_id));
  }
  std::vector<std::string> position() {
    return query_rows(db(), "SELECT quantity, average_cost FROM positions");
  }

  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
};

TEST_F(CycleTest, ABuyOpensACycleAndEveryLaterTypeJoinsTheOpenOne) {
  // Without an OPEN cycle only a BUY opens one.
  for (auto type : {TransactionType::Sell, TransactionType::Dividend, TransactionType::DividendStock}) {
    auto refused = db().transaction([&](sqlite::Connection& c) {
      return get_or_create_open_cycle(c, clock, platform_id, security_id, DateTime(), type);
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::invalid_argument(std::string(kNoOpenCycleMessage)));
  }
  EXPECT_EQ(query_rows(db(), "SELECT COUNT(*) FROM trade_cycles"), std::vector<std::string>{"0"});

  const std::int64_t id = open_cycle("2024-03-05 14:30:15");
  EXPECT_EQ(query_rows(db(), "SELECT status, start_date, created_at, updated_at FROM trade_cycles"),
            std::vector<std::string>{"OPEN|2024-03-05|2024-06-08 10:00:00|2024-06-08 10:00:00"});
  // A sale dated before the cycle's start still joins it.
  auto joined = db().transaction([&](sqlite::Connection& c) {
    return get_or_create_open_cycle(c, clock, platform_id, security_id, *parse_date_time_text("2023-01-01 00:00:00"),
                                    TransactionType::Sell);
  });
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, id);
}

TEST_F(CycleTest, ClosingStoresTotalsProfitAndSimpleAnnualisedReturn) {
  const std::int64_t id = open_cycle();
  row(id, "2024-01-02 09:30:00", "BUY", "10", 1000, "10005.20", "5.20");
  row(id, "2024-01-31 10:00:00", "SELL", "11", 1000, "10983.78", "16.22");
  ASSERT_TRUE(close(id, day(2024, 1, 31)));
  EXPECT_EQ(figures(id), std::vector<std::string>{"CLOSED|2024-01-31|10005.20|10983.78|0|10005.20|10983.78|978.58|"
                                                  "0.0978|1.1899|1|1|0|30|10|11"});
}

TEST_F(CycleTest, ClosingCountsDividendsAndAveragesTheBuyPrices) {
  const std::int64_t id = open_cycle();
  row(id, "2024-01-02 09:30:00", "BUY", "10", 1000, "10005.20");
  row(id, "2024-01-03 09:30:00", "BUY", "10.5", 500, "5255.00");
  row(id, "2024-01-04 09:30:00", "DIVIDEND", "0.3", 1500, "450.00");
  row(id, "2024-01-05 09:30:00", "DIVIDENDSTOCK", "0", 150, "0");
  // Closed on its opening day (and an end before the start) holds for 1 day.
  ASSERT_TRUE(close(id, day(2023, 12, 1)));
  EXPECT_EQ(figures(id), std::vector<std::string>{"CLOSED|2023-12-01|15260.20|0|450.00|15260.20|450.00|-14810.20|"
                                                  "-0.9705|-354.2325|2|0|2|1|10.1667|0"});
}

TEST_F(CycleTest, ClosingRefusesAMissingCycleAndAnUnreadableStartDate) {
  auto missing = close(999, day(2024, 1, 2));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::not_found("交易周期 999"));

  const std::int64_t id = open_cycle();
  ASSERT_TRUE(testing::exec(db(), "UPDATE trade_cycles SET start_date = '2024/01/02'"));
  auto bad = close(id, day(2024, 1, 2));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), AppError::date_parse("2024/01/02"));
  EXPECT_EQ(query_text(db(), "SELECT status FROM trade_cycles"), "OPEN");
}

TEST_F(CycleTest, ThePositionIsTheNetCashInTheSharesStillHeldAtDilutedCost) {
  const std::int64_t id = open_cycle();
  struct Step {
    const char* date;
    const char* type;
    const char* price;
    std::int64_t qty;
    const char* amount;
    const char* fee_total;
    const char* position;
  };
  const Step steps[] = {
      {"2024-01-02 09:30:00", "BUY", "10", 1000, "10005.20", "5.20", "1000|10.0052"},
      {"2024-01-03 09:30:00", "SELL", "12", 400, "4792.72", "7.28", "600|8.6875"},
      {"2024-01-04 09:30:00", "DIVIDENDSTOCK", "0", 60, "0", "0", "660|7.8977"},
      {"2024-01-05 09:30:00", "DIVIDEND", "0.5", 660, "330.00", "0", "660|7.8977"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.type);
    row(id, s.date, s.type, s.price, s.qty, s.amount, s.fee_total);
    ASSERT_TRUE(rebuild());
    EXPECT_EQ(position(), std::vector<std::string>{s.position});
  }
  EXPECT_EQ(query_text(db(), "SELECT updated_at FROM positions"), "2024-06-08 10:00:00");

  // The rows are replayed by date, not by id: a sale dated first but inserted last
  // still counts, and a pair left with no shares has no position row.
  row(id, "2024-01-01 09:30:00", "SELL", "9", 660, "5940", "0");
  ASSERT_TRUE(rebuild());
  EXPECT_TRUE(position().empty());

  ASSERT_TRUE(testing::exec(db(), "UPDATE trade_cycles SET status = 'CLOSED'"));
  ASSERT_TRUE(testing::exec(db(), "DELETE FROM transactions WHERE txn_date = '2024-01-01 09:30:00'"));
  ASSERT_TRUE(rebuild());
  EXPECT_TRUE(position().empty()) << "a pair without an OPEN cycle has no position";
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// The position rebuild reads one cycle along its own index, already in date order: a
// plan that walks the pair's index (every cycle of the pair) or sorts would make each
// trade slower the longer the pair's history grows.
TEST_F(CycleTest, ThePositionRebuildReadsOnlyItsCycleInIndexOrder) {
  const auto plan = testing::query_plan(db(), kOpenCycleRowsSql);
  EXPECT_EQ(plan, std::vector<std::string>{"SEARCH transactions USING COVERING INDEX idx_transactions_cycle_rows (cycle_id=?)"});
}

}  // namespace
}  // namespace vorlane
