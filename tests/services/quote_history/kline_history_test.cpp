#include "services/quote_history/kline_history.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "db/pool.hpp"
#include "db/securities_schema.hpp"
#include "services/net/loopback_server.hpp"
#include "services/net/service_addresses.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// The daily K-line endpoint: a body per requested symbol, replayed byte for byte; a
// symbol without one gets the service's reply for a code it does not know.
class KlineService {
 public:
  KlineService() {
    server_.http().Get(std::string(kKlinePath), [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      const std::string param = req.get_param_value("param");
      const std::string symbol = param.substr(0, param.find(','));
      std::string body;
      bool stall = false;
      {
        std::lock_guard lock(mutex_);
        stall = stall_.count(symbol) > 0;
        const auto it = bodies_.find(symbol);
        body = it == bodies_.end() ? R"(kline_day={"code":0,"msg":"","data":{}})" : it->second;
      }
      if (stall) {
        // Answers only once the client has long given up (or the suite ends).
        std::unique_lock lock(mutex_);
        stop_cv_.wait_for(lock, 5s, [&] { return stopping_; });
      }
      res.set_content(body, "text/html; charset=utf-8");
    });
    server_.start();
  }
  ~KlineService() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
  }
  void reply(const std::string& symbol, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[symbol] = std::move(body);
  }
  void stall(const std::string& symbol) {
    std::lock_guard lock(mutex_);
    stall_[symbol] = true;
  }
  std::string base() const { return server_.base_url(); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& s : server_.seen()) out.push_back(s.target);
    return out;
  }
  LoopbackServer& server() { return server_; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, bool> stall_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  LoopbackServer server_;  // last: stops before the maps it reads go away
};

// A reply as the service sends it: a script assignment, other members beside the bars,
// volumes with a fractional part as the service writes them for some securities.
const std::string kPufaReply =
    "kline_day={\"code\":0,\"msg\":\"\",\"data\":{\"sh600000\":{\"day\":["
    "[\"2024-01-02\",\"10.00\",\"10.50\",\"10.80\",\"9.90\",\"123456\"],"
    "[\"2024-01-03\",\"10.50\",\"10.123450\",\"10.99995\",\"10.12355\",\"98765.000\"]],"
    "\"qt\":{\"sh600000\":[\"1\",\"x\"]},\"mx_price\":{\"mx\":[],\"price\":[]},\"prec\":\"10.20\","
    "\"version\":\"16\"}}};";

// A last closed day after every bar of the fixtures: nothing is held back.
constexpr std::string_view kAllClosed = "2099-12-31";

std::string one_bar_reply(const std::string& symbol, const std::string& date, const std::string& close) {
  return "kline_day={\"code\":0,\"msg\":\"\",\"data\":{\"" + symbol + "\":{\"day\":[[\"" + date + "\",\"" + close +
         "\",\"" + close + "\",\"" + close + "\",\"" + close + "\",\"100\"]]}}}";
}

class KlineHistory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new KlineService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    history_miss_times().clear();
    auto opened = DbPool::open(dir_ / "securities.db");
    ASSERT_TRUE(opened.has_value());
    pool_ = std::move(*opened);
    ASSERT_TRUE(execute_script(*pool_, kSecuritiesSchema).has_value());
    ASSERT_TRUE(execute_script(*pool_,
                               "INSERT INTO platforms (id, name) VALUES (1, 'A');"
                               "INSERT INTO securities (id, code, api_code, name, market, sec_type) VALUES"
                               " (1, '600000', NULL, 'a', 'SH', 'STOCK'),"
                               " (2, '000001', NULL, 'b', 'SZ', 'STOCK'),"
                               " (3, 'AAPL', NULL, 'c', 'US', 'STOCK'),"
                               " (4, '600001', 'sh600001&x=1#', 'd', 'SH', 'STOCK')")
                    .has_value());
    first_request_ = service_->targets().size();
  }
  void TearDown() override { history_miss_times().clear(); }

  // The targets asked for since the test began.
  std::vector<std::string> asked() const {
    auto all = service_->targets();
    return {all.begin() + static_cast<std::ptrdiff_t>(first_request_), all.end()};
  }
  std::vector<std::string> stored(std::int64_t id) const {
    return *pool_->with_connection([&](sqlite::Connection& c) -> Result<std::vector<std::string>> {
      auto stmt = c.prepare(
          "SELECT trade_date || ' ' || open || ' ' || high || ' ' || low || ' ' || close || ' ' || "
          "COALESCE(volume, 'null') FROM quotes WHERE security_id = " +
          std::to_string(id) + " ORDER BY trade_date");
      std::vector<std::string> rows;
      while (*stmt->step() == sqlite::Step::Row) rows.emplace_back(stmt->column_text(0));
      return rows;
    });
  }
  void exec(const std::string& sql) { ASSERT_TRUE(execute_script(*pool_, sql).has_value()); }

  static KlineService* service_;
  testing::TempDir dir_;
  std::optional<DbPool> pool_;
  std::size_t first_request_ = 0;
};
KlineService* KlineHistory::service_ = nullptr;

