/*
 * Seeds trades and closing prices by SQL and checks the two loaders that read them back. One folds
 * the trades of a single day into cash and share counts for each pair of platform and security;
 * the other picks the latest usable close of each security. Platforms are made through the real
 * command and securities come from the seeded list, but the rows themselves skip the commands, so
 * odd dates and broken amounts can be stored. Both loaders return a result that can fail, which is
 * why each test checks it before looking inside.
 */
#include "services/ledger/pair_activity.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

class PairActivityTest : public testing::LedgerAppTest {
 protected:
  // The price is always 1 and unrelated to the amount, so expected cash can come only from the
  // amount column. Amounts are stored positive, and the type decides their direction.
  void row(std::int64_t platform_id, std::int64_t security_id, const char* date, const char* type, std::int64_t qty,
           const char* amount) {
    const std::string sql = fmt::format(
        "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) VALUES "
        "({}, {}, '{}', '{}', '1', {}, '{}')",
        platform_id, security_id, date, type, qty, amount);
    ASSERT_TRUE(testing::exec(db(), sql)) << sql;
  }
  void quote(std::int64_t security_id, const char* date, const char* close) {
    ASSERT_TRUE(testing::exec(db(), fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, "
                                                "'{}', '{}')",
                                                security_id, date, close)));
  }
};

// The pair a and sh buys for 1005.00 and sells for 1098.50: cash 93.50, 100 shares each way, net
// change 0. A stock dividend adds 30 shares without counting as bought, and a cash dividend adds
// only money, whatever its quantity says.
TEST_F(PairActivityTest, FoldsOneDaysTradesPerPair) {
  const std::int64_t a = platform("A");
  const std::int64_t b = platform("B");
  const std::int64_t sh = security("600000");
  const std::int64_t sz = security("000001");
  row(a, sh, "2024-03-05 09:31:00", "BUY", 100, "1005.00");
  row(a, sh, "2024-03-05 23:59:59", "SELL", 100, "1098.50");
  row(a, sz, "2024-03-05 10:00:00", "DIVIDENDSTOCK", 30, "0");
  row(b, sh, "2024-03-05 00:00:00", "DIVIDEND", 1000, "350.00");
  row(b, sz, "2024-03-06 00:00:00", "BUY", 500, "5000.00");  // the next day
  row(b, sz, "2024-03-04 14:56:00", "SELL", 500, "5000.00");  // the day before

  auto activity = load_today_pair_activity(db(), "2024-03-05");
  ASSERT_TRUE(activity) << activity.error().debug_text();
  // The pair b and sz traded only on the days either side, so it has no entry at all rather than
  // one of zeros.
  ASSERT_EQ(activity->size(), 3u);
  const auto& traded = activity->at({a, sh});
  EXPECT_EQ(traded.cash.to_string(), "93.50");
  EXPECT_EQ(traded.bought_quantity, 100);
  EXPECT_EQ(traded.sold_quantity, 100);
  EXPECT_EQ(traded.net_quantity_change, 0);
  EXPECT_EQ(activity->at({a, sz}), (PairActivity{Decimal(), 0, 0, 30}));
  EXPECT_EQ(activity->at({b, sh}).cash.to_string(), "350.00");
  EXPECT_EQ(activity->at({b, sh}).net_quantity_change, 0);

  // A day without trades is a success with an empty map, not an error.
  auto quiet = load_today_pair_activity(db(), "2024-03-07");
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->empty());

  // One amount that is not a number fails the whole load; the row is not skipped, since that would
  // give a wrong total without notice.
  ASSERT_TRUE(testing::exec(db(), "UPDATE transactions SET amount = 'x' WHERE txn_type = 'DIVIDEND'"));
  auto broken = load_today_pair_activity(db(), "2024-03-05");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), AppError::Kind::Db);
}

// The day is read through the index of txn_date, but date() still decides: a text with
// a zone counts on the day date() gives it, even a day away from the date it starts with.
TEST_F(PairActivityTest, StoredFormsCountOnTheDayDateGivesThem) {
  const std::int64_t sh = security("600000");
  struct Case {
    const char* txn_date;
    bool counts_on_march_5;
  };
  const Case cases[] = {
      {"2024-03-05", true},
      {"2024-03-05T10:00:00", true},
      {"2024-03-05 10:00:00.250", true},
      {"2024-03-06 01:00:00+08:00", true},   // 2024-03-05 17:00 UTC
      {"2024-03-04 23:00:00-02:00", true},   // 2024-03-05 01:00 UTC
      {"2024-03-05 23:00:00-02:00", false},  // 2024-03-06 01:00 UTC
      {"2024-03-05 01:00:00+08:00", false},  // 2024-03-04 17:00 UTC
  };
  std::int64_t expected = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case gets its own power of two, so the sum tells which rows were counted: the five that
    // should count give 1 + 2 + 4 + 8 + 16 = 31, and a wrong 63 would point to the case with 32.
    const std::int64_t quantity = std::int64_t{1} << i;
    row(platform(fmt::format("P{}", i)), sh, cases[i].txn_date, "BUY", quantity, "1");
    if (cases[i].counts_on_march_5) expected += quantity;
  }
  auto activity = load_today_pair_activity(db(), "2024-03-05");
  ASSERT_TRUE(activity) << activity.error().debug_text();
  std::int64_t bought = 0;
  for (const auto& [pair, day] : *activity) bought += day.bought_quantity;
  EXPECT_EQ(bought, expected);
}

TEST_F(PairActivityTest, LatestClosesTakeOnlyEachSecuritysLatestPositiveDay) {
  const std::int64_t sh = security("600000");
  const std::int64_t sz = security("000001");
  const std::int64_t bj = security("830799");
  const std::int64_t hk = security("00700");
  const std::int64_t fund = security("510300");
  quote(sh, "2024-03-04", "11");
  quote(sh, "2024-03-05", "12.34565");
  quote(sz, "2024-03-05", "12.34575");
  quote(bj, "2024-03-04", "9.9");
  // The zero hides the 9.9 of the day before: the loader does not fall back to an older price, so
  // this security has no close.
  quote(bj, "2024-03-05", "0.0");  // only the latest day counts
  quote(hk, "2024-03-05", "-1");

  // The fund has no quotes and sh is listed twice; the first is left out of the result and the
  // second appears once.
  const std::int64_t ids[] = {sh, sz, bj, hk, fund, sh};
  auto closes = load_latest_closes(db(), ids);
  ASSERT_TRUE(closes) << closes.error().debug_text();
  ASSERT_EQ(closes->size(), 2u);
  // Closes are rounded to four decimals, half to even: 12.34565 goes down to 12.3456 and 12.34575
  // up to 12.3458.
  EXPECT_EQ(closes->at(sh).to_string(), "12.3456");
  EXPECT_EQ(closes->at(sz).to_string(), "12.3458");

  // An empty list asks nothing of the database, not even for a connection.
  db().close();
  auto none = load_latest_closes(db(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The ids that worked above now fail, which proves the pool is closed and that the empty list
  // did not need it. This must stay last, as the test has no database after it.
  EXPECT_FALSE(load_latest_closes(db(), ids));
}

}  // namespace
}  // namespace vorlane
