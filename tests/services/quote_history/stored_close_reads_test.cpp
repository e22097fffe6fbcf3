// The reads of stored closes that every holdings, summary and T-statistics call makes
// walk the quotes key instead of a security's whole history. Each must return what the
// statement it replaced returned; that statement is kept here as the reference and both
// run on one ledger of long and short histories, gaps, boundaries and a security
// without closes, its quote rows stored out of date order.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "services/ledger/ledger_test_support.hpp"
#include "services/ledger/pair_activity.hpp"
#include "services/quote_history/kline_history.hpp"
#include "services/statistics/t_statistics_overview.hpp"

namespace vorlane {
namespace {

constexpr std::string_view kOldThinHeldHistories =
    "SELECT s.id, s.code, s.api_code, s.market, COUNT(DISTINCT q.trade_date) AS quote_count FROM securities s "
    "JOIN positions p ON p.security_id = s.id LEFT JOIN quotes q ON q.security_id = s.id "
    "GROUP BY s.id, s.code, s.api_code, s.market HAVING COUNT(DISTINCT q.trade_date) < 7";

constexpr std::string_view kOldLatestClosesHead =
    "SELECT q.security_id, q.close FROM quotes q WHERE q.security_id IN (";
constexpr std::string_view kOldLatestClosesTail =
    ") AND q.trade_date = (SELECT MAX(q2.trade_date) FROM quotes q2 WHERE q2.security_id = q.security_id)";

constexpr std::string_view kOldPositionLatestClose =
    "SELECT p.platform_id, p.security_id, s.current_price, (SELECT q.close FROM quotes q WHERE q.security_id = "
    "p.security_id ORDER BY date(q.trade_date) DESC LIMIT 1) AS latest_close FROM positions p JOIN securities s "
    "ON s.id = p.security_id";

class StoredCloseReadsTest : public testing::LedgerAppTest {
 protected:
  std::int64_t add_security(const std::string& code, const char* current_price) {
    EXPECT_TRUE(testing::exec(db(), fmt::format("INSERT INTO securities (code, name, market, sec_type, current_price) "
                                                "VALUES ('{}', '证券{}', 'SH', 'STOCK', '{}')",
                                                code, code, current_price)));
    return security(code);
  }
  // A position and its open cycle, with a T day (a sell and a buy back) for the statistics.
  void hold(std::int64_t platform_id, std::int64_t security_id, std::int64_t quantity) {
    ASSERT_TRUE(testing::exec(
        db(), fmt::format("INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES ({}, {}, "
                          "{}, '10'); INSERT INTO trade_cycles (security_id, platform_id, status, start_date) "
                          "VALUES ({}, {}, 'OPEN', '2024-01-02'); INSERT INTO transactions (platform_id, security_id, cycle_id, "
                          "txn_date, txn_type, price, quantity, amount) SELECT {}, {}, MAX(id), d, t, '10', 100, "
                          "'1000' FROM trade_cycles, (SELECT '2024-01-02 10:00:00' AS d, 'BUY' AS t UNION ALL "
                          "SELECT '2024-01-03 10:00:00', 'SELL' UNION ALL SELECT '2024-01-03 14:00:00', 'BUY')"
                          " GROUP BY d, t",
                          platform_id, security_id, quantity, security_id, platform_id, platform_id, security_id)));
  }

  // Weekdays from 2014-01-02, `count` of them, skipping the weekdays numbered in `gap`.
  struct History {
    std::int64_t security_id;
    int count;
    std::pair<int, int> gap{0, 0};
    const char* last_close = nullptr;  // the latest day's close; a varying one when null
  };
  void store(const std::vector<History>& histories) {
    std::vector<std::string> rows;
    for (const auto& h : histories) {
      std::chrono::sys_days day = std::chrono::year{2014} / 1 / 2;
      for (int n = 0; n < h.count; day += std::chrono::days(1)) {
        const unsigned wd = std::chrono::weekday(day).c_encoding();
        if (wd == 0 || wd == 6) continue;
        const bool gap = n >= h.gap.first && n < h.gap.second;
        ++n;
        if (gap) continue;
        const std::string close =
            n == h.count && h.last_close ? h.last_close : fmt::format("{}.{:04}", 8 + n % 5, (n * 37) % 10000);
        rows.push_back(fmt::format("({}, '{}', '{}')", h.security_id, format_date(std::chrono::year_month_day(day)), close));
      }
    }
    // Out of date order, so that no read may lean on the order rows were stored in.
    std::mt19937 shuffle(49);
    std::shuffle(rows.begin(), rows.end(), shuffle);
    for (std::size_t at = 0; at < rows.size(); at += 500) {
      std::string sql = "INSERT INTO quotes (security_id, trade_date, close) VALUES ";
      for (std::size_t i = at; i < std::min(rows.size(), at + 500); ++i) sql += (i == at ? "" : ", ") + rows[i];
      ASSERT_TRUE(testing::exec(db(), sql));
    }
  }

