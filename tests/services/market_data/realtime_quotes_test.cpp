/*
 * Follows a realtime quote from the stored security to the parsed price: a target becomes a
 * service code, the codes go out in batches in one URL each, and the reply lines are matched back
 * to their targets. The pure steps are tested on plain values. RealtimeQuoteClient runs against a
 * local HTTP server whose handler builds its answers from values set by the test and can delay or
 * fail one chosen request. The tests that need this server compile only when the loopback library
 * is present. The last test reads the targets from a real SQLite file instead of building them by
 * hand.
 */
#include "services/market_data/realtime_quotes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "db/pool.hpp"
#include "db/securities_schema.hpp"
#include "services/market_data/held_securities.hpp"
#include "services/market_data/quote_list_reply.hpp"
#include "services/net/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

// The parameters follow a different order from the struct: api_code comes last here so that it can
// be left out, which gives nullopt, while QuoteTarget holds it before the market.
QuoteTarget target(std::int64_t id, std::string code, Market market, std::optional<std::string> api_code = {}) {
  return QuoteTarget{id, std::move(code), std::move(api_code), market};
}

// The rows fix an order of precedence. A non-blank api_code wins, then a code that already carries
// an exchange prefix, which is lower-cased whole, then the prefix of the market. A target that
// matches none of these has no service code, and nullopt is a normal outcome, not an error.
TEST(QuoteServiceCode, DerivesTheServiceCodeOfEachTarget) {
  struct Case {
    QuoteTarget target;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {target(1, "600000", Market::SH), "sh600000"},
      {target(1, "000001", Market::SZ), "sz000001"},
      {target(1, "830799", Market::BJ), "bj830799"},
      {target(1, "00700", Market::HK), "hk00700"},
      {target(1, "SH600519", Market::Other), "sh600519"},  // a prefixed code of any market
      {target(1, "Hk00700", Market::US), "hk00700"},
      {target(1, "Ab1", Market::SH), "shAb1"},  // the market prefix keeps the code as stored
      {target(1, "399001", Market::SZ, "  sz399001 "), "sz399001"},
      {target(1, "399001", Market::SZ, "SZ399001"), "SZ399001"},  // api_code is trimmed, not lower-cased
      {target(1, "600000", Market::SH, "   "), "sh600000"},      // a blank api_code falls back
      {target(1, "AAPL", Market::US), std::nullopt},
      {target(1, "X1", Market::Other), std::nullopt},
      {target(1, "AAPL", Market::US, "gb_aapl"), "gb_aapl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.code + "/" + c.target.api_code.value_or("-"));
    EXPECT_EQ(quote_service_code(c.target), c.want);
  }
}

TEST(QuoteListReply, TakesPreviousCloseAndCurrentPriceOfEachUsableLine) {
  // The terminator is the pair of quote and semicolon, removed from the end as often as it
  // repeats. A lone quote, or a pair in the middle of the text, stays.
  EXPECT_EQ(rfind_quote_end("a,b\";"), "a,b");
  EXPECT_EQ(rfind_quote_end("a,b\";\";"), "a,b");
  EXPECT_EQ(rfind_quote_end("\";\";"), "");
  EXPECT_EQ(rfind_quote_end("a,b\""), "a,b\"");
  EXPECT_EQ(rfind_quote_end("a\";b"), "a\";b");

  const std::string text =
      "var hq_str_sh600000=\"浦发银行,10.250,10.200,10.300,10.350,10.150\";\r\n"
      "var hq_str_sz000001=\"\";\n"                     // unknown to the service
      "var hq_str_sz000002=\"万科A,8.0,8.1\";\n"         // 3 fields
      "var hq_str_sh600001=\"x,1,abc,10.5\";\n"          // a price that is no number counts as 0
      "var quote_sh600002=\"x,1,2,3\";\n"                // no hq_str_ before the separator
      "var hq_str_sh600003 \"x,1,2,3\";\n"               // no separator
      "var hq_str_sh600004=\"x,1,2, 3\";\n"              // no trimming inside fields
      "var hq_str_hq_str_sh600005=\"x,1,2,3\";\n"        // code up to a second marker: empty
      "var hq_str_sh600006=\"x,1,2,3\"\n"                // no terminator: the value taken whole
      "var hq_str_sh600000=\"浦发银行,10.250,10.100,10.400\";\";";  // a repeat replaces the prices
  const auto lines = parse_quote_list_reply(text);
  struct Want {
    const char* code;
    const char* current;
    const char* prev;
  };
  // Field 2 is the previous close and field 3 the current price, counted from 0. For sh600004 the
  // last field is " 3" and for sh600006 it is 3 with the quote still attached; neither parses, so
  // both currents are 0 while the previous close stays 2. The repeated sh600000 keeps its first
  // position but shows the prices of its last line, 10.400 and 10.100.
  const Want want[] = {
      {"sh600000", "10.400", "10.100"}, {"sh600001", "10.5", "0"}, {"sh600004", "0", "2"},
      {"", "3", "2"},                  {"sh600006", "0", "2"},
  };
  // A fatal check, because the loop indexes want by the position in lines and would run past its
  // end if the parser returned more.
  ASSERT_EQ(lines.size(), std::size(want));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(want[i].code);
    EXPECT_EQ(lines[i].code, want[i].code);
    EXPECT_EQ(lines[i].current_price.to_string(), want[i].current);
    EXPECT_EQ(lines[i].prev_close.to_string(), want[i].prev);
  }
}

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