HttpClient quick_client() {
  HttpClientOptions options;
  options.timeout = 400ms;
  options.connect_timeout = 400ms;
  return HttpClient(options);
}

TEST_F(KlineHistory, FetchesOneRangeAndParsesTheBarsInReplyOrder) {
  service_->reply("sh600000", kPufaReply);
  auto rows = fetch_kline_range(quick_client(), service_->base(), "sh600000", "2024-01-02", "2024-03-29");
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (KlineRow{"2024-01-02", *Decimal::parse("10.00"), *Decimal::parse("10.80"),
                                  *Decimal::parse("9.90"), *Decimal::parse("10.50"), 123456}));
  // Half to even at the fourth place; a fractional volume is no volume.
  EXPECT_EQ((*rows)[1].close.to_string(), "10.1234");
  EXPECT_EQ((*rows)[1].high.to_string(), "11.0000");
  EXPECT_EQ((*rows)[1].low.to_string(), "10.1236");
  EXPECT_FALSE((*rows)[1].volume.has_value());

  const auto seen = service_->server().seen().back();
  EXPECT_EQ(seen.target,
            "/ifzqgtimg/appstock/app/newfqkline/get?_var=kline_day&param=sh600000,day,2024-01-02,2024-03-29,640");
  EXPECT_EQ(seen.headers.find("User-Agent")->second, "Mozilla/5.0");
  EXPECT_EQ(seen.headers.find("Referer")->second, std::string(kKlineReferer));
}

TEST_F(KlineHistory, FetchFailuresAreInvalidArgumentWithTheirWords) {
  service_->reply("sh600100", R"(kline_day={"code":-1,"msg":"param error","data":[]};)");
  service_->reply("sh600101", R"(kline_day={"code":0,"data":{"sh600101":{"day":[["2024-01-02",10.5,"1","1","1","1"]]}}})");
  service_->reply("sh600102", "<html>502 Bad Gateway</html>");
  service_->reply("sh600103", R"(kline_day={"code":0,"data":{"sh600103":{"day":{"x":1},"qfqday":[["2024-01-02","1","1","1","1","1"]]}}})");
  service_->stall("sh600104");
  struct Case {
    std::string symbol;
    std::string base;
    std::string want_prefix;  // empty: success with no rows
  };
  const Case cases[] = {
      {"sh600100", service_->base(), "历史行情接口返回失败: param error"},
      {"sh600101", service_->base(), "解析历史价格失败: : "},
      {"sh600102", service_->base(), "解析历史行情 JSON 失败: "},
      {"sh600103", service_->base(), ""},
      {"sh600104", service_->base(), "请求区间历史行情失败: "},
      {"sh600105", "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()), "请求区间历史行情失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    auto rows = fetch_kline_range(quick_client(), c.base, c.symbol, "2024-01-01", "2024-01-31");
    if (c.want_prefix.empty()) {
      ASSERT_TRUE(rows.has_value());
      EXPECT_TRUE(rows->empty());
      continue;
    }
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().kind(), AppError::Kind::InvalidArgument);
    EXPECT_EQ(rows.error().detail().substr(0, c.want_prefix.size()), c.want_prefix) << rows.error().text();
  }
}

