// The closes the settlement keeps, through the dispatcher on a real database with the
// clock pinned: loopback quote-list and daily K-line services, the K-line service
// answering the running bar of a day that still trades, as the real one does.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "cmd/analysis/app_pnl.hpp"
#include "cmd/closed_day.hpp"
#include "cmd/market/catch_up.hpp"
#include "cmd/market/market_commands.hpp"
#include "services/cycle_views/kline_replay_server.hpp"
#include "db/securities_db.hpp"
#include "services/holdings/holdings.hpp"
#include "services/ledger/cycles.hpp"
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
    // The purchase asked for the days before it, which the service had no bars for: the
    // ten-minute pause of the security that leaves would end long before any later step.
    history_miss_times().clear();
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

  // How many accounts have a row, per day.
  std::vector<std::string> accounts_per_day() {
    return query_rows(db(), "SELECT date, COUNT(*) FROM daily_pnl GROUP BY date ORDER BY date");
  }
  // One figure of an account's row of a day, as a decimal (none: 0 with a failure).
  Decimal figure(std::int64_t platform_id, const std::string& day, const std::string& column) {
    const auto text = query_text(db(), fmt::format("SELECT {} FROM daily_pnl WHERE platform_id = {} AND date = '{}'",
                                                   column, platform_id, day));
    EXPECT_TRUE(text) << column << " of " << day;
    auto value = Decimal::parse(text.value_or("0"));
    EXPECT_TRUE(value);
    return value ? *value : Decimal();
  }
  Decimal amount_of(const std::string& where) {
    auto value = Decimal::parse(query_text(db(), "SELECT amount FROM transactions WHERE " + where).value_or("0"));
    EXPECT_TRUE(value);
    return value ? *value : Decimal();
  }
  static Decimal num(const char* text) { return *Decimal::parse(text); }
  void deposit(std::int64_t platform_id, const std::string& amount, const std::string& at) {
    ok("create_platform_fund_flow",
       fmt::format(R"({{"input":{{"platformId":{},"flowType":"DEPOSIT","amount":"{}","occurredAt":"{}"}}}})",
                   platform_id, amount, at));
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


// A second account holding cash since Monday; Monday settled. A purchase dated Monday
// recorded in P1 during Tuesday's session writes Tuesday's row of both accounts, so the
// day's sums count both; at 03:00 on Wednesday a full rewrite writes no Wednesday row;
// on a holiday the day stays unsettled after its close too.
TEST_F(SettledClosesTest, ADayNotYetSettledHasEveryAccountsRowOrNone) {
  const auto p2 = platform("P2");
  at(2024, 6, 3, 10, 5);
  deposit(p2, "200000", "2024-06-03 09:50:00");
  settle_monday();
  ASSERT_EQ(accounts_per_day(), (std::vector<std::string>{"2024-06-03|2"}));

  at(2024, 6, 4, 10, 30);
  ASSERT_TRUE(trade(account, sh, "2024-06-03 14:00:00", "BUY", "16", 100).ok);
  EXPECT_EQ(accounts_per_day(), (std::vector<std::string>{"2024-06-03|2", "2024-06-04|2"}));
  EXPECT_EQ(figure(p2, "2024-06-04", "total_asset"), num("200000"));

  at(2024, 6, 5, 3, 0);
  ok("recalculate_pnl", R"({"input":{"mode":"overwrite"}})");
  EXPECT_EQ(accounts_per_day(), (std::vector<std::string>{"2024-06-03|2", "2024-06-04|2"}));

  // Tuesday settled; Wednesday is on the holiday list, so no settlement makes it final
  // and a record in P1 at 17:00 writes Wednesday's row of both accounts.
  quotes_->quote("sh600000", "16.12", "16.58");
  at(2024, 6, 4, 16, 0);
  settle();
  Json settings = ok("get_system_settings", "{}");
  settings["holidayPauseDates"] = Json::array({"2024-06-05"});
  ok("save_system_settings", Json{{"input", settings}}.dump());
  at(2024, 6, 5, 17, 0);
  ASSERT_TRUE(trade(account, sh, "2024-06-03 14:30:00", "BUY", "16", 100).ok);
  EXPECT_EQ(accounts_per_day(), (std::vector<std::string>{"2024-06-03|2", "2024-06-04|2", "2024-06-05|2"}));
}

// A new account's first purchase, of 000001, in Tuesday's session while the history
// service is down: the position is worth its trade price, not nothing. Once the holdings' top-up stores
// Monday's close (12.90), Tuesday's row is valued at it.
TEST_F(SettledClosesTest, AFirstPurchaseIsValuedAtItsPriceUntilTheCloseBeforeItIsStored) {
  settle_monday();
  const auto sz = security("000001");
  const auto p2 = platform("P2");
  kline_->answer("sz000001", "<html>502 Bad Gateway</html>");
  at(2024, 6, 4, 10, 0);
  deposit(p2, "100000", "2024-06-04 10:00:00");
  at(2024, 6, 4, 10, 30);
  ASSERT_TRUE(trade(p2, sz, "2024-06-04 10:30:00", "BUY", "13", 1000).ok);
  const Decimal paid = amount_of("security_id = " + std::to_string(sz));
  EXPECT_EQ(figure(p2, "2024-06-04", "total_asset"), *(num("100000") - paid + num("13000")));

  const auto day = [](const char* date, const char* close) {
    return std::vector<std::string>{date, close, close, close, close, "1000"};
  };
  kline_->answer("sz000001", testing::KlineReplayServer::day_reply(
                                 "sz000001", {day("2024-05-31", "12.80"), day("2024-06-03", "12.90"),
                                              day("2024-06-04", "12.70")}));
  holdings_trend_fill(db(), kline_->base_url(), last_closed_day_text(state.get(), clock));
  EXPECT_EQ(stored_close("2024-06-04"), "none");
  recalculate_due_rows(app, *state);
  EXPECT_EQ(figure(p2, "2024-06-04", "total_asset"), *(num("100000") - paid + num("12900")));
  EXPECT_TRUE(query_rows(db(), "SELECT * FROM daily_pnl_due").empty());
}

// A new account's first day recorded on Tuesday at 17:00, with no settlement that
// evening: Tuesday is valued at its close from the history (16.58), Wednesday's
// settlement leaves Wednesday's move alone (-300.00) and makes Tuesday up.
TEST_F(SettledClosesTest, AFirstDayRecordedAfterTheCloseIsValuedAtItsClose) {
  settle_monday();
  bars({{"2024-06-03", "16.12"}, {"2024-06-04", "16.58"}});
  const auto p2 = platform("P2");
  at(2024, 6, 4, 17, 0);
  deposit(p2, "100000", "2024-06-04 09:00:00");
  ASSERT_TRUE(trade(p2, sh, "2024-06-04 14:00:00", "BUY", "16.5", 1000).ok);
  const Decimal paid = amount_of("platform_id = " + std::to_string(p2));
  EXPECT_EQ(figure(p2, "2024-06-04", "daily_profit"), *(num("16580") - paid));

  quotes_->quote("sh600000", "16.58", "16.28");
  at(2024, 6, 5, 16, 0);
  settle();
  EXPECT_EQ(figure(p2, "2024-06-04", "daily_profit"), *(num("16580") - paid));
  EXPECT_EQ(figure(p2, "2024-06-05", "daily_profit"), num("-300"));
  EXPECT_EQ(settled_days(), (std::vector<std::string>{"2024-06-03|flushed", "2024-06-04|kline_catch_up",
                                                      "2024-06-05|flushed"}));
}

// Monday settled; Tuesday's and Wednesday's evenings missed; at Thursday's close the
// history service fails: the two days are not logged as settled. On Friday the history
// answers: both are made up at their closes, and Thursday is measured against them.
TEST_F(SettledClosesTest, AMadeUpDayWithoutItsCloseIsNotSettledAndIsMadeUpWhenItComes) {
  settle_monday();
  kline_->answer("sh600000", "<html>500 Internal Server Error</html>");
  quotes_->quote("sh600000", "16.28", "16.00");
  at(2024, 6, 6, 16, 0);
  settle();
  EXPECT_EQ(settled_days(), (std::vector<std::string>{"2024-06-03|flushed", "2024-06-06|flushed"}));
  EXPECT_EQ(snapshots().size(), 2u);

  history_miss_times().clear();
  bars({{"2024-06-03", "16.12"}, {"2024-06-04", "16.58"}, {"2024-06-05", "16.28"}, {"2024-06-06", "16.00"}});
  quotes_->quote("sh600000", "16.00", "16.10");
  at(2024, 6, 7, 16, 0);
  settle();
  EXPECT_EQ(day_profits(), (std::vector<std::string>{"2024-06-03|114.68", "2024-06-04|460.00", "2024-06-05|-300.00",
                                                     "2024-06-06|-280.00", "2024-06-07|100.00"}));
  EXPECT_EQ(settled_days(), (std::vector<std::string>{"2024-06-03|flushed", "2024-06-04|kline_catch_up",
                                                      "2024-06-05|kline_catch_up", "2024-06-06|flushed",
                                                      "2024-06-07|flushed"}));
}

// Monday's close: the quote list prices 600000 at 0 (it did not trade) and the history
// has no bar of the day. The position keeps its value: the day's snapshot and row show
// the purchase's fees only, and Tuesday's "yesterday" is that.
TEST_F(SettledClosesTest, APriceOfZeroIsNoPrice) {
  quotes_->quote("sh600000", "15.98", "0.00");
  quotes_->quote("sz000001", "10.00", "10.10");
  at(2024, 6, 3, 16, 0);
  settle();
  const Decimal fees = *(num("16000") - amount_of("security_id = " + std::to_string(sh)));
  EXPECT_EQ(snapshots(), (std::vector<std::string>{"2024-06-03|" + fees.to_string()}));
  EXPECT_EQ(figure(account, "2024-06-03", "daily_profit"), fees);
  at(2024, 6, 4, 10, 0);
  const Json holdings = ok("get_holdings", "{}");
  ASSERT_EQ(holdings.size(), 1u);
  EXPECT_EQ(holdings[0]["yesterdayDailyProfit"], fees.to_string());
}

// A bar of Tuesday an older version stored at 10:30, while the day still traded, is
// gone at the next opening: Tuesday's close settles at the live price, not at it.
TEST_F(SettledClosesTest, ABarStoredDuringItsSessionByAnOlderVersionIsNotTrusted) {
  settle_monday();
  at(2024, 6, 4, 10, 30);
  ASSERT_TRUE(exec(db(), fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '2024-06-04', "
                                     "'15.00'); DELETE FROM securities_upgrades",
                                     sh)));
  at(2024, 6, 4, 16, 0);
  ASSERT_TRUE(migrate_securities_db(db(), clock, seed.source()));
  quotes_->quote("sh600000", "16.12", "16.58");
  settle();
  EXPECT_EQ(settled_days().back(), "2024-06-04|flushed");
  EXPECT_EQ(day_profits().back(), "2024-06-04|460.00");
  // Later openings leave the stored bars alone.
  ASSERT_TRUE(migrate_securities_db(db(), clock, seed.source()));
  EXPECT_EQ(stored_close("2024-06-04"), "16.58");
}

