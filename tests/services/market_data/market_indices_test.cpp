/*
 * Checks the path from an index quote reply to the list the caller gets: parsing by a fixed table
 * of indices, caching, and the client's judgement of the HTTP answer. A reply with no usable line
 * is a successful empty list, whereas a failed fetch falls back to the last non-empty list and is
 * passed on as an error when there is none. Age is measured on a steady clock the test can move,
 * while updatedAt comes from a separate wall clock.
 */
#include "services/market_data/market_indices.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "services/net/loopback_server.hpp"

namespace vorlane {
namespace {

const std::string kStamp = "2024-06-08 10:00:00";

TEST(MarketIndices, RepliesInTableOrderWithEachFieldRuleAndSkipsShortLines) {
  const std::string text =
      "var hq_str_gb_dji=\"道琼斯,38000.50,0.35,2024-06-07,133.2,37900\";\r\n"
      "var hq_str_s_sh000001=\"上证指数,3051.28,-0.13\";\n"                       // three fields: left out
      "var hq_str_s_sz399001=\"深证成指,9275.74,-23.43,-0.25,1000,2000\";\n"
      "var hq_str_rt_hkHSI=\"HSI,恒生指数,18300,18400,18200,18250,18366.95,,0.43,x\";\n"
      "var hq_str_s_sz399001=\"深证成指,9280.00,-19.17,-0.21,1000,2000\";\n"      // a later line replaces
      "var hq_str_sh600000=\"浦发银行,1,2,3,4\";\n"                               // not one of the nine
      "garbage without a value\n";
  const auto list = parse_market_index_reply(text, kStamp);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (MarketIndexQuote{"399001", "深证成指", *Decimal::parse("9280.00"), *Decimal::parse("-19.17"),
                                       *Decimal::parse("-0.21"), "CN", kStamp}));
  // The change field between 18366.95 and 0.43 is empty and is read as 0 instead of dropping the
  // line.
  EXPECT_EQ(list[1], (MarketIndexQuote{"HSI", "恒生指数", *Decimal::parse("18300"), Decimal(), *Decimal::parse("0.43"),
                                       "HK", kStamp}));
  // This line has the percentage straight after the price and the change only after the date; the
  // s_ lines put the change first.
  EXPECT_EQ(list[2], (MarketIndexQuote{"DJI", "道琼斯", *Decimal::parse("38000.50"), *Decimal::parse("133.2"),
                                       *Decimal::parse("0.35"), "US", kStamp}));
  EXPECT_EQ(to_json_text(list[1]),
            R"({"code":"HSI","name":"恒生指数","current":"18300","change":"0","changePercent":"0.43","market":"HK",)"
            R"("updatedAt":"2024-06-08 10:00:00"})");
}

TEST(MarketIndices, TheCacheServesFreshListsKeepsTheLastGoodOneAndNeverServesAnEmptyOne) {
  auto t = std::chrono::steady_clock::time_point{};
  MarketIndexCache cache([&] { return t; });
  FixedClock clock(std::chrono::sys_days(std::chrono::year{2024} / 6 / 8) + std::chrono::hours(2));
  int requests = 0;
  Result<std::string> answer = "var hq_str_s_sh000001=\"上证指数,3051.28,-0.13,-0.00\";";
  auto fetch = [&]() -> Result<std::string> {
    ++requests;
    return answer;
  };

  auto first = cache.get(fetch, clock);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  // The wall clock moves along, so a list parsed anew would carry a later updatedAt and differ
  // from the first.
  clock.set(clock.now_utc() + std::chrono::seconds(3));
  t += std::chrono::seconds(3);
  EXPECT_EQ(cache.get(fetch, clock), first);  // within 5 s: no request, same updatedAt
  EXPECT_EQ(requests, 1);
  // 3 + 2 = 5 seconds: an age of exactly 5 is no longer fresh.
  t += std::chrono::seconds(2);
  answer = fail(AppError::invalid_argument("Couldn't connect to server"));
  EXPECT_EQ(cache.get(fetch, clock), first);  // 5 s old: asked again, failure falls back
  EXPECT_EQ(requests, 2);
  answer = std::string("nothing useful");
  // A request goes out although t has not moved since the failure, so falling back did not renew
  // the old list's age.
  EXPECT_EQ(cache.get(fetch, clock), std::vector<MarketIndexQuote>{});
  EXPECT_EQ(cache.get(fetch, clock), std::vector<MarketIndexQuote>{});  // empty: never from the cache
  EXPECT_EQ(requests, 4);
  answer = fail(AppError::invalid_argument("timed out"));
  EXPECT_EQ(cache.get(fetch, clock), first);  // the last non-empty list, however old

  MarketIndexCache cold([&] { return t; });
  EXPECT_EQ(cold.get(fetch, clock), Result<std::vector<MarketIndexQuote>>(fail(AppError::invalid_argument("timed out"))));
}

// A service that refuses the request or answers with a page is failing, not a market
// without indices: the call fails (nothing cached to fall back on) rather than
// answering an empty list.
TEST(MarketIndices, AnErrorStatusOrAPageIsAFailureNotAnEmptyList) {
  // Atomic because the server answers on its own thread. status and body are declared before the
  // server and captured by reference, so they outlive its handler.
  std::atomic<int> status = 200;
  std::string body;
  testing::LoopbackServer server;
  server.http().Get("/list=.*", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "text/html");
  });
  server.start();
  ServiceAddresses addresses;
  addresses.quote_list_base = server.base_url();
  const RealtimeQuoteClient client(market_index_quote_settings(addresses));
  FixedClock clock(std::chrono::sys_days(std::chrono::year{2024} / 6 / 8) + std::chrono::hours(2));
  const std::string quotes = "var hq_str_s_sh000001=\"上证指数,3051.28,-0.13,-0.00\";\n";
  struct Case {
    int status;
    std::string body;
    const char* error;
  };
  // 401 and 507 carry a readable quote, so the status has to be judged before the body. The page
  // comes with 200 and would otherwise parse to an empty list.
  const Case cases[] = {
      {401, quotes, "行情接口返回 HTTP 401"},
      {403, "Forbidden", "行情接口返回 HTTP 403"},
      {500, "", "行情接口返回 HTTP 500"},
      {507, quotes, "行情接口返回 HTTP 507"},
      {200, "<html><body>维护中</body></html>", "行情接口返回的不是行情列表"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A new cache for each case: a list kept from earlier would be served in place of the error.
    MarketIndexCache cache;
    status = c.status;
    body = c.body;
    auto list = cache.get([&] { return client.request_list(market_index_symbols()); }, clock);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), AppError::invalid_argument(c.error));
  }
  status = 200;
  body = quotes;
  MarketIndexCache cache;
  auto list = cache.get([&] { return client.request_list(market_index_symbols()); }, clock);
  ASSERT_TRUE(list) << list.error().debug_text();
  EXPECT_EQ(list->size(), 1u);
}

}  // namespace
}  // namespace vorlane