  void SetUp() override {
    testing::LedgerAppTest::SetUp();
    const std::int64_t a = platform("A");
    const std::int64_t b = platform("B");
    const std::int64_t long_history = security("600000");
    const std::int64_t three = security("000001");
    const std::int64_t seven = security("830799");
    const std::int64_t six = security("00700");
    const std::int64_t none = security("510300");
    const std::int64_t zero_last = add_security("600001", "9.99");
    const std::int64_t unheld = add_security("600002", "1");
    const std::int64_t ragged = add_security("600003", "0");
    store({{long_history, 2'500, {1'200, 1'260}},
           {three, 3, {1, 2}},
           {seven, 7},
           {six, 6},
           {zero_last, 300, {0, 0}, "0"},
           {unheld, 2},
           {ragged, 40, {10, 30}, "12.34565"}});
    hold(a, long_history, 1000);
    hold(b, long_history, 500);  // one security on two accounts
    hold(a, three, 100);
    hold(a, seven, 100);
    hold(b, six, 100);
    hold(a, none, 0);  // a stale row
    hold(a, zero_last, 100);
    hold(b, ragged, 100);
    ids = {long_history, three, seven, six, none, zero_last, unheld, ragged, 9'999, three};
  }

  std::vector<std::int64_t> ids;
};

TEST_F(StoredCloseReadsTest, ThinHeldHistoriesAreTheOldCountsBelowSeven) {
  auto old_rows = testing::query_rows(db(), kOldThinHeldHistories);
  for (auto& row : old_rows) row.erase(row.rfind('|'));  // the count column
  std::sort(old_rows.begin(), old_rows.end());
  auto new_rows = testing::query_rows(db(), kThinHeldHistoriesSql);
  std::sort(new_rows.begin(), new_rows.end());
  // 000001 (2 of 3 stored), 00700 (6) and 510300 (none); not 830799 (7) nor the unheld.
  EXPECT_EQ(old_rows.size(), 3u);
  EXPECT_EQ(new_rows, old_rows);
  for (const auto& step : testing::query_plan(db(), kThinHeldHistoriesSql)) {
    EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step;
  }
}

TEST_F(StoredCloseReadsTest, LatestClosesAreTheOldMaximumDaysCloses) {
  std::string old_sql(kOldLatestClosesHead);
  for (std::size_t i = 0; i < ids.size(); ++i) old_sql += fmt::format("{}{}", i == 0 ? "" : ", ", ids[i]);
  old_sql += kOldLatestClosesTail;
  std::map<std::int64_t, std::string> old_closes;
  for (const auto& row : testing::query_rows(db(), old_sql)) {
    const auto close = *Decimal::parse(row.substr(row.find('|') + 1));
    if (close.signum() > 0) old_closes[std::stoll(row)] = close.round_dp(4).to_string();
  }

  auto closes = load_latest_closes(db(), ids);
  ASSERT_TRUE(closes) << closes.error().debug_text();
  std::map<std::int64_t, std::string> new_closes;
  for (const auto& [id, close] : *closes) new_closes[id] = close.to_string();
  EXPECT_EQ(old_closes.size(), 6u);  // none for 510300, the zero latest close or the unknown id
  EXPECT_EQ(new_closes, old_closes);
  EXPECT_EQ(new_closes.at(security("600003")), "12.3456");
}

// T statistics price a position at its latest stored close, or at the security's stored
// price when that close is not above zero.
TEST_F(StoredCloseReadsTest, TStatisticsPricePositionsAtTheOldLatestClose) {
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> expected;
  for (const auto& row : testing::query_rows(db(), kOldPositionLatestClose)) {
    std::vector<std::string> cols;
    for (std::size_t at = 0;;) {
      const auto bar = row.find('|', at);
      cols.push_back(row.substr(at, bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    const auto close = Decimal::parse(cols[3]);
    const Decimal price = close && close->signum() > 0 ? *close : *Decimal::parse(cols[2]);
    expected[{std::stoll(cols[0]), std::stoll(cols[1])}] = price.round_dp(2).to_string();
  }
  ASSERT_EQ(expected.size(), 8u);

  TStatisticsQuery query;
  query.page_size = 200;
  auto report = get_t_statistics(db(), query, "2024-06-07");
  ASSERT_TRUE(report) << report.error().debug_text();
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> priced;
  for (const auto& row : report->rows) priced[{row.platform_id, row.security_id}] = row.latest_price ? row.latest_price->to_string() : "none";
  EXPECT_EQ(priced, expected);
}

}  // namespace
}  // namespace vorlane
