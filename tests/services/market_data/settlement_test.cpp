/*
 * Runs the settlement of a trading day against a fresh database and checks what it leaves in the
 * tables, the price cache, the event sink and the status flags. The fixture seeds three securities
 * and builds an environment whose clock, quote source and profit recalculation are under the
 * test's control. A test usually moves the clock with a new environment, calls refresh_and_settle
 * and reads the rows back as text, so a second call in the same test acts as a later tick over the
 * same state. Snapshot tests call the snapshot functions directly, and the last test puts the real
 * quote client in front of a loopback server.
 */
#include "services/market_data/settlement.hpp"

#include "services/market_data/day_snapshots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/securities_schema.hpp"
#include "db/storage_test_support.hpp"
#include "services/net/loopback_server.hpp"
#include "services/quote_history/kline_history.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

using namespace std::chrono;
using testing::query_text;

// An instant given as a date and a time at UTC+8.
system_clock::time_point cst(year_month_day date, hours h, minutes m = minutes{0}) {
  // Taking off 8 hours turns the UTC+8 wall time into a UTC instant: 15:30 on 2024-06-07 becomes
  // 07:30 UTC on the same date.
  return sys_days{date} + h + m - hours{8};
}
// The text must be a valid decimal, because the parse result is dereferenced without a check.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// The day turns at 15:30 UTC+8, not at the 15:00 end of trading: 15:30 on Friday gives Friday, one
// minute less gives Thursday.
TEST(SettlementTradeDate, IsTheLatestTradingDayWhoseCloseHasPassed) {
  const std::vector<std::string> holidays = {"2024-06-10"};  // a Monday
  struct Case {
    const char* name;
    system_clock::time_point at;
    year_month_day want;
  };
  // The last case steps back furthest: Tuesday 09:00 is before its own close, Monday is listed as
  // a holiday, then comes the weekend, so the answer is Friday 7 June.
  const Case cases[] = {
      {"Friday 15:30", cst(2024y / 6 / 7, hours{15}, minutes{30}), 2024y / 6 / 7},
      {"Friday 15:29", cst(2024y / 6 / 7, hours{15}, minutes{29}), 2024y / 6 / 6},
      {"Saturday 16:00", cst(2024y / 6 / 8, hours{16}), 2024y / 6 / 7},
      {"holiday Monday 16:00", cst(2024y / 6 / 10, hours{16}), 2024y / 6 / 7},
      {"Tuesday after the holiday, 09:00", cst(2024y / 6 / 11, hours{9}), 2024y / 6 / 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settlement_trade_date(to_cst(c.at), holidays), c.want);
  }
}

// Members outlive the environments made by env(), so counters, recorded events, the running flag
// and the last failure carry over from one tick to the next within a test.
class Settlement : public ::testing::Test {
 protected:
  void SetUp() override {
    // The upkeep memory and the history miss times live outside the fixture. Left alone, what one
    // test did could make the next one skip its upkeep or a history lookup.
    forget_settlement_upkeep();
    history_miss_times().clear();
    auto opened = DbPool::open(dir_ / "securities.db");
    ASSERT_TRUE(opened.has_value());
    pool_.emplace(std::move(*opened));
    exec(std::string(kSecuritiesSchema));
    // Current price and previous close start out equal, so a profit other than 0 must come from a
    // price, bar or trade that the test supplies.
    exec("INSERT INTO platforms (id, name) VALUES (1, 'A'), (2, 'B');"
         "INSERT INTO securities (id, code, name, market, sec_type, current_price, prev_close) VALUES"
         " (1, '600000', 'a', 'SH', 'STOCK', '10', '10'),"
         " (2, '000001', 'b', 'SZ', 'STOCK', '20', '20'),"
         " (3, 'AAPL', 'c', 'US', 'STOCK', '1', '1')");
  }
  // A failed ASSERT returns from this helper only. The test is marked failed but its body runs on,
  // so the SQL is printed to show which setup step broke.
  void exec(const std::string& sql) { ASSERT_TRUE(execute_script(*pool_, sql).has_value()) << sql; }
  std::string text(const std::string& sql) { return query_text(*pool_, sql).value_or("<null>"); }