using testing::LoopbackServer;

// The text must be a valid decimal: the parse result is dereferenced without a check.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// The list service as it answers: one GBK line per requested code, an empty value for a
// code it does not know.
class QuoteListService {
 public:
  // The handler is registered before the server starts, so even the first request finds it.
  QuoteListService() {
    server_.http().Get(R"(/list=(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      // The request is recorded before it is counted, so n is 1 for the first one. A stored number
      // of 0 therefore matches no request, which is how holding and failing are off by default. A
      // held or failed request still appears in seen().
      const std::size_t n = server_.seen().size();
      if (n == hold_request_) server_.hold();
      if (n == fail_request_) {
        res.status = fail_status_;
        res.set_content(fail_body_, "text/html");
        return;
      }
      // The capture group is everything after "/list=", so the reply has its lines in the order of
      // the request, and a code requested twice gets two lines.
      std::string body = testing::quote_list_reply(req.matches[1].str(), values_);
      // The extra line goes at the end of each list reply, whatever codes were asked for; a failed
      // request leaves the handler before this point.
      body += extra_;
      res.set_content(body, "text/javascript; charset=GBK");
    });
    server_.start();
  }

  // The value is what stands between the quotes, passed on byte for byte, so a Chinese name must
  // already be in GBK. The handler reads these members without a lock, so set them before the
  // client starts to fetch.
  void quote(const std::string& code, std::string gbk_value) { values_[code] = std::move(gbk_value); }
  void also_send(std::string line) { extra_ = std::move(line); }
  void hold_on_request(std::size_t n) { hold_request_ = n; }
  // Request n, counted from 1, gets this status and body in place of the list. With status 200 it
  // also serves for a page that looks successful but holds no quotes.
  void fail_request(std::size_t n, int status = 500,
                    std::string body = "<html><head><title>500 Internal Server Error</title></head></html>") {
    fail_request_ = n;
    fail_status_ = status;
    fail_body_ = std::move(body);
  }

  // The pause between requests is cut to 1 ms so that tests with several batches stay quick. The
  // time-out is a parameter because the test that waits for it to expire needs a shorter one.
  QuoteListSettings settings(std::chrono::milliseconds timeout = 5s) const {
    QuoteListSettings s;
    s.base_url = server_.base_url();
    s.referer = "https://portal.test";
    s.timeout = timeout;
    s.connect_timeout = 2s;
    s.pause_between_requests = 1ms;
    return s;
  }
  // These are the request targets as they arrived, with percent-escapes still in place, which lets
  // a test check the escaping itself.
  std::vector<std::string> targets_seen() const {
    std::vector<std::string> out;
    for (const auto& s : server_.seen()) out.push_back(s.target);
    return out;
  }
  LoopbackServer& server() { return server_; }

 private:
  std::map<std::string, std::string> values_;
  std::string extra_;
  std::size_t hold_request_ = 0;
  std::size_t fail_request_ = 0;
  int fail_status_ = 500;
  std::string fail_body_;
  // Last, so it stops (and its handlers end) before the members they read go away.
  LoopbackServer server_;
};

