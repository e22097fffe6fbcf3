// The read data set of the read benchmarks, on a fresh user (the built-in securities
// list): ten accounts holding 500 Shanghai and Shenzhen stocks, 50 each, every one an
// open cycle of 40 trades booked through the record path (20,000 trades over nine
// years), 2,500 stored closes a held security ending the day before the benchmarks'
// today (ten years of daily prices), and 2,500 days of daily P&L rows per account
// (25,000). About 126 MB with the built-in list.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cmd/app_ledger.hpp"
#include "core/clock.hpp"
#include "services/ledger/platforms.hpp"
#include "services/ledger/securities.hpp"
#include "state/app_state.hpp"

namespace vorlane::bench {

struct ReadDataSet {
  static constexpr int kAccounts = 10;
  static constexpr std::size_t kPositions = 500;
  static constexpr int kTradesPerCycle = 40;
  static constexpr int kStoredCloses = 2'500;
  static constexpr int kDailyRows = 2'500;  // per account

  std::vector<std::int64_t> accounts;
  std::vector<std::int64_t> held;

  // Fills the user's securities database; the error's text, or empty.
  std::string fill(AppHandle& app, AppState& state) {
    const DbPool pool = state.securities_pool();
    auto listed = list_securities(pool);
    if (!listed) return listed.error().debug_text();
    for (const auto& s : *listed) {
      if (held.size() < kPositions && s.sec_type == SecurityType::Stock && (s.market == Market::SH || s.market == Market::SZ)) {
        held.push_back(s.id);
      }
    }
    if (held.size() < kPositions) return "too few stocks in the built-in list";
    for (int a = 0; a < kAccounts; ++a) {
      CreatePlatformInput input;
      input.name = fmt::format("读取账户{}", a + 1);
      input.balance = *Decimal::parse("100000000");
      auto platform = create_platform(pool, *app.clock, input);
      if (!platform) return platform.error().debug_text();
      accounts.push_back(platform->id);
    }

    // BUY 1000, then SELL 200 and BUY 200 in turn: every cycle stays open with 1000
    // shares. A round of trades every 80 days from 2015-01-05, in date order across the
    // securities, as a ledger grows.
    const std::chrono::sys_days first_trade = std::chrono::year{2015} / 1 / 5;
    for (int t = 0; t < kTradesPerCycle; ++t) {
      const bool sell = t % 2 == 1;
      const std::string when =
          format_date(std::chrono::year_month_day(first_trade + std::chrono::days(t * 80))) + " 10:00:00";
      for (std::size_t i = 0; i < held.size(); ++i) {
        CreateTransactionInput in{accounts[i % accounts.size()],
                                  held[i],
                                  when,
                                  sell ? TransactionType::Sell : TransactionType::Buy,
                                  *Decimal::parse(sell ? "10.50" : "10.20"),
                                  t == 0 ? 1000 : 200,
                                  std::nullopt};
        auto recorded = record_transaction(app, state, in);
        if (!recorded) return recorded.error().debug_text();
      }
    }

    // The closes, one a calendar day up to 2024-06-07, and the daily rows over the same
    // days, written in one transaction, as a restore or a long history fetch leaves them.
    std::string ids;
    for (std::int64_t id : held) ids += fmt::format("{}{}", ids.empty() ? "" : ",", id);
    std::string platforms;
    for (std::int64_t id : accounts) platforms += fmt::format("{}{}", platforms.empty() ? "" : ",", id);
    const std::string sql = fmt::format(
        "BEGIN IMMEDIATE;"
        "WITH RECURSIVE d(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM d WHERE j < {0} - 1) "
        "INSERT OR IGNORE INTO quotes(security_id, trade_date, open, high, low, close, volume) "
        "SELECT s.id, date('2024-06-07', '-' || ({0} - 1 - j) || ' days'), '10.12', '10.50', '9.80', "
        "printf('%.2f', 10 + (j % 100) / 10.0), 123456 + j FROM securities s, d WHERE s.id IN ({1});"
        "WITH RECURSIVE d(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM d WHERE j < {2} - 1) "
        "INSERT OR IGNORE INTO daily_pnl(date, platform_id, total_asset, net_inflow, daily_profit, total_profit, "
        "daily_return_rate) "
        "SELECT date('2024-06-07', '-' || ({2} - 1 - j) || ' days'), p.id, "
        "printf('%d.%06d', 100000 + (j * 37 + p.id * 11) % 9000, j), CASE WHEN j % 30 = 0 THEN '1000.000000' "
        "ELSE '0' END, printf('%d.125000', (j * 13 + p.id) % 400 - 200), printf('%d.250000', (j * 7 + p.id) % 9000 "
        "- 1000), '0.0012345678' FROM platforms p, d WHERE p.id IN ({3});"
        "COMMIT;",
        kStoredCloses, ids, kDailyRows, platforms);
    if (auto s = pool.with_connection([&](sqlite::Connection& c) { return c.exec(sql); }); !s) {
      return s.error().debug_text();
    }
    return {};
  }
};

}  // namespace vorlane::bench