// Tuesday at 10:30 the user sets P1's balance 50,000 higher. Monday keeps its figures;
// Tuesday books the change as money put in, not as profit, also after a full rewrite.
TEST_F(SettledClosesTest, ABalanceSetByEditingTheAccountCountsFromItsDay) {
  settle_monday();
  const auto monday = query_rows(db(), "SELECT * FROM daily_pnl WHERE date = '2024-06-03'");
  at(2024, 6, 4, 10, 30);
  const Decimal balance = *Decimal::parse(*query_text(db(), "SELECT balance FROM platforms WHERE id = 1"));
  ok("update_platform",
     fmt::format(R"({{"input":{{"id":{},"balance":"{}"}}}})", account, (balance + num("50000"))->to_string()));
  quotes_->quote("sh600000", "16.12", "16.58");
  at(2024, 6, 4, 16, 0);
  settle();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(query_rows(db(), "SELECT * FROM daily_pnl WHERE date = '2024-06-03'").size(), monday.size());
    EXPECT_EQ(figure(account, "2024-06-03", "total_asset"), num("100114.68"));
    EXPECT_EQ(figure(account, "2024-06-04", "net_inflow"), num("50000"));
    EXPECT_EQ(figure(account, "2024-06-04", "daily_profit"), num("460"));
    EXPECT_EQ(figure(account, "2024-06-04", "total_asset"), num("150574.68"));
    ok("recalculate_pnl", R"({"input":{"mode":"overwrite"}})");
  }
}