  // Builds a new environment for one tick at the given instant. Its callbacks capture the fixture,
  // so it must not outlive the test, and its clock is the shared clock_, so a later env() call
  // also moves the time seen by an earlier environment.
  SettlementEnv env(system_clock::time_point at) {
    clock_.set(at);
    SettlementEnv e(*pool_);
    e.clock = &clock_;
    e.events = &events_;
    e.cache = cache_;
    // Stands in for the quote service. A target with no entry in prices_ is left out of the answer
    // rather than reported as an error, and the call is counted before a failure is returned, so
    // failed fetches count too.
    e.fetch_quotes = [this](std::span<const QuoteTarget> targets) -> Result<std::vector<RealtimeQuote>> {
      ++fetches_;
      if (fetch_error_) return fail(*fetch_error_);
      std::vector<RealtimeQuote> out;
      for (const auto& t : targets) {
        if (auto it = prices_.find(t.id); it != prices_.end()) {
          out.push_back(RealtimeQuote{t.id, t.code, dec(it->second.first), dec(it->second.second)});
        }
      }
      return out;
    };
    // Points the history lookup at a port where nothing listens, so that a lookup is refused at
    // once and no test depends on an outside service.
    e.kline_base = "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port());
    // The date is recorded before the configured failure is returned, so recalcs_ lists attempts,
    // not successes.
    e.recalc_pnl_for_date = [this](std::string_view date) -> Status {
      recalcs_.emplace_back(date);
      if (recalc_error_) return fail(*recalc_error_);
      return {};
    };
    e.running = running_;
    e.failure = failure_;
    e.log = [this](std::string_view line) { lines_.emplace_back(line); };
    return e;
  }
  // Keeps only the payloads of the settlement status event, in the order sent, so other events
  // cannot disturb the comparisons.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_.events()) {
      if (name == kSettlementSyncStatusEvent) out.push_back(payload);
    }
    return out;
  }

  // Declared before pool_ because members are destroyed in reverse order: the database is closed
  // before its directory goes away.
  testing::TempDir dir_;
  std::optional<DbPool> pool_;
  FixedClock clock_{system_clock::time_point{}};
  testing::RecordingEventSink events_;
  LivePriceCacheHandle cache_ = std::make_shared<LivePriceCache>();
  // Shared with each environment and also read directly by the tests, which set it to play a run
  // under way elsewhere.
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SettlementFailure> failure_ = std::make_shared<SettlementFailure>();
  std::map<std::int64_t, std::pair<const char*, const char*>> prices_;  // id -> current, previous close
  std::optional<AppError> fetch_error_;
  std::optional<AppError> recalc_error_;
  int fetches_ = 0;
  std::vector<std::string> recalcs_;
  std::vector<std::string> lines_;
};

TEST_F(Settlement, AFullPriceWriteSettlesTheDayOnceWithItsStatusAndTheFourMends) {
  exec("INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (1, 1, 100, '10'), (1, 2, 50, '20');"
       // Security 2 is priced 0 by the service but has the day's bar from the history.
       "INSERT INTO quotes (security_id, trade_date, open, high, low, close, volume) VALUES"
       " (2, '2024-06-07', '19.5', '21.2', '19.1', '21', 900);"
       // Security 1 was sold out on platform 2 today.
       "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) VALUES"
       " (2, 1, '2024-06-07 10:00:00', 'SELL', '11', 100, '1100')");
  // Security 2 gets a price of 0, which must count as no price, while 1 and 3 get usable ones.
  prices_ = {{1, {"11", "10"}}, {2, {"0", "20"}}, {3, {"5", "4"}}};

  // Saturday: the Friday close the program missed is settled.
  ASSERT_TRUE(refresh_and_settle(env(cst(2024y / 6 / 8, hours{10}))).has_value());
  EXPECT_EQ(fetches_, 1);
  // The count of 3 is made of two live prices, for securities 1 and 3, and one stored close, for
  // security 2.
  EXPECT_EQ(text("SELECT reason || ' ' || updated_count FROM market_settlement_log WHERE trade_date = '2024-06-07'"),
            "flushed 3");
  // The 0 price reached neither the securities row nor the cache; the stored close served.
  EXPECT_EQ(text("SELECT current_price || ' ' || prev_close FROM securities WHERE id = 2"), "21 20");
  EXPECT_EQ(cache_->get(2)->current_price.to_string(), "21");
  // The fallback's bar is the one it came from; the live quote made a bar of its own.
  EXPECT_EQ(text("SELECT open || high || low || close || volume FROM quotes WHERE security_id = 2"), "19.521.219.121900");
  // The stub quote carries just a current and a previous price. The new bar closes at the current
  // 11, and its open of 10 equals the previous close.
  EXPECT_EQ(text("SELECT open || ' ' || close FROM quotes WHERE security_id = 1 AND trade_date = '2024-06-07'"),
            "10 11");
  EXPECT_EQ(recalcs_, (std::vector<std::string>{"2024-06-07"}));
  // Snapshots (rounding to 2 places never pads): held 100 from 10 to 11 -> 100; held 50 from 20 to 21 -> 50; the pair sold
  // out today keeps its day: 0 x 11 - 10 x 100 + 1100 = 100.
  EXPECT_EQ(text("SELECT group_concat(platform_id || ':' || security_id || '=' || daily_profit, ' ') FROM "
                 "(SELECT * FROM holding_daily_snapshots ORDER BY platform_id, security_id)"),
            "1:1=100 1:2=50 2:1=100");
  // A single running and idle pair shows that the run announced itself once and ended without a
  // failure.
  EXPECT_EQ(statuses(), (std::vector<std::string>{R"({"status":"running"})", R"({"status":"idle"})"}));
  EXPECT_FALSE(running_->load());

  // Every later tick of the day: no fetch, no status, and the upkeep only once.
  exec("DELETE FROM holding_daily_snapshots");
  // The snapshots were deleted just before, so an upkeep that ran again would put rows back and
  // the count below would no longer be 0.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(refresh_and_settle(env(cst(2024y / 6 / 8, hours{10}, minutes{i}))));
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(statuses().size(), 2u);
  EXPECT_EQ(text("SELECT COUNT(*) FROM holding_daily_snapshots"), "0");
}

