// A real application state on a temporary data root with a small securities list, the
// real command table and a dispatcher over it, for the ledger's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "cmd/dispatcher.hpp"
#include "core/decimal.hpp"
#include "db/storage_test_support.hpp"
#include "state/app_state.hpp"
#include "main/register_commands.hpp"
#include "support/dispatch.hpp"
#include "support/recording_sink.hpp"

namespace vorlane::testing {

// One security of each kind the ledger treats differently.
inline constexpr std::string_view kLedgerSecuritiesJson =
    R"([{"code":"600000","name":"浦发银行","market":"SH","secType":"STOCK"},
        {"code":"000001","name":"平安银行","market":"SZ","secType":"STOCK"},
        {"code":"830799","name":"艾融软件","market":"BJ","secType":"STOCK"},
        {"code":"00700","name":"腾讯控股","market":"HK","secType":"STOCK"},
        {"code":"510300","name":"沪深300ETF","market":"SH","secType":"FUND"}])";

// Saturday 2024-06-08 10:00 at UTC+8: the exchanges are closed, so no test reaches
// the quote service unless it asks for a session.
inline std::chrono::system_clock::time_point closed_market_instant() {
  return std::chrono::sys_days(std::chrono::year{2024} / 6 / 8) + std::chrono::hours(2);
}

// Sets each platform's balance to what its stored trades and flows leave, as recording
// them would have (each move rounded to the fen, the trades first, then the flows by
// date): a test that seeds rows by SQL keeps an opening balance of 0.
inline void balances_from_ledger(const DbPool& pool) {
  for (const auto& id : query_rows(pool, "SELECT id FROM platforms")) {
    DecimalResult cash = Decimal();
    for (const auto& row : query_rows(pool, "SELECT upper(txn_type), amount FROM transactions WHERE platform_id = " + id)) {
      const auto bar = row.find('|');
      const auto amount = Decimal::parse(row.substr(bar + 1));
      if (!amount) continue;
      const std::string type = row.substr(0, bar);
      if (type == "BUY") cash = *cash - *amount;
      if (type == "SELL" || type == "DIVIDEND") cash = *cash + *amount;
      if (cash) cash = cash->round_dp(2);
    }
    for (const auto& row : query_rows(pool, "SELECT upper(flow_type), amount FROM platform_fund_flows WHERE platform_id = " + id +
                                         " ORDER BY occurred_at, id")) {
      const auto bar = row.find('|');
      const auto amount = Decimal::parse(row.substr(bar + 1));
      if (!amount) continue;
      const std::string type = row.substr(0, bar);
      if (type == "DEPOSIT" || type == "INTEREST" || type == "DIVIDEND" || type == "OTHERINCOME" || type == "OTHER_INCOME") {
        cash = *cash + *amount;
      }
      if (type == "WITHDRAW" || type == "TAX" || type == "OTHEREXPENSE" || type == "OTHER_EXPENSE") cash = *cash - *amount;
      if (cash) cash = cash->round_dp(2);
    }
    ASSERT_TRUE(cash);
    ASSERT_TRUE(exec(pool, "UPDATE platforms SET balance = '" + cash->to_string() + "' WHERE id = " + id));
  }
}

class LedgerAppTest : public StorageTest {
 protected:
  void SetUp() override {
    auto made = init_app_state(app, xdg_known_folders(), seed.source());
    ASSERT_TRUE(made) << made.error().debug_text();
    state = std::move(*made);
    register_all_commands(table);
    dispatcher = std::make_unique<Dispatcher>(table, workers, CommandContext{&app, state.get()});
  }

  DbPool db() const { return state->securities_pool(); }

  Reply call(const std::string& name, const std::string& args_json) {
    return testing::call(*dispatcher, name, Payload{Json::parse(args_json)});
  }
  // The reply of a call that must succeed, parsed.
  Json ok(const std::string& name, const std::string& args_json) {
    Reply r = call(name, args_json);
    EXPECT_TRUE(r.ok) << name << " " << args_json << " -> " << r.json;
    return Json::parse(r.json);
  }

  std::int64_t security(const std::string& code) {
    auto id = query_i64(db(), "SELECT id FROM securities WHERE code = '" + code + "'");
    EXPECT_TRUE(id) << code;
    return id ? *id : -1;
  }
  std::int64_t platform(const std::string& name = "券商A", const std::string& extra_json = "") {
    Json reply = ok("create_platform", R"({"input":{"name":")" + name + "\"" + extra_json + "}}");
    return reply.is_object() ? reply["id"].get<std::int64_t>() : -1;
  }

  // create_transaction with the input keys written out.
  Reply trade(std::int64_t platform_id, std::int64_t security_id, const std::string& date, const std::string& type,
              const std::string& price, std::int64_t quantity) {
    return call("create_transaction", "{\"input\":{\"platformId\":" + std::to_string(platform_id) +
                                          ",\"securityId\":" + std::to_string(security_id) + ",\"txnDate\":\"" +
                                          date + "\",\"txnType\":\"" + type + "\",\"price\":\"" + price +
                                          "\",\"quantity\":" + std::to_string(quantity) + "}}");
  }

  // The whole ledger of the user, to show that a refused call changed nothing.
  std::vector<std::string> ledger_snapshot() {
    const std::pair<const char*, const char*> tables[] = {
        {"transaction", "SELECT * FROM transactions ORDER BY id"},
        {"cycle", "SELECT * FROM trade_cycles ORDER BY id"},
        {"position", "SELECT * FROM positions ORDER BY id"},
        {"platform", "SELECT * FROM platforms ORDER BY id"},
        {"snapshot", "SELECT * FROM platform_balance_snapshots ORDER BY id"},
    };
    std::vector<std::string> all;
    for (const auto& [label, sql] : tables) {
      for (auto& row : query_rows(db(), sql)) all.push_back(std::string(label) + ": " + row);
    }
    return all;
  }

  SmallSeed seed{kLedgerSecuritiesJson};
  FixedClock clock{closed_market_instant()};
  RecordingEventSink events;
  AppHandle app{&events, &clock, nullptr, {}};
  std::unique_ptr<AppState> state;
  CommandTable table;
  WorkerPool workers{2};
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace vorlane::testing
