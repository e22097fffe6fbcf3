// The read data set of the read benchmarks, on a fresh user (the built-in securities
// list): ten accounts holding 500 Shanghai and Shenzhen stocks, 50 each, 40 trades a
// security booked through the record path (20,000 trades over nine years, 1,000 closed
// cycles and 500 open ones, with same-day sells and buys back), 2,500 stored closes a held security ending the day before the benchmarks'
// today (ten years of daily prices), and 2,500 days of daily P&L rows per account
// (25,000). About 126 MB with the built-in list.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cmd/app_ledger.hpp"
#include "core/clock.hpp"
#include "services/ledger/fund_flows.hpp"
#include "services/ledger/platforms.hpp"
#include "services/ledger/securities.hpp"
#include "state/app_state.hpp"

namespace vorlane::bench {

// The first `count` Shanghai and Shenzhen stocks of the built-in list, and `accounts`
// accounts named `prefix` and their number, each holding a hundred million; the error's
// text, or empty.
inline std::string open_stocks_and_accounts(AppHandle& app, const DbPool& pool, std::size_t count,
                                            std::vector<std::int64_t>& stocks, std::string_view prefix, int accounts,
                                            std::vector<std::int64_t>& account_ids) {
  auto listed = list_securities(pool);
  if (!listed) return listed.error().debug_text();
  for (const auto& s : *listed) {
    if (stocks.size() < count && s.sec_type == SecurityType::Stock && (s.market == Market::SH || s.market == Market::SZ)) {
      stocks.push_back(s.id);
    }
  }
  if (stocks.size() < count) return "too few stocks in the built-in list";
  for (int a = 0; a < accounts; ++a) {
    CreatePlatformInput input;
    input.name = fmt::format("{}{}", prefix, a + 1);
    input.balance = *Decimal::parse("100000000");
    auto platform = create_platform(pool, *app.clock, input);
    if (!platform) return platform.error().debug_text();
    account_ids.push_back(platform->id);
  }
  return {};
}

struct ReadDataSet {
  static constexpr int kAccounts = 10;
  static constexpr std::size_t kPositions = 500;
  static constexpr int kStoredCloses = 2'500;
  static constexpr int kDailyRows = 2'500;  // per account

  std::vector<std::int64_t> accounts;
  std::vector<std::int64_t> held;

  // Fills the user's securities database; the error's text, or empty.
  std::string fill(AppHandle& app, AppState& state) {
    const DbPool pool = state.securities_pool();
    if (auto opened = open_stocks_and_accounts(app, pool, kPositions, held, "读取账户", kAccounts, accounts);
        !opened.empty()) {
      return opened;
    }

    // Per security two closed cycles of 10 trades (BUY 1000, four days of a SELL 200
    // and a BUY 200 back, SELL 1000; every third security's closing sell at a loss), then
    // an open cycle of 20 (BUY 1000, nine such days, SELL 200: 800 shares held). Each
    // trading day of the sequence comes 140 days after the last, from 2015-01-05, for all
    // securities at once, in date order, as a ledger grows.
    struct Step {
      int day;
      const char* time;
      TransactionType type;
      std::int64_t quantity;
    };
    std::vector<Step> steps;
    int day = 0;
    auto t_days = [&](int count) {
      for (int k = 0; k < count; ++k, ++day) {
        steps.push_back({day, "10:00:00", TransactionType::Sell, 200});
        steps.push_back({day, "14:00:00", TransactionType::Buy, 200});
      }
    };
    for (int c = 0; c < 2; ++c) {
      steps.push_back({day++, "10:00:00", TransactionType::Buy, 1000});
      t_days(4);
      steps.push_back({day++, "10:00:00", TransactionType::Sell, 1000});
    }
    steps.push_back({day++, "10:00:00", TransactionType::Buy, 1000});
    t_days(9);
    steps.push_back({day++, "10:00:00", TransactionType::Sell, 200});
    const std::chrono::sys_days first_trade = std::chrono::year{2015} / 1 / 5;
    for (const Step& step : steps) {
      const std::string when =
          format_date(std::chrono::year_month_day(first_trade + std::chrono::days(step.day * 140))) + " " + step.time;
      for (std::size_t i = 0; i < held.size(); ++i) {
        const bool sell = step.type == TransactionType::Sell;
        const char* price = !sell ? "10.20" : (step.quantity == 1000 && i % 3 == 0 ? "9.80" : "10.50");
        CreateTransactionInput in{accounts[i % accounts.size()], held[i], when, step.type, *Decimal::parse(price),
                                  step.quantity, std::nullopt};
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
        "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);",
        kStoredCloses, ids, kDailyRows, platforms);
    if (auto s = pool.with_connection([&](sqlite::Connection& c) { return c.exec(sql); }); !s) {
      return s.error().debug_text();
    }
    return {};
  }
};

}  // namespace vorlane::bench

namespace vorlane::bench {

// The cleared ledger of the read benchmarks, on a fresh user: five accounts, 330 stocks
// each bought and sold out 20 times over nine years (6,600 closed cycles of 1 to 120
// days, a third of them at a loss, 13,200 trades booked through the record path), and
// 5,000 fund flows spread over the same years. No position is left open.
struct ClearedDataSet {
  static constexpr int kAccounts = 5;
  static constexpr std::size_t kSecurities = 330;
  static constexpr int kCyclesEach = 20;
  static constexpr int kFlows = 5'000;

