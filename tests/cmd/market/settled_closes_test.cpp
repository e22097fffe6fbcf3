// The closes the settlement keeps, through the dispatcher on a real database with the
// clock pinned: loopback quote-list and daily K-line services, the K-line service
// answering the running bar of a day that still trades, as the real one does.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "cmd/closed_day.hpp"
#include "cmd/market/catch_up.hpp"
#include "cmd/market/market_commands.hpp"
#include "services/cycle_views/kline_replay_server.hpp"
#include "services/holdings/holdings.hpp"
#include "services/ledger/ledger_test_support.hpp"
#include "services/market_data/quote_list_reply.hpp"
#include "services/market_data/settlement.hpp"
#include "services/net/loopback_server.hpp"

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

namespace vorlane {
namespace {

using testing::exec;
using testing::query_rows;
using testing::query_text;

// The quote list: per service code the value of its line ("name,open,prev,current"),
// an empty value for the others; or a whole reply of the test's choosing.
class QuoteListServer {
 public:
  QuoteListServer() {
    server_.http().Get(R"(/list=(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++requests_;
      if (failure_) {
        res.status = failure_->first;
        res.set_content(failure_->second, "text/html");
        return;
      }
      res.set_content(testing::quote_list_reply(req.matches[1].str(), values_), "text/javascript; charset=GBK");
    });
    server_.start();
  }
  void quote(const std::string& code, const std::string& prev, const std::string& current) {
    std::lock_guard lock(mutex_);
    values_[code] = fmt::format("x,{},{},{}", prev, prev, current);
  }
  void fail_with(int status, std::string body) {
    std::lock_guard lock(mutex_);
    failure_.emplace(status, std::move(body));
  }
  void answer_again() {
    std::lock_guard lock(mutex_);
    failure_.reset();
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string base_url() const { return server_.base_url(); }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
  std::optional<std::pair<int, std::string>> failure_;
  int requests_ = 0;
  testing::LoopbackServer server_;
};

// A Monday to Thursday of 1000 shares of 600000 bought on Monday 2024-06-03, with cash
// deposited before.
class SettledClosesTest : public testing::LedgerAppTest {
 protected:
  static void SetUpTestSuite() {
    quotes_ = new QuoteListServer();
    kline_ = new testing::KlineReplayServer();
  }
  static void TearDownTestSuite() {
    delete quotes_;
    delete kline_;
  }
  void SetUp() override {
    // The quote client is made with the state, from the address of the environment.
    setenv("VORLANE_QUOTE_LIST_BASE_URL", quotes_->base_url().c_str(), 1);
    kline_->reset();
    address_.emplace(kline_->base_url());
    history_miss_times().clear();
    forget_settlement_upkeep();
    LedgerAppTest::SetUp();
    account = platform("P1");
    sh = security("600000");
    at(2024, 6, 3, 9, 40);
    ok("create_platform_fund_flow",
       fmt::format(R"({{"input":{{"platformId":{},"flowType":"DEPOSIT","amount":"100000","occurredAt":"2024-06-03 09:35:00"}}}})",
                   account));
    ASSERT_TRUE(trade(account, sh, "2024-06-03 10:00:00", "BUY", "16", 1000).ok);
  }
  void TearDown() override {
    unsetenv("VORLANE_QUOTE_LIST_BASE_URL");
    address_.reset();
    forget_settlement_upkeep();
  }

  // The clock at a time of a day at UTC+8.
  void at(int y, unsigned m, unsigned d, int hour, int minute) {
    clock.set(std::chrono::sys_days(std::chrono::year{y} / m / d) + std::chrono::hours(hour - 8) +
              std::chrono::minutes(minute));
  }
  // The service's bars of 600000: {date, close}.
  static void bars(const std::vector<std::pair<std::string, std::string>>& closes) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& [date, close] : closes) rows.push_back({date, close, close, close, close, "1000"});
    kline_->answer("sh600000", testing::KlineReplayServer::day_reply("sh600000", rows));
  }
  void settle() {
    auto settled = app_refresh_and_settle(app, *state, db());
    ASSERT_TRUE(settled.has_value()) << settled.error().text();
  }
  std::string stored_close(const std::string& day) {
    return query_text(db(), fmt::format("SELECT close FROM quotes WHERE security_id = {} AND trade_date = '{}'", sh,
                                        day))
        .value_or("none");
  }
  std::vector<std::string> day_profits() {
    return query_rows(db(), fmt::format("SELECT date, daily_profit FROM daily_pnl WHERE platform_id = {} ORDER BY date",
                                        account));
  }
  std::vector<std::string> snapshots() {
    return query_rows(db(), "SELECT trade_date, daily_profit FROM holding_daily_snapshots ORDER BY trade_date");
  }
  std::vector<std::string> settled_days() {
    return query_rows(db(), "SELECT trade_date, reason FROM market_settlement_log ORDER BY trade_date");
  }
  void settle_monday() {
    quotes_->quote("sh600000", "15.98", "16.12");
    at(2024, 6, 3, 16, 0);
    settle();
    ASSERT_EQ(stored_close("2024-06-03"), "16.12");
  }

  static inline QuoteListServer* quotes_ = nullptr;
  static inline testing::KlineReplayServer* kline_ = nullptr;
  std::optional<testing::KlineAddress> address_;
  std::int64_t account = 0;
  std::int64_t sh = 0;
};