// DEPOSIT 380.00 on 05-20 and INTEREST 1.005 on 05-23 leave a balance of 381.00: the
// rows carry 380 before the interest and 381.00 after it, as the ledger does.
TEST_F(SettledClosesTest, TheReplayCarriesCashToTheFen) {
  const auto p2 = platform("P2");
  at(2024, 6, 8, 10, 0);
  deposit(p2, "380.00", "2024-05-20 09:00:00");
  ok("create_platform_fund_flow",
     fmt::format(R"({{"input":{{"platformId":{},"flowType":"INTEREST","amount":"1.005","occurredAt":"2024-05-23 09:00:00"}}}})",
                 p2));
  ASSERT_EQ(query_text(db(), fmt::format("SELECT balance FROM platforms WHERE id = {}", p2)), "381.00");
  ok("recalculate_pnl", fmt::format(R"({{"input":{{"mode":"overwrite","platformId":{}}}}})", p2));
  for (const char* day : {"2024-05-20", "2024-05-21", "2024-05-22"}) {
    EXPECT_EQ(figure(p2, day, "total_asset"), num("380")) << day;
  }
  EXPECT_EQ(figure(p2, "2024-05-23", "total_asset"), num("381"));
  EXPECT_EQ(figure(p2, "2024-06-07", "total_asset"), num("381"));
}