// Covers two ways through one evening: a fetch without a usable price must not close the day, and
// a stored bar for the held security closes it with no further fetch.
TEST_F(Settlement, TheQuotesGuardSettlesWithoutAFetchAndAnEmptyAnswerLeavesTheDayOpen) {
  exec("INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (1, 1, 100, '10')");
  // The service answers nothing usable: success, no log row, tried again next time.
  prices_ = {{1, {"0", "10"}}};
  ASSERT_TRUE(refresh_and_settle(env(cst(2024y / 6 / 7, hours{16}))));
  EXPECT_EQ(text("SELECT COUNT(*) FROM market_settlement_log"), "0");
  EXPECT_EQ(fetches_, 1);

  // Security 1 is the only one held, so this single bar completes the day's quotes for the
  // holdings.
  exec("INSERT INTO quotes (security_id, trade_date, close) VALUES (1, '2024-06-07', '10.8')");
  ASSERT_TRUE(refresh_and_settle(env(cst(2024y / 6 / 7, hours{16}, minutes{1}))));
  EXPECT_EQ(fetches_, 1);
  // The count is 0 because this way of settling writes no price, which is also why the securities
  // row still shows 10 below.
  EXPECT_EQ(text("SELECT reason || ' ' || updated_count FROM market_settlement_log"), "held_quotes_guard 0");
  EXPECT_EQ(text("SELECT current_price FROM securities WHERE id = 1"), "10");
  // The day is valued at its settled close, not at the older price `securities` holds.
  EXPECT_EQ(text("SELECT daily_profit FROM holding_daily_snapshots"), "80.0");
}

TEST_F(Settlement, AFailedRunIsReportedThenClearedByTheNextSuccess) {
  prices_ = {{1, {"11", "10"}}};
  // The recalculation fails although the quotes were fetched, so the run breaks off after part of
  // its work.
  recalc_error_ = AppError::db("disk I/O error");
  auto failed = refresh_and_settle(env(cst(2024y / 6 / 7, hours{16})));
  ASSERT_FALSE(failed.has_value());
  const std::string text_of_error = format_app_error(*recalc_error_);
  EXPECT_EQ(settlement_sync_status(*running_, *failure_),
            (SettlementSyncStatus{SettlementSyncStatus::Status::Failed, text_of_error}));
  EXPECT_EQ(statuses().back(), serialize_settlement_sync_status({SettlementSyncStatus::Status::Failed, text_of_error}));
  // Without a log row the day stays open, and that is what lets the next tick try it again.
  EXPECT_EQ(text("SELECT COUNT(*) FROM market_settlement_log"), "0");

  recalc_error_.reset();
  ASSERT_TRUE(refresh_and_settle(env(cst(2024y / 6 / 7, hours{16}, minutes{1}))));
  EXPECT_EQ(settlement_sync_status(*running_, *failure_).status, SettlementSyncStatus::Status::Idle);

  // A run already under way elsewhere: success at once, nothing sent.
  exec("DELETE FROM market_settlement_log");
  // The log row was deleted first, so the day no longer counts as settled there and the flag is
  // what makes the call return early.
  running_->store(true);
  const auto before = events_.events().size();
  ASSERT_TRUE(refresh_and_settle(env(cst(2024y / 6 / 7, hours{16}, minutes{2}))));
  EXPECT_EQ(events_.events().size(), before);
  // The skipped call must leave the flag set, since it belongs to the run that is still under way.
  EXPECT_EQ(settlement_sync_status(*running_, *failure_).status, SettlementSyncStatus::Status::Running);
}

