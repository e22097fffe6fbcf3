// The application on a temporary data root with cycles, trades, positions and quotes
// written as rows, for the cycle views' tests. The ledger's own commands write the same
// rows; writing them here pins the exact figures a case needs.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane::testing {

// The helpers splice their arguments into the SQL text, so a value must not contain a single
// quote. Cycles, transactions and positions are independent rows: nothing here recalculates one
// from another.
class CycleViewsTest : public LedgerAppTest {
 protected:
  // ASSERT_TRUE needs a void function and returns only from run itself, so the calling helper or
  // test carries on after a failed statement.
  void run(const std::string& sql) { ASSERT_TRUE(exec(db(), sql)) << sql; }
  // Takes the greatest id for the newest row, so call it straight after the insert.
  std::int64_t last_id(const char* table) {
    return *query_i64(db(), fmt::format("SELECT MAX(id) FROM {}", table));
  }

  // Tests fill this positionally and let the tail default, so moving a field would shift the
  // values of existing calls.
  struct CycleRow {
    std::int64_t platform_id;
    std::int64_t security_id;
    const char* status = "CLOSED";
    const char* start = "2024-03-01";
    const char* end = "2024-03-20";  // nullptr: NULL
    const char* net_profit = "0";
    std::int64_t holding_days = 1;
    const char* dividend = "0";
    const char* return_rate = "0";
  };
  // The totals, averages and annualized rate are the same for each cycle and do not follow
  // net_profit. The third decimal of 1000.126 lets a test tell a rounded total (1000.13) from the
  // stored one.
  std::int64_t cycle(const CycleRow& c) {
    const std::string end = c.end == nullptr ? "NULL" : fmt::format("'{}'", c.end);
    run(fmt::format(
        "INSERT INTO trade_cycles (platform_id, security_id, status, start_date, end_date, net_profit, holding_days, "
        "total_dividend_amount, return_rate, total_buy_amount, total_sell_amount, avg_buy_price, avg_sell_price, "
        "annualized_return_rate) VALUES ({}, {}, '{}', '{}', {}, '{}', {}, '{}', '{}', '1000.126', '1100.5', "
        "'10.0', '11.0', '0.5')",
        c.platform_id, c.security_id, c.status, c.start, end, c.net_profit, c.holding_days, c.dividend,
        c.return_rate));
    return last_id("trade_cycles");
  }

  // Platform and security are read back from the cycle, so a transaction cannot disagree with it.
  // The row comes as one string, for example "3|7", split at the bar into "3" and "7"; at(0)
  // throws when the cycle does not exist.
  std::int64_t txn(std::int64_t cycle_id, const char* date, const char* type, const char* price,
                   std::int64_t quantity, const char* amount, const char* fee = "0") {
    const auto pair = query_rows(db(), fmt::format("SELECT platform_id, security_id FROM trade_cycles WHERE id = {}",
                                                   cycle_id));
    const auto bar = pair.at(0).find('|');
    run(fmt::format("INSERT INTO transactions (platform_id, security_id, cycle_id, txn_date, txn_type, price, "
                    "quantity, amount, fee_total) VALUES ({}, {}, {}, '{}', '{}', '{}', {}, '{}', '{}')",
                    pair[0].substr(0, bar), pair[0].substr(bar + 1), cycle_id, date, type, price, quantity, amount,
                    fee));
    return last_id("transactions");
  }

  void position(std::int64_t platform_id, std::int64_t security_id, std::int64_t quantity, const char* cost) {
    run(fmt::format("INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES ({}, {}, {}, "
                    "'{}')",
                    platform_id, security_id, quantity, cost));
  }

  // "NULL" leaves the column NULL.
  void prices(std::int64_t security_id, const char* current, const char* prev) {
    // "12" becomes '12' with quotes, while "NULL" stays bare so that SQL reads it as the null
    // value.
    auto value = [](const char* v) { return std::string(v) == "NULL" ? std::string("NULL") : fmt::format("'{}'", v); };
    run(fmt::format("UPDATE securities SET current_price = {}, prev_close = {} WHERE id = {}", value(current),
                    value(prev), security_id));
  }

  // Feeds the in-memory price cache only; the securities row keeps its stored prices. The price
  // must parse, since the result is dereferenced unchecked.
  void cache_price(std::int64_t security_id, const char* price) {
    const RealtimeQuote quote{security_id, "", *Decimal::parse(price), Decimal()};
    state->market_data.lock()->price_cache->update(std::span(&quote, 1));
  }

  // One ohl value fills open, high and low. Volume goes in unquoted, which makes its default a
  // real NULL.
  void quote(std::int64_t security_id, const char* day, const char* close, const char* ohl = nullptr,
             const char* volume = "NULL") {
    const std::string o = ohl == nullptr ? "NULL" : fmt::format("'{}'", ohl);
    run(fmt::format("INSERT INTO quotes (security_id, trade_date, open, high, low, close, volume) VALUES ({}, '{}', "
                    "{}, {}, {}, '{}', {})",
                    security_id, day, o, o, o, close, volume));
  }
};

}  // namespace vorlane::testing