// 05-01 to 05-03 are on the user's holiday list; a first purchase of 000001 dated 05-02
// is valued at the last close before it (04-30, asked with the history) on the holiday
// days, so the day after them shows the market's move, not the whole position.
TEST_F(SettledClosesTest, APurchaseDatedOnAHolidayIsValuedAtTheCloseBeforeIt) {
  Json settings = ok("get_system_settings", "{}");
  settings["holidayPauseDates"] = Json::array({"2024-05-01", "2024-05-02", "2024-05-03"});
  ok("save_system_settings", Json{{"input", settings}}.dump());
  std::vector<std::pair<std::string, std::string>> closes;
  for (const char* day : {"2024-04-18", "2024-04-19", "2024-04-22", "2024-04-23", "2024-04-24", "2024-04-25",
                          "2024-04-26", "2024-04-29", "2024-04-30"}) {
    closes.emplace_back(day, "12.80");
  }
  for (auto d = std::chrono::local_days(std::chrono::year{2024} / 5 / 6);
       d <= std::chrono::local_days(std::chrono::year{2024} / 6 / 7); d += std::chrono::days(1)) {
    if (std::chrono::weekday(d).iso_encoding() <= 5) closes.emplace_back(day_text(d), "13.70");
  }
  const auto sz = security("000001");
  kline_->serve_bars("sz000001", closes);
  const auto p2 = platform("P2");
  at(2024, 6, 8, 10, 0);
  deposit(p2, "100000", "2024-04-29 09:00:00");
  ASSERT_TRUE(trade(p2, sz, "2024-05-02 10:00:00", "BUY", "13", 1000).ok);
  const Decimal paid = amount_of("security_id = " + std::to_string(sz));
  for (const char* day : {"2024-05-02", "2024-05-03"}) {
    EXPECT_EQ(figure(p2, day, "total_asset"), *(num("100000") - paid + num("12800"))) << day;
  }
  EXPECT_EQ(figure(p2, "2024-05-06", "daily_profit"), num("900"));
  EXPECT_TRUE(query_rows(db(), fmt::format("SELECT * FROM daily_pnl_unpriced WHERE platform_id = {}", p2)).empty());
}

// A position held since 2021-06-01, recorded in 2024, with a service that answers the
// latest 640 bars of a request: the history is asked in pieces it answers whole, every
// day is valued, and a day it has no bar for (a suspension) is remembered, so a later
// change asks nothing.
TEST_F(SettledClosesTest, AHistoryLongerThanOneAnswerIsAskedInPieces) {
  using std::chrono::days;
  std::vector<std::pair<std::string, std::string>> closes;
  for (auto d = std::chrono::local_days(std::chrono::year{2021} / 6 / 1);
       d <= std::chrono::local_days(std::chrono::year{2024} / 6 / 7); d += days(1)) {
    const std::chrono::weekday wd(d);
    const std::string text = day_text(d);
    if (wd != std::chrono::Saturday && wd != std::chrono::Sunday && text != "2022-03-15") closes.emplace_back(text, "10.00");
  }
  kline_->serve_bars("sh600000", closes);
  const auto p2 = platform("P2");
  at(2024, 6, 8, 10, 0);
  deposit(p2, "100000", "2021-06-01 09:00:00");
  ASSERT_TRUE(trade(p2, sh, "2021-06-01 10:00:00", "BUY", "10", 1000).ok);

  std::size_t asked = 0;
  for (const auto& r : kline_->requests()) {
    if (r.param.rfind("sh600000,", 0) != 0) continue;
    ++asked;
    const auto from = parse_day_text(r.param.substr(13, 10));
    const auto to = parse_day_text(r.param.substr(24, 10));
    ASSERT_TRUE(from && to) << r.param;
    int weekdays = 0;
    for (auto d = *from; d <= *to; d += days(1)) weekdays += std::chrono::weekday(d).iso_encoding() <= 5;
    EXPECT_LT(weekdays, 640) << r.param;
  }
  EXPECT_GE(asked, 2u);
  const auto lowest = query_text(db(), fmt::format("SELECT MIN(CAST(total_asset AS REAL)) FROM daily_pnl WHERE "
                                                   "platform_id = {}", p2));
  ASSERT_TRUE(lowest);
  EXPECT_GT(std::stod(*lowest), 99'000.0);
  EXPECT_EQ(query_rows(db(), fmt::format("SELECT trade_date FROM quote_missing_days WHERE security_id = {} AND "
                                         "trade_date BETWEEN '2021-06-01' AND '2023-12-31'", sh)),
            (std::vector<std::string>{"2022-03-15"}));

  const std::size_t before = kline_->requests().size();
  deposit(p2, "1000", "2023-01-05 09:00:00");
  EXPECT_EQ(kline_->requests().size(), before);
}

}  // namespace
}  // namespace vorlane

#endif