// The expected figures follow value now, less value at the previous close of the shares held at
// the start, plus sales, less purchases. Shares at the start are those held now, less bought, plus
// sold.
TEST(HoldingSnapshots, DailyProfitOfEachPosition) {
  struct Case {
    const char* name;
    std::int64_t quantity;  // now; -1: no position row
    const char* current;
    const char* prev;
    const char* trades;  // rows of transactions of the day, SQL values
    const char* want;
  };
  // Half sold today: 100 held now and 100 sold mean 200 at the start, so 11 x 100 - 10 x 200 +
  // 1080 = 180. Bought today: none at the start, so 1100 - 1050 = 50. Sold out: bought and sold
  // cancel, so 560 - 520 = 40.
  const Case cases[] = {
      {"held all day", 100, "11", "10", "", "100"},
      {"bought today", 100, "11", "10", "('BUY', 100, '1050')", "50"},
      {"half sold today", 100, "11", "10", "('SELL', 100, '1080')", "180"},
      {"no previous close", 100, "11", "0", "", "0"},
      {"sold out today, no position row", -1, "11", "10", "('BUY', 50, '520'), ('SELL', 50, '560')", "40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto pool = DbPool::open(dir / "securities.db");
    ASSERT_TRUE(pool.has_value());
    ASSERT_TRUE(execute_script(*pool, kSecuritiesSchema).has_value());
    std::string sql = "INSERT INTO platforms (id, name) VALUES (1, 'A');"
                      "INSERT INTO securities (id, code, name, market, sec_type, current_price, prev_close) VALUES"
                      " (1, '600000', 'a', 'SH', 'STOCK', '" +
                      std::string(c.current) + "', '" + c.prev + "');";
    if (c.quantity >= 0) {
      sql += "INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (1, 1, " +
             std::to_string(c.quantity) + ", '1');";
    }
    if (*c.trades) {
      // The temporary table lets a case name just three columns while the SELECT fills in the
      // rest. It is visible only to the connection that made it, so creation and use stay in one
      // script. The price is a fixed '1', so the profit must come from the amounts.
      sql += "CREATE TEMP TABLE t (txn_type, quantity, amount); INSERT INTO t VALUES " + std::string(c.trades) +
             "; INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) "
             "SELECT 1, 1, '2024-06-07 10:00:00', txn_type, '1', quantity, amount FROM t;";
    }
    ASSERT_TRUE(execute_script(*pool, sql).has_value());
    FixedClock clock(cst(2024y / 6 / 7, hours{16}));
    ASSERT_TRUE(snapshot_holdings(*pool, clock, "2024-06-07").has_value());
    // Reading updated_at as well shows that the stamp comes from the given clock and is written as
    // UTC+8 wall time.
    EXPECT_EQ(query_text(*pool, "SELECT daily_profit || ' ' || updated_at FROM holding_daily_snapshots"),
              std::string(c.want) + " 2024-06-07 16:00:00");
  }
}

// A past day made up from the history: the pairs held at its end (the shares sold since
// put back), valued at the day's stored bar against the one before; a security without
// the day's bar gets no row rather than a price of another day.
TEST_F(Settlement, APastDaysSnapshotTakesItsHoldingsAndItsStoredBars) {
  // Security 1 has no position row, since it was sold on the 6th. Its 100 shares on the 4th and
  // 5th can only be found by undoing that sale.
  exec("INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (1, 2, 10, '20');"
       "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) VALUES"
       " (1, 1, '2024-06-04 10:00:00', 'BUY', '10', 100, '1000'),"
       " (1, 1, '2024-06-06 10:00:00', 'SELL', '12', 100, '1200'),"
       " (1, 2, '2024-06-04 10:00:00', 'BUY', '20', 10, '200');"
       "INSERT INTO quotes (security_id, trade_date, close) VALUES"
       " (1, '2024-06-04', '10.5'), (1, '2024-06-05', '11'), (1, '2024-06-06', '12'), (2, '2024-06-04', '20')");
  clock_.set(cst(2024y / 6 / 6, hours{10}));
  // On the 4th, security 1 was bought for 1000 and closes at 10.5, giving 1050 - 1000 = 50. On the
  // 5th it goes from 10.5 to 11, giving 50 again. Security 2 has no bar on the 5th and so no row.
  for (const char* day : {"2024-06-04", "2024-06-05"}) {
    ASSERT_TRUE(snapshot_day(*pool_, clock_, day, SnapshotPrices::StoredBarsOnly).has_value());
  }
  EXPECT_EQ(text("SELECT group_concat(trade_date || ' ' || security_id || '=' || daily_profit, ', ') FROM "
                 "(SELECT * FROM holding_daily_snapshots ORDER BY trade_date, security_id)"),
            "2024-06-04 1=50.0, 2024-06-04 2=0, 2024-06-05 1=50.0");
}

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

// The whole list against the real client: 121 service codes make two requests, the
// reply is GBK, one price is 0.
TEST_F(Settlement, SettlesTheWholeListFromTheQuoteService) {
  testing::LoopbackServer server;
  // Atomic because the handler runs on the server's threads while the test reads the count on its
  // own.
  std::atomic<int> requests{0};
  server.http().Get(R"(/list=(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    std::string body;
    const std::string codes = req.matches[1].str();
    // Splits the comma-separated codes. At the last one find returns npos, so the end of the text
    // serves as the comma and the step past it ends the loop.
    for (std::size_t start = 0; start < codes.size();) {
      auto comma = codes.find(',', start);
      if (comma == std::string::npos) comma = codes.size();
      const std::string code = codes.substr(start, comma - start);
      const bool zero = code == "sz000001";
      body += "var hq_str_" + code + "=\"\xC6\xD6\xB7\xA2,9.9," + (zero ? "20.00,0.000" : "10.00,10.50") +
              ",10.6,9.8\";\n";
      start = comma + 1;
    }
    res.set_content(body, "text/javascript; charset=GBK");
  });
  server.start();
  std::string more = "INSERT INTO securities (code, name, market, sec_type) VALUES ";
  // Makes the codes 610000 to 610118. These 119, with 600000 and 000001, are the 121 that have a
  // service code.
  for (int i = 0; i < 119; ++i) more += (i ? "," : "") + ("('6" + std::to_string(10000 + i) + "', 'x', 'SH', 'STOCK')");
  exec(more);
  exec("INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (1, 1, 100, '10'), (1, 2, 10, '1')");

  ServiceAddresses addresses = ServiceAddresses::build_defaults();
  addresses.quote_list_base = server.base_url();
  QuoteListSettings settings = quote_list_settings(addresses);
  // Shortens the wait between the two requests so that the test stays quick.
  settings.pause_between_requests = 1ms;
  const RealtimeQuoteClient client(settings);
  SettlementEnv e = env(cst(2024y / 6 / 7, hours{15}, minutes{45}));
  // Replaces the fixture's stub with the real client, which is captured by reference and must
  // therefore outlive the environment.
  e.fetch_quotes = [&](std::span<const QuoteTarget> targets) { return client.fetch(targets); };
  ASSERT_TRUE(refresh_and_settle(e).has_value());
  EXPECT_EQ(requests.load(), 2);
  // 120 of the 122 securities are priced (US has no service code, sz000001 answered 0 and
  // has no bar of the day, so it keeps its stored price).
  EXPECT_EQ(text("SELECT updated_count FROM market_settlement_log"), "120");
  EXPECT_EQ(text("SELECT current_price FROM securities WHERE id = 2"), "20");
  EXPECT_EQ(text("SELECT current_price FROM securities WHERE id = 1"), "10.50");
  EXPECT_EQ(lines_.size(), 1u);  // the history fill of sz000001 found no service
}

#endif

}  // namespace
}  // namespace vorlane
