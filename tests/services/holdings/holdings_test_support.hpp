// A ledger recorded through the commands on a fee-free platform, with prices, quotes
// and snapshots written with SQL, for the holdings list and summary.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "services/asset_series/series_test_support.hpp"

namespace vorlane::testing {

class HoldingsTest : public SeriesTest {
 protected:
  void SetUp() override {
    SeriesTest::SetUp();
    sz = security("000001");
    sh = security("600000");
    fund = security("510300");
  }
  // Without fees a trade's amount is price x quantity.
  std::int64_t free_platform(const std::string& name) {
    return platform(name, R"(,"commissionRateStock":"0","commissionRateFund":"0","taxRate":"0",)"
                          R"("transferFeeRateSh":"0","transferFeeRateSz":"0","minFee":"0")");
  }
  void record(std::int64_t platform_id, std::int64_t security_id, const std::string& when, const std::string& type,
              const std::string& price, std::int64_t quantity) {
    Reply r = trade(platform_id, security_id, when, type, price, quantity);
    ASSERT_TRUE(r.ok) << r.json;
  }
  void flow(std::int64_t platform_id, const std::string& type, const std::string& amount, const std::string& when) {
    ok("create_platform_fund_flow", fmt::format(R"({{"input":{{"platformId":{},"flowType":"{}","amount":"{}",)"
                                                R"("occurredAt":"{}"}}}})",
                                                platform_id, type, amount, when));
  }
  void stored_prices(std::int64_t security_id, const std::string& current, const std::string& prev) {
    sql(fmt::format("UPDATE securities SET current_price = '{}', prev_close = '{}' WHERE id = {}", current, prev,
                    security_id));
  }
  void quote(std::int64_t security_id, const std::string& day, const std::string& close) {
    sql(fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '{}', '{}')", security_id, day,
                    close));
  }
  void cached(std::int64_t security_id, const std::string& current, const std::string& prev) {
    auto cache = state->market_data.lock()->price_cache;
    const RealtimeQuote quote{security_id, {}, *Decimal::parse(current), *Decimal::parse(prev)};
    cache->update(std::span(&quote, 1));
  }
  // The clock at a wall time of UTC+8.
  void at_cst(std::chrono::year_month_day day, std::chrono::minutes time) {
    clock.set(std::chrono::sys_days(day) + time - std::chrono::hours(8));
  }
  // Friday 2024-06-07 10:00 at UTC+8: in the morning session.
  void in_session() { at_cst(std::chrono::year{2024} / 6 / 7, std::chrono::hours(10)); }
  // Friday 2024-06-07 16:00 at UTC+8: the day's sessions are over.
  void after_the_close() { at_cst(std::chrono::year{2024} / 6 / 7, std::chrono::hours(16)); }

  std::int64_t sz = 0;
  std::int64_t sh = 0;
  std::int64_t fund = 0;
};

}  // namespace vorlane::testing