  std::string fill(AppHandle& app, AppState& state) {
    const DbPool pool = state.securities_pool();
    std::vector<std::int64_t> stocks;
    std::vector<std::int64_t> accounts;
    if (auto opened = open_stocks_and_accounts(app, pool, kSecurities, stocks, "清仓账户", kAccounts, accounts);
        !opened.empty()) {
      return opened;
    }
    // Cycle k of every security opens on day 160 k from 2015-01-05, shifted by the
    // security, and is held for one of eight spans covering every holding-days bucket.
    static constexpr int kHeld[] = {0, 1, 3, 6, 12, 25, 50, 119};
    struct Trade {
      int day;
      std::size_t security;
      bool sell;
    };
    std::vector<Trade> trades;
    for (std::size_t i = 0; i < kSecurities; ++i) {
      for (int k = 0; k < kCyclesEach; ++k) {
        const int open = k * 160 + static_cast<int>(i % 30);
        trades.push_back({open, i, false});
        trades.push_back({open + kHeld[(i + static_cast<std::size_t>(k)) % std::size(kHeld)], i, true});
      }
    }
    std::stable_sort(trades.begin(), trades.end(), [](const Trade& a, const Trade& b) { return a.day < b.day; });
    const std::chrono::sys_days first_day = std::chrono::year{2015} / 1 / 5;
    const auto date_of = [&](int day) { return format_date(std::chrono::year_month_day(first_day + std::chrono::days(day))); };
    for (const Trade& t : trades) {
      const char* price = !t.sell ? "10.20" : (t.security % 3 == 0 ? "9.80" : "10.50");
      CreateTransactionInput in{accounts[t.security % accounts.size()], stocks[t.security],
                                date_of(t.day) + (t.sell ? " 14:00:00" : " 10:00:00"),
                                t.sell ? TransactionType::Sell : TransactionType::Buy, *Decimal::parse(price), 1000,
                                std::nullopt};
      auto recorded = record_transaction(app, state, in);
      if (!recorded) return recorded.error().debug_text();
    }
    for (int f = 0; f < kFlows; ++f) {
      CreatePlatformFundFlowInput flow;
      flow.platform_id = accounts[static_cast<std::size_t>(f) % accounts.size()];
      flow.flow_type = f % 4 == 3 ? FundFlowType::Withdraw : FundFlowType::Deposit;
      flow.amount = Decimal::from_i64(100 + f % 900);
      flow.occurred_at = date_of(f * 3300 / kFlows) + " 09:00:00";
      auto made = create_platform_fund_flow(pool, *app.clock, flow);
      if (!made) return made.error().debug_text();
    }
    return {};
  }
};

}  // namespace vorlane::bench
