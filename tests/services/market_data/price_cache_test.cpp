#include "services/market_data/price_cache.hpp"

#include <gtest/gtest.h>

#include "support/recording_sink.hpp"

namespace vorlane {
namespace {

Decimal dec(const char* text) { return *Decimal::parse(text); }

TEST(LivePriceCache, StoresWholeEntriesLaterItemsWinning) {
  LivePriceCache cache;
  EXPECT_EQ(cache.get(1), std::nullopt);  // never quoted since start-up

  const RealtimeQuote first[] = {{1, "600000", dec("10.30"), dec("10.20")}, {2, "000001", dec("9"), dec("8.5")}};
  cache.update(first);
  const RealtimeQuote second[] = {{1, "600000", dec("10.40"), dec("10.20")}, {1, "600000x", dec("11"), dec("0")}};
  cache.update(second);
  cache.update({});

  EXPECT_EQ(cache.get(1), (CachedQuote{"600000x", dec("11"), dec("0")}));
  PriceMap snapshot = cache.snapshot();
  EXPECT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot.at(2), (CachedQuote{"000001", dec("9"), dec("8.5")}));
  snapshot.clear();  // a copy: the cache keeps its entries
  EXPECT_EQ(cache.snapshot().size(), 2u);

  cache.clear();
  EXPECT_TRUE(cache.snapshot().empty());
}

// Another user's list gives the same securities other ids: a quote follows the code the
// quote service knows, and waits aside through a list that lacks it.
TEST(LivePriceCache, ARebindMovesEachQuoteToTheSecurityQuotedUnderTheSameCode) {
  const QuoteTarget mine[] = {{1, "600000", std::nullopt, Market::SH},
                              {2, "000001", std::nullopt, Market::SZ},
                              {3, "AAPL", std::nullopt, Market::US}};
  // Here id 1 is another security, and Ping An is known by its api code only.
  const QuoteTarget theirs[] = {{1, "600036", std::nullopt, Market::SH},
                                {5, "600000", std::nullopt, Market::SH},
                                {6, "PA", std::string(" sz000001 "), Market::Other},
                                {7, "AAPL", std::nullopt, Market::US}};
  const QuoteTarget none[] = {{1, "510300", std::nullopt, Market::SH}};
  LivePriceCache cache;
  const RealtimeQuote quotes[] = {{1, "600000", dec("10.80"), dec("10.60")},
                                  {2, "000001", dec("11.50"), dec("11.80")},
                                  {3, "AAPL", dec("200"), dec("199")}};
  cache.update(quotes);

  cache.rebind(mine, none);
  EXPECT_TRUE(cache.snapshot().empty());  // 510300 was never quoted; 600000's quote is not its
  cache.rebind(none, theirs);
  const PriceMap moved = cache.snapshot();
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved.at(5), (CachedQuote{"600000", dec("10.80"), dec("10.60")}));
  EXPECT_EQ(moved.at(6), (CachedQuote{"PA", dec("11.50"), dec("11.80")}));
  EXPECT_FALSE(moved.contains(1));  // 600036 had no quote
  EXPECT_FALSE(moved.contains(7));  // the service quotes no US security

  // A newer quote of a list replaces the one kept aside.
  const RealtimeQuote newer[] = {{5, "600000", dec("10.90"), dec("10.60")}};
  cache.update(newer);
  cache.rebind(theirs, mine);
  EXPECT_EQ(cache.get(1), (CachedQuote{"600000", dec("10.90"), dec("10.60")}));
  EXPECT_EQ(cache.get(2), (CachedQuote{"000001", dec("11.50"), dec("11.80")}));

  cache.clear();  // the quotes aside go too
  cache.rebind(none, mine);
  EXPECT_TRUE(cache.snapshot().empty());
}

TEST(LivePriceCache, StoreAndAnnounceEmitsOneItemPerQuoteInOrder) {
  LivePriceCache cache;
  testing::RecordingEventSink sink;
  const RealtimeQuote quotes[] = {{7, "600000", dec("10.300"), dec("10.20")}, {3, "000001", dec("0"), dec("9")}};
  ASSERT_TRUE(store_and_announce_quotes(cache, sink, quotes).has_value());
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].first, "price_update");
  EXPECT_EQ(sink.events()[0].second,
            R"({"items":[{"securityId":7,"code":"600000","currentPrice":"10.300","prevClose":"10.20"},)"
            R"({"securityId":3,"code":"000001","currentPrice":"0","prevClose":"9"}]})");
  EXPECT_EQ(cache.get(7)->current_price.to_string(), "10.300");

  // Nothing fetched: nothing stored, nothing sent.
  ASSERT_TRUE(store_and_announce_quotes(cache, sink, {}).has_value());
  EXPECT_EQ(sink.events().size(), 1u);
}

TEST(LivePriceCache, AFailedEmissionIsInvalidArgumentAndThePricesStay) {
  LivePriceCache cache;
  testing::RecordingEventSink sink;
  sink.fail_with("window gone");
  const RealtimeQuote quotes[] = {{7, "600000", dec("10.3"), dec("10.2")}};
  auto sent = store_and_announce_quotes(cache, sink, quotes);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), AppError::invalid_argument("window gone"));
  EXPECT_EQ(cache.get(7), (CachedQuote{"600000", dec("10.3"), dec("10.2")}));
}

}  // namespace
}  // namespace vorlane