// 浦发银行 and 平安银行 in GBK.
const std::string kPufaGbk = "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0";
const std::string kPinganGbk = "\xC6\xBD\xB0\xB2\xD2\xF8\xD0\xD0";

// Covers one batch from end to end: a target may drop out before the request (no service code), in
// the reply (empty value), or not at all, and a line nobody asked for must not turn into a quote.
TEST(RealtimeQuotes, FetchesTheRequestedSecuritiesFromGbkReplies) {
  QuoteListService service;
  service.quote("sh600000", kPufaGbk + ",10.250,10.200,10.300,10.350,10.150,10.290,10.300,1234567");
  service.quote("sz000001", kPinganGbk + ",9.10,abc,9.15,9.20");
  service.also_send("var hq_str_sh601398=\"x,5.0,5.1,5.2\";\n");  // never asked for: dropped

  const QuoteTarget targets[] = {
      target(11, "600000", Market::SH),
      target(12, "AAPL", Market::US),  // no service code: not asked, no quote
      target(13, "000001", Market::SZ),
      target(14, "00700", Market::HK),  // unknown to the service: empty value
  };
  RealtimeQuoteClient client(service.settings());
  auto quotes = client.fetch(targets);
  ASSERT_TRUE(quotes.has_value()) << quotes.error().text();
  // In the line for 000001 the previous close is "abc". It becomes 0 and the quote is still
  // delivered, because only that one field is unusable.
  const std::vector<RealtimeQuote> want = {
      {11, "600000", dec("10.300"), dec("10.200")},
      {13, "000001", dec("9.15"), dec("0")},
  };
  EXPECT_EQ(*quotes, want);
  EXPECT_EQ((*quotes)[0].current_price.to_string(), "10.300");  // unrounded, as sent

  const auto seen = service.server().seen();
  ASSERT_EQ(seen.size(), 1u);
  // AAPL leaves no empty entry between the commas, and 00700 is asked for although no quote comes
  // back for it.
  EXPECT_EQ(seen[0].target, "/list=sh600000,sz000001,hk00700");
  EXPECT_EQ(seen[0].headers.find("Referer")->second, "https://portal.test");
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "Mozilla/5.0");
}

// An empty list and a list in which every target lacks a service code must both succeed with no
// quotes. One service takes both calls, so the check at the end proves that neither sent a
// request.
TEST(RealtimeQuotes, SendsNothingWhenNoTargetHasAServiceCode) {
  QuoteListService service;
  RealtimeQuoteClient client(service.settings());
  const std::vector<QuoteTarget> none;
  const std::vector<QuoteTarget> left_out = {target(1, "AAPL", Market::US), target(2, "X", Market::Other)};
  for (const auto* targets : {&none, &left_out}) {
    auto quotes = client.fetch(*targets);
    ASSERT_TRUE(quotes.has_value());
    EXPECT_TRUE(quotes->empty());
  }
  EXPECT_TRUE(service.server().seen().empty());
}

TEST(RealtimeQuotes, AsksForAtMost120CodesPerRequestInTargetOrder) {
  QuoteListService service;
  std::vector<QuoteTarget> targets;
  // 121 is the smallest count that needs a second request: the first takes 120 codes, which means
  // 119 commas, and the second carries sh600120 alone.
  for (int i = 0; i < 121; ++i) {
    const std::string code = std::to_string(600000 + i);
    targets.push_back(target(i + 1, code, Market::SH));
    // The index serves as the current price, so the first target is quoted at 0. The expected size
    // of 121 shows that a zero price does not drop a quote.
    service.quote("sh" + code, "n,1,2," + std::to_string(i));
  }
  RealtimeQuoteClient client(service.settings());
  auto quotes = client.fetch(targets);
  ASSERT_TRUE(quotes.has_value()) << quotes.error().text();
  ASSERT_EQ(quotes->size(), 121u);
  // Order has to hold across the batch boundary too: id 121 comes from the second reply and must
  // follow id 120.
  for (int i = 0; i < 121; ++i) EXPECT_EQ((*quotes)[i].security_id, i + 1);

  const auto paths = service.targets_seen();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_TRUE(paths[0].starts_with("/list=sh600000,sh600001,"));
  EXPECT_TRUE(paths[0].ends_with(",sh600119"));
  EXPECT_EQ(std::count(paths[0].begin(), paths[0].end(), ','), 119);
  EXPECT_EQ(paths[1], "/list=sh600120");
}