// Monday settled at 16.12; a start on Tuesday at 10:00 meets the service's running bar
// of Tuesday (15.00), which is not kept; the close at 16:00 settles Tuesday at the live
// 16.58; Wednesday closes at 16.28. Every figure of Tuesday and Wednesday follows the
// real closes, also after a rebuild.
TEST_F(SettledClosesTest, ARunningBarIsNeverStoredAndTheCloseSettlesAtTheRealPrice) {
  settle_monday();

  bars({{"2024-06-03", "16.12"}, {"2024-06-04", "15.00"}});
  quotes_->quote("sh600000", "16.12", "15.00");
  at(2024, 6, 4, 10, 0);
  startup_catch_up(app, *state);
  EXPECT_EQ(stored_close("2024-06-04"), "none");
  // The holdings' top-up meets the same bar during the session and keeps it out too.
  holdings_trend_fill(db(), kline_->base_url(), last_closed_day_text(state.get(), clock));
  EXPECT_EQ(stored_close("2024-06-04"), "none");

  const int before = quotes_->requests();
  quotes_->quote("sh600000", "16.12", "16.58");
  bars({{"2024-06-03", "16.12"}, {"2024-06-04", "16.58"}});
  at(2024, 6, 4, 16, 0);
  settle();
  EXPECT_GT(quotes_->requests(), before);  // no bar of the day stood in for the live quote
  EXPECT_EQ(stored_close("2024-06-04"), "16.58");

  quotes_->quote("sh600000", "16.58", "16.28");
  at(2024, 6, 5, 16, 0);
  settle();
  const std::vector<std::string> want{"2024-06-03|114.68", "2024-06-04|460.00", "2024-06-05|-300.00"};
  EXPECT_EQ(settled_days(),
            (std::vector<std::string>{"2024-06-03|flushed", "2024-06-04|flushed", "2024-06-05|flushed"}));
  EXPECT_EQ(day_profits(), want);
  EXPECT_EQ(snapshots(), (std::vector<std::string>{"2024-06-03|114.68", "2024-06-04|460.00", "2024-06-05|-300.00"}));
  ok("recalculate_pnl", R"({"input":{"mode":"overwrite"}})");
  EXPECT_EQ(day_profits(), want);
}

// The bars of the day already stored after the close (a rebuild that fetched them) let
// the settlement settle without asking for live quotes; its snapshot takes the day's
// settled close and the close before it, not the older prices `securities` holds.
TEST_F(SettledClosesTest, TheQuotesGuardSnapshotsTheDaysSettledClose) {
  settle_monday();
  at(2024, 6, 4, 16, 0);
  ASSERT_TRUE(exec(db(), fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '2024-06-04', "
                                     "'16.58')",
                                     sh)));
  const int before = quotes_->requests();
  settle();
  EXPECT_EQ(quotes_->requests(), before);
  EXPECT_EQ(settled_days().back(), "2024-06-04|held_quotes_guard");
  EXPECT_EQ(snapshots().back(), "2024-06-04|460.00");
  EXPECT_EQ(day_profits().back(), "2024-06-04|460.00");
}

// Monday settled; the program missed Tuesday's and Wednesday's closes and starts on
// Thursday at 10:00: the catch-up makes both days up from the history, with their
// snapshots and log rows, so Thursday's "yesterday" is Wednesday's.
TEST_F(SettledClosesTest, ACatchUpInASessionAfterMissedEveningsSettlesTheDaysItMakesUp) {
  settle_monday();
  bars({{"2024-06-03", "16.12"}, {"2024-06-04", "16.58"}, {"2024-06-05", "16.28"}, {"2024-06-06", "16.00"}});
  quotes_->quote("sh600000", "16.28", "16.00");
  at(2024, 6, 6, 10, 0);
  startup_catch_up(app, *state);

  EXPECT_EQ(stored_close("2024-06-06"), "none");
  EXPECT_EQ(settled_days(), (std::vector<std::string>{"2024-06-03|flushed", "2024-06-04|kline_catch_up",
                                                      "2024-06-05|kline_catch_up"}));
  EXPECT_EQ(snapshots(), (std::vector<std::string>{"2024-06-03|114.68", "2024-06-04|460.00", "2024-06-05|-300.00"}));
  const Json holdings = ok("get_holdings", "{}");
  ASSERT_EQ(holdings.size(), 1u);
  EXPECT_EQ(holdings[0]["yesterdayDailyProfit"], "-300.00");
}

// After the close a quote service answering an error page is a failure: the status
// says so with the reason, no day is logged as settled, and the loop backs off.
TEST_F(SettledClosesTest, AnErrorPageAfterTheCloseFailsTheSettlementAndSaysSo) {
  quotes_->fail_with(500, "<html><body>500 Internal Server Error</body></html>");
  at(2024, 6, 3, 16, 0);
  auto settled = app_refresh_and_settle(app, *state, db());
  quotes_->answer_again();
  ASSERT_FALSE(settled.has_value());
  EXPECT_EQ(settled.error().text(), "参数错误: 行情接口返回 HTTP 500");
  EXPECT_EQ(call("get_settlement_sync_status", "{}"),
            (Reply{true, R"({"status":"failed","message":"参数错误: 行情接口返回 HTTP 500"})"}));
  EXPECT_TRUE(settled_days().empty());
}

}  // namespace
}  // namespace vorlane

#endif