TEST_F(KlineHistory, UpsertKeepsAStoredVolumeWhenTheNewBarHasNone) {
  EXPECT_EQ(*upsert_quotes(*pool_, 1, {}), 0u);
  const KlineRow first[] = {{"2024-01-02", *Decimal::parse("1.00"), *Decimal::parse("1.20"), *Decimal::parse("0.90"),
                             *Decimal::parse("1.10"), 500}};
  EXPECT_EQ(*upsert_quotes(*pool_, 1, first), 1u);
  const KlineRow second[] = {
      {"2024-01-02", *Decimal::parse("2.00"), *Decimal::parse("2.20"), *Decimal::parse("1.90"),
       *Decimal::parse("2.10"), std::nullopt},
      {"2024-01-03", *Decimal::parse("3"), *Decimal::parse("3"), *Decimal::parse("3"), *Decimal::parse("3"), 7},
      {"2024-01-03", *Decimal::parse("4"), *Decimal::parse("4"), *Decimal::parse("4"), *Decimal::parse("4"),
       std::nullopt},  // a repeated date: the later bar wins, the volume survives
  };
  EXPECT_EQ(*upsert_quotes(*pool_, 1, second), 3u);
  EXPECT_EQ(stored(1), (std::vector<std::string>{"2024-01-02 2.00 2.20 1.90 2.10 500", "2024-01-03 4 4 4 4 7"}));

  // A failing row rolls the whole list back.
  const KlineRow orphan[] = {first[0]};
  exec("PRAGMA foreign_keys = ON");
  auto failed = upsert_quotes(*pool_, 999, orphan);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Db);
}

TEST_F(KlineHistory, EnsureFetchesOnlyARangeTheStoredBarsDoNotCover) {
  service_->reply("sh600000", kPufaReply);
  exec("INSERT INTO quotes (security_id, trade_date, close) VALUES (1, '2024-01-02', '1'), (1, '2024-01-05', '1')");
  // Covered: no request.
  EXPECT_EQ(*ensure_quote_history(*pool_, 1, "2024-01-02", "2024-01-05", false, service_->base(), kAllClosed), 0u);
  EXPECT_TRUE(asked().empty());
  // A range starting on a Saturday is never covered: every successful call fetches.
  for (int i = 0; i < 2; ++i) {
    auto written = ensure_quote_history(*pool_, 1, "2023-12-30", "2024-01-05", false, service_->base(), kAllClosed);
    ASSERT_TRUE(written.has_value()) << written.error().text();
    EXPECT_EQ(*written, 2u);
  }
  EXPECT_EQ(asked().size(), 2u);
  // force fetches the whole range without looking.
  EXPECT_EQ(*ensure_quote_history(*pool_, 1, "2024-01-02", "2024-01-05", true, service_->base(), kAllClosed), 2u);
  EXPECT_EQ(asked().size(), 3u);
  EXPECT_EQ(stored(1).front(), "2024-01-02 10.00 10.80 9.90 10.50 123456");
}

TEST_F(KlineHistory, EnsureLeavesAMissedSecurityAloneFor600Seconds) {
  const std::string base = service_->base();
  // sz000001 is unknown to the service: an empty reply is recorded.
  EXPECT_EQ(*ensure_quote_history(*pool_, 2, "2024-01-02", "2024-01-05", false, base, kAllClosed), 0u);
  EXPECT_EQ(asked().size(), 1u);
  // Within the window: nothing asked, not even the database (a missing table would fail).
  exec("ALTER TABLE quotes RENAME TO quotes_away");
  EXPECT_EQ(*ensure_quote_history(*pool_, 2, "2024-01-02", "2024-01-05", true, base, kAllClosed), 0u);
  exec("ALTER TABLE quotes_away RENAME TO quotes");
  EXPECT_EQ(asked().size(), 1u);
  // At 600 s the security is asked again; a successful fetch forgets it.
  service_->reply("sz000001", one_bar_reply("sz000001", "2024-01-03", "9.10"));
  history_miss_times().record(2, HistoryMissTimes::Clock::now() - kHistoryMissWindow);
  EXPECT_EQ(*ensure_quote_history(*pool_, 2, "2024-01-02", "2024-01-05", false, base, kAllClosed), 1u);
  EXPECT_FALSE(history_miss_times().recent(2, HistoryMissTimes::Clock::now()));

  // A failed fetch is recorded too.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port());
  auto failed = ensure_quote_history(*pool_, 1, "2024-01-02", "2024-01-05", false, closed, kAllClosed);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), AppError::Kind::InvalidArgument);
  EXPECT_TRUE(history_miss_times().recent(1, HistoryMissTimes::Clock::now()));
}