// Both targets derive sh600000. The code is not deduplicated in the URL, so the reply has two
// equal lines, yet only one quote comes out, with the id and the stored code of target 2.
TEST(RealtimeQuotes, TwoTargetsWithOneServiceCodeYieldOneQuoteForTheLater) {
  QuoteListService service;
  service.quote("sh600000", "x,10,9.9,10.1");
  const QuoteTarget targets[] = {target(1, "600000", Market::SH), target(2, "SH600000", Market::Other)};
  RealtimeQuoteClient client(service.settings());
  auto quotes = client.fetch(targets);
  ASSERT_TRUE(quotes.has_value()) << quotes.error().text();
  EXPECT_EQ(*quotes, (std::vector<RealtimeQuote>{{2, "SH600000", dec("10.1"), dec("9.9")}}));
  EXPECT_EQ(service.targets_seen(), std::vector<std::string>{"/list=sh600000,sh600000"});
}

// Unescaped, the # would cut the URL off as a fragment and the ? would start a query string, so
// codes in the same batch could be lost. Each code is escaped by itself while the separating
// commas stay literal. The service has no value for the odd code, so it yields no quote and the
// good one is unaffected.
TEST(RealtimeQuotes, AnOddStoredCodeIsEscapedAndCannotSpoilTheRequest) {
  QuoteListService service;
  service.quote("sh600000", "x,10,9.9,10.1");
  const QuoteTarget targets[] = {target(1, "600000", Market::SH), target(2, "x", Market::SH, "sh60 00#1?a=b")};
  RealtimeQuoteClient client(service.settings());
  auto quotes = client.fetch(targets);
  ASSERT_TRUE(quotes.has_value()) << quotes.error().text();
  EXPECT_EQ(*quotes, (std::vector<RealtimeQuote>{{1, "600000", dec("10.1"), dec("9.9")}}));
  EXPECT_EQ(service.targets_seen(), std::vector<std::string>{"/list=sh600000,sh60%2000%231%3Fa%3Db"});
}

// `count` targets 600000, 600001, ... each quoted by the service.
std::vector<QuoteTarget> quoted_targets(QuoteListService& service, int count) {
  // Ids run from 1 and codes from 600000, so `count` must stay within what the six digits allow.
  // All the values are registered here, before any request is made.
  std::vector<QuoteTarget> targets;
  for (int i = 0; i < count; ++i) {
    const std::string code = std::to_string(600000 + i);
    targets.push_back(target(i + 1, code, Market::SH));
    service.quote("sh" + code, "n,1,2,3");
  }
  return targets;
}

