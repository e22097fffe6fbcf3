// A real application state whose daily_pnl rows a test writes with SQL, for the views
// over the stored daily P&L series.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane::testing {

class SeriesTest : public LedgerAppTest {
 protected:
  void sql(const std::string& script) {
    auto done = exec(db(), script);
    ASSERT_TRUE(done) << done.error().debug_text();
  }
  // One stored day of a platform, figures as texts.
  void day(const std::string& date, std::int64_t platform_id, const std::string& asset, const std::string& inflow,
           const std::string& daily, const std::string& total, const std::string& rate = "0") {
    sql(fmt::format("INSERT INTO daily_pnl (date, platform_id, total_asset, net_inflow, daily_profit, total_profit, "
                    "daily_return_rate) VALUES ('{}', {}, '{}', '{}', '{}', '{}', '{}')",
                    date, platform_id, asset, inflow, daily, total, rate));
  }
  // The reply of a call that must fail, parsed.
  Json rejected(const std::string& name, const std::string& args_json) {
    Reply r = call(name, args_json);
    EXPECT_FALSE(r.ok) << name << " " << args_json << " -> " << r.json;
    return Json::parse(r.json);
  }
};

}  // namespace vorlane::testing