TEST_F(KlineHistory, EnsureSkipsASecurityWithoutSymbolAndRefusesAnUnknownId) {
  EXPECT_EQ(*ensure_quote_history(*pool_, 3, "2024-01-02", "2024-01-05", false, service_->base(), kAllClosed), 0u);
  EXPECT_TRUE(asked().empty());
  EXPECT_FALSE(history_miss_times().recent(3, HistoryMissTimes::Clock::now()));

  auto unknown = ensure_quote_history(*pool_, 99, "2024-01-02", "2024-01-05", false, service_->base(), kAllClosed);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), AppError::Kind::NotFound);
  EXPECT_EQ(unknown.error().detail(), "证券 99");
}

TEST_F(KlineHistory, TheSymbolFromApiCodeIsEncodedIntoTheQuery) {
  EXPECT_EQ(*ensure_quote_history(*pool_, 4, "2024-01-02", "2024-01-05", false, service_->base(), kAllClosed), 0u);
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0],
            "/ifzqgtimg/appstock/app/newfqkline/get?_var=kline_day&param=sh600001%26x%3D1%23,day,2024-01-02,2024-01-05,"
            "640");
}

TEST_F(KlineHistory, EnsureGivesUpOnAStalledServiceAfterItsTimeOut) {
  service_->stall("sz000002");
  exec("INSERT INTO securities (id, code, name, market, sec_type) VALUES (5, '000002', 'e', 'SZ', 'STOCK')");
  const auto began = std::chrono::steady_clock::now();
  auto stalled = ensure_quote_history(*pool_, 5, "2024-01-02", "2024-01-05", false, service_->base(), kAllClosed);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().detail().rfind("请求区间历史行情失败: ", 0), 0u) << stalled.error().text();
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4s);
}

TEST_F(KlineHistory, BackfillTopsUpThinHeldHistoryPastASecurityThatFails) {
  exec("INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES"
       " (1, 1, 100, '10'), (1, 2, 0, '0'), (1, 3, 5, '1')");
  // Security 1 has 7 days already: not asked for.
  for (int d = 1; d <= 7; ++d) {
    exec("INSERT INTO quotes (security_id, trade_date, close) VALUES (1, '2024-02-0" + std::to_string(d) + "', '1')");
  }
  service_->reply("sz000001", one_bar_reply("sz000001", "2024-03-01", "9.10"));
  auto written = backfill_held_history(*pool_, service_->base(), kAllClosed);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(*written, 1u);
  EXPECT_EQ(asked(), (std::vector<std::string>{
                         "/ifzqgtimg/appstock/app/newfqkline/get?_var=kline_day&param=sz000001,day,,,30"}));

  // A refusal for the first security leaves the later one still asked and stored; the
  // failure is returned once every security has been asked.
  exec("INSERT INTO securities (id, code, name, market, sec_type) VALUES (6, '600006', 'f', 'SH', 'STOCK');"
       "INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (1, 6, 1, '1')");
  service_->reply("sz000001", R"(kline_day={"code":1,"msg":"busy"})");
  service_->reply("sh600006", one_bar_reply("sh600006", "2024-03-01", "6.60"));
  auto failed = backfill_held_history(*pool_, service_->base(), kAllClosed);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().detail(), "历史行情接口返回失败: busy");
  EXPECT_EQ(asked().size(), 3u);
  EXPECT_EQ(stored(6), (std::vector<std::string>{"2024-03-01 6.60 6.60 6.60 6.60 100"}));
  EXPECT_FALSE(history_miss_times().recent(2, HistoryMissTimes::Clock::now()));
}

