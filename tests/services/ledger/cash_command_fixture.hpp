// The fixture of the platform-cash and ledger-list command tests: a real application
// state on a private data folder, every command registered, calls through the
// dispatcher, and the rejection texts the replies are compared with.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/worker_pool.hpp"
#include "db/storage_test_support.hpp"
#include "state/app_state.hpp"
#include "main/register_commands.hpp"
#include "support/dispatch.hpp"

namespace vorlane::testing {

using namespace std::chrono_literals;

// A real application state on a private data folder; the clock stands at
// 2025-03-05 14:30:15.250 at UTC+8.
class CashCommandTest : public ::testing::Test {
 protected:
  // The reply text is joined by hand, so `carried` goes in unescaped and must already be valid
  // inside a JSON string. Keys stand in the order code, detail, message: invalid("x") gives
  // {"code":"INVALID_ARGUMENT","detail":"参数错误: x","message":"参数错误"}.
  static Reply rejected(const std::string& code, const std::string& message, const std::string& carried) {
    return Reply{false, R"({"code":")" + code + R"(","detail":")" + message + ": " + carried +
                            R"(","message":")" + message + R"("})"};
  }
  static Reply invalid(const std::string& text) { return rejected("INVALID_ARGUMENT", "参数错误", text); }
  static Reply not_found(const std::string& text) { return rejected("NOT_FOUND", "记录不存在", text); }
  static Reply refused(const std::string& text) { return rejected("REFUSED", "操作被拒绝", text); }
  static Reply date_parse(const std::string& text) {
    return rejected("DATE_PARSE_ERROR", "时间解析失败", text);
  }
  static Reply null_reply() { return Reply{true, "null"}; }

  void SetUp() override {
    auto s = init_app_state(app, xdg_known_folders(), seed.source());
    // A failed start ends SetUp here, because the move and the dispatcher below need a real state.
    ASSERT_TRUE(s) << s.error().debug_text();
    state = std::move(*s);
    register_all_commands(table);
    // Built last: state.get() is null until the move above, and the table is filled by then.
    dispatcher.emplace(table, workers, CommandContext{&app, state.get()});
  }
  DbPool pool() const { return state->securities_pool(); }
  void sql(const std::string& script) {
    auto done = execute_script(pool(), script);
    ASSERT_TRUE(done) << done.error().debug_text();
  }
  Reply call(const char* command, const std::string& args) {
    return vorlane::testing::call(*dispatcher, command, Payload{Json::parse(args)});
  }
  // EXPECT does not stop the test, so the body of a rejected call is still parsed and returned
  // after the failure is recorded.
  Json ok_json(const char* command, const std::string& args) {
    const Reply reply = call(command, args);
    EXPECT_TRUE(reply.ok) << command << " " << args << ": " << reply.json;
    return Json::parse(reply.json);
  }
  std::string balance(int platform) {
    // A query without a value gives "?", which no expected balance can equal by accident.
    return query_text(pool(), "SELECT balance FROM platforms WHERE id = " + std::to_string(platform))
        .value_or("?");
  }
  std::vector<std::string> snapshots() {
    return query_rows(
        pool(), "SELECT platform_id, balance, occurred_at, note FROM platform_balance_snapshots ORDER BY id");
  }
  // Everything a fund-flow command may write.
  std::vector<std::string> cash_tables() {
    // The three tables go into one list in a fixed order, each sorted by id, so a list taken
    // before a refused command can be compared with one taken after it.
    auto rows = query_rows(pool(), "SELECT id, balance, updated_at FROM platforms ORDER BY id");
    for (auto& r : query_rows(pool(), "SELECT * FROM platform_fund_flows ORDER BY id")) rows.push_back(r);
    for (auto& r : query_rows(pool(), "SELECT * FROM platform_balance_snapshots ORDER BY id"))
      rows.push_back(r);
    return rows;
  }

  // Members are built in this order and destroyed in reverse: the environment needs the folder's
  // path, and `app` holds the address of `clock`.
  TempDir dir;
  ScopedUserEnvironment env{dir.path()};
  SmallSeed seed{kTwoSecuritiesJson};
  // Given in UTC: 06:30:15.250 here is 14:30:15.250 at UTC+8.
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2025} / 3 / 5) + 6h + 30min + 15s + 250ms};
  AppHandle app{nullptr, &clock, nullptr, {}};
  std::unique_ptr<AppState> state;
  CommandTable table;
  WorkerPool workers;
  std::optional<Dispatcher> dispatcher;
};

}  // namespace vorlane::testing