// An answer that is no quote list is a failing service: the call fails as a time-out
// does, and the later requests are not sent.
TEST(RealtimeQuotes, AnErrorPageOrABodyWithoutQuoteLinesFailsTheCall) {
  struct Case {
    int status;
    std::string body;
    std::string detail;
  };
  // The first two rows fail on the status, and the redirect is reported instead of followed. The
  // other three have status 200 and fail on the body, an empty one included.
  const Case cases[] = {
      {500, "<html><head><title>500 Internal Server Error</title></head></html>", "行情接口返回 HTTP 500"},
      {302, "", "行情接口返回 HTTP 302"},
      {200, "<html><body>Service Unavailable</body></html>", "行情接口返回的不是行情列表"},
      {200, "", "行情接口返回的不是行情列表"},
      {200, "{\"error\":\"forbidden\"}", "行情接口返回的不是行情列表"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    QuoteListService service;
    // 241 targets are two full batches of 120 and one more, so three requests are due. Failing the
    // second leaves a good reply before it and an unsent request after it.
    const auto targets = quoted_targets(service, 241);
    service.fail_request(2, c.status, c.body);
    RealtimeQuoteClient client(service.settings());
    auto quotes = client.fetch(targets);
    // The 120 quotes of the first reply are not returned: the call gives either everything or an
    // error.
    ASSERT_FALSE(quotes.has_value());
    EXPECT_EQ(quotes.error().kind(), AppError::Kind::InvalidArgument);
    EXPECT_EQ(quotes.error().detail(), c.detail);
    EXPECT_EQ(service.server().seen().size(), 2u);
  }
  // A list that only names codes the service does not know is an answer: no quotes.
  QuoteListService service;
  // The service answers this code with an empty value, so the body still has a quote line. That
  // line is what sets this case apart from the 200 rows above.
  const QuoteTarget unknown[] = {target(1, "699999", Market::SH)};
  auto none = RealtimeQuoteClient(service.settings()).fetch(unknown);
  ASSERT_TRUE(none.has_value()) << none.error().text();
  EXPECT_TRUE(none->empty());
}

// The first batch is answered and the second is held past the time-out. The caller gets the error
// alone, without the prices already received.
TEST(RealtimeQuotes, ATimeOutFailsTheWholeCallAndStopsFurtherRequests) {
  QuoteListService service;
  const auto targets = quoted_targets(service, 241);
  service.hold_on_request(2);
  // Long enough for the first request on a loaded machine; the held second one outlasts it.
  RealtimeQuoteClient client(service.settings(2s));
  auto quotes = client.fetch(targets);
  ASSERT_FALSE(quotes.has_value());
  EXPECT_EQ(quotes.error().kind(), AppError::Kind::InvalidArgument);
  EXPECT_FALSE(quotes.error().detail().empty());  // the HTTP client's own words
  EXPECT_EQ(service.server().seen().size(), 2u);  // the third request is never sent
}

// Only base_url is set, so the other settings keep their defaults. A failed connection has the
// same error kind as a time-out or an HTTP error, so a caller can tell them apart only by the
// detail text.
TEST(RealtimeQuotes, AnUnreachableServiceIsAnInvalidArgument) {
  const int closed_port = testing::closed_loopback_port();
  QuoteListSettings settings;
  settings.base_url = "http://127.0.0.1:" + std::to_string(closed_port);
  const QuoteTarget targets[] = {target(1, "600000", Market::SH)};
  auto quotes = RealtimeQuoteClient(settings).fetch(targets);
  ASSERT_FALSE(quotes.has_value());
  EXPECT_EQ(quotes.error().kind(), AppError::Kind::InvalidArgument);
}

#endif  // VORLANE_HAVE_LOOPBACK_HTTPLIB

TEST(HeldQuoteTargets, EverySecurityWithAPositionOnce) {
  // Declared before the pool, so the pool is destroyed first and the directory object outlives the
  // open database.
  testing::TempDir dir;
  auto pool = DbPool::open(dir / "securities.db");
  ASSERT_TRUE(pool.has_value());
  ASSERT_TRUE(execute_script(*pool, kSecuritiesSchema).has_value());
  ASSERT_TRUE(execute_script(*pool,
                             "INSERT INTO platforms (id, name) VALUES (1, 'A'), (2, 'B');"
                             "INSERT INTO securities (id, code, api_code, name, market, sec_type) VALUES"
                             " (1, '600000', NULL, 'x', 'SH', 'STOCK'),"
                             " (2, '399001', 'sz399001', 'y', 'SZ', 'FUND'),"
                             " (3, '000002', NULL, 'z', 'SZ', 'STOCK');"
                             "INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES"
                             " (1, 1, 100, '10'), (2, 1, 200, '11'), (1, 2, 0, '0')")
                  .has_value());
  auto held = load_held_quote_targets(*pool);
  ASSERT_TRUE(held.has_value()) << held.error().debug_text();
  // Sorting by id keeps the comparison independent of the order in which the query returns its
  // rows.
  std::sort(held->begin(), held->end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  // Held on two platforms: once. A zero quantity still counts. Not held: absent.
  EXPECT_EQ(*held, (std::vector<QuoteTarget>{target(1, "600000", Market::SH),
                                             target(2, "399001", Market::SZ, "sz399001")}));

  // The schema accepts the unknown market 'MARS', so it is the loader that rejects it. One such
  // row fails the whole load with a Db error; it is not skipped in favour of the two good
  // securities.
  ASSERT_TRUE(execute_script(*pool,
                             "INSERT INTO securities (id, code, name, market, sec_type) VALUES (4, 'Q', 'q', 'MARS', 'STOCK');"
                             "INSERT INTO positions (platform_id, security_id, quantity, average_cost) VALUES (1, 4, 1, '1')")
                  .has_value());
  auto broken = load_held_quote_targets(*pool);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), AppError::Kind::Db);
}

}  // namespace
}  // namespace vorlane