// While a day still trades the service's latest bar is its running bar: neither the
// top-up nor a range fetch stores it, and a range is asked only up to the last closed day.
TEST_F(KlineHistory, ABarAfterTheLastClosedDayIsNeverStored) {
  const std::string two_days =
      "kline_day={\"code\":0,\"msg\":\"\",\"data\":{\"sh600000\":{\"day\":["
      "[\"2024-01-08\",\"16\",\"16.12\",\"16.2\",\"15.9\",\"100\"],"
      "[\"2024-01-09\",\"16.1\",\"15.00\",\"16.2\",\"14.9\",\"50\"]]}}}";
  service_->reply("sh600000", two_days);
  exec("INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (1, 1, 100, '10')");
  ASSERT_TRUE(backfill_held_history(*pool_, service_->base(), "2024-01-08").has_value());
  EXPECT_EQ(stored(1), (std::vector<std::string>{"2024-01-08 16 16.2 15.9 16.12 100"}));

  exec("DELETE FROM quotes");
  ASSERT_TRUE(ensure_quote_history(*pool_, 1, "2024-01-08", "2024-01-09", true, service_->base(), "2024-01-08").has_value());
  EXPECT_EQ(asked().back(),
            "/ifzqgtimg/appstock/app/newfqkline/get?_var=kline_day&param=sh600000,day,2024-01-08,2024-01-08,640");
  EXPECT_EQ(stored(1), (std::vector<std::string>{"2024-01-08 16 16.2 15.9 16.12 100"}));
  // Covered up to the last closed day: nothing more is asked; a range of open days alone
  // asks nothing at all.
  const std::size_t before = asked().size();
  EXPECT_EQ(*ensure_quote_history(*pool_, 1, "2024-01-08", "2024-01-09", false, service_->base(), "2024-01-08"), 0u);
  EXPECT_EQ(*ensure_quote_history(*pool_, 1, "2024-01-09", "2024-01-09", true, service_->base(), "2024-01-08"), 0u);
  EXPECT_EQ(asked().size(), before);
}

TEST_F(KlineHistory, BackfillAnnouncesTheSecuritiesWhoseStoredDaysGrew) {
  exec("INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (1, 2, 100, '10')");
  exec("INSERT INTO quotes (security_id, trade_date, close) VALUES (2, '2024-02-29', '8.80')");
  service_->reply("sz000001", one_bar_reply("sz000001", "2024-03-01", "9.10"));
  testing::RecordingEventSink sink;
  ASSERT_TRUE(backfill_held_history(*pool_, service_->base(), kAllClosed, &sink).has_value());
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "price_update");
  // The latest stored close is the price, the one before it the previous close.
  EXPECT_EQ(events[0].second, R"({"items":[{"securityId":2,"code":"000001","currentPrice":"9.10","prevClose":"8.80"}]})");

  // The same bar again adds no day: nothing is announced, though the history is still thin.
  ASSERT_TRUE(backfill_held_history(*pool_, service_->base(), kAllClosed, &sink).has_value());
  EXPECT_EQ(sink.events().size(), 1u);
}


// A range is cut where a piece would reach 640 weekdays, the service's most bars, so
// that no answer drops the range's oldest days.
TEST(KlinePieces, EachPieceHoldsFewerWeekdaysThanOneAnswer) {
  using Pieces = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* start;
    const char* end;
    Pieces pieces;
  };
  const Case cases[] = {
      {"2024-06-03", "2024-06-07", {{"2024-06-03", "2024-06-07"}}},
      {"2024-06-08", "2024-06-08", {{"2024-06-08", "2024-06-08"}}},      // a Saturday alone
      {"2024-06-07", "2024-06-03", {}},                                   // start after end
      {"2022-01-03", "2024-06-14", {{"2022-01-03", "2024-06-13"}, {"2024-06-14", "2024-06-14"}}},  // 640 weekdays
      {"2022-01-03", "2024-06-13", {{"2022-01-03", "2024-06-13"}}},                                // 639
      {"2021-06-01", "2024-06-14",
       {{"2021-06-01", "2023-11-12"}, {"2023-11-13", "2024-06-14"}}},
      {"", "", {{"", ""}}},  // not dates: asked as given
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kline_pieces(c.start, c.end), c.pieces) << c.start << " " << c.end;
  }
}

}  // namespace
}  // namespace vorlane

#endif  // VORLANE_HAVE_LOOPBACK_HTTPLIB
