/*
 * Pins down how trade_reference_price chooses a price: during a session a positive cached price,
 * then a freshly fetched quote, and otherwise the first usable stored price. Choice and rounding
 * are tested directly on first_positive_price. The database cases run against ScriptedLivePrices,
 * which supplies session, cache and quotes and records what was asked of it. Most in-session cases
 * store 9.5 and quote 10.52, so the result itself shows which side answered. The last test swaps
 * the script for app_live_prices, bringing in the application's clock, cache and events while the
 * quote fetch stays faked.
 */
#include "services/ledger/reference_price.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cmd/app_ledger.hpp"
#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

// For literals known to parse: the result is dereferenced without a check.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Candidates are compared with zero before they are rounded, and a tie at the fifth place goes to
// the even fourth digit: 10.12345 gives 10.1234, 10.12355 gives 10.1236.
TEST(FirstPositivePrice, TakesTheFirstCandidateAboveZeroToFourPlaces) {
  struct Case {
    const char* first;
    std::optional<const char*> second;
    const char* third;
    std::optional<const char*> want;
  };
  const Case cases[] = {
      {"0", std::nullopt, "3", "3"},
      {"-1", "0", "0", std::nullopt},
      {"0.00", "0.000", "-2", std::nullopt},
      {"5", "7", "9", "5"},
      {"0", "8.5", "9", "8.5"},  // rounding adds no places
      {"10.12345", std::nullopt, "0", "10.1234"},
      {"10.12355", std::nullopt, "0", "10.1236"},
      {"0.00001", std::nullopt, "0", "0.0000"},  // the first positive, although it rounds to zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::optional<Decimal> second;
    // A missing second candidate stays missing instead of becoming 0, so skipping an absent value
    // and skipping a zero are tested apart.
    if (c.second) second = dec(*c.second);
    auto got = first_positive_price(dec(c.first), second, dec(c.third));
    // Asserted rather than expected, because the block below dereferences c.want whenever got
    // holds a value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      // Compared as text, so added places would fail: 8.5 must not come back as 8.5000.
      EXPECT_EQ(got->to_string(), *c.want);
    }
  }
}

// The live side as a test sets it up: a session state, cache entries, one scripted
// quote reply, and a record of what was asked and stored.
class ScriptedLivePrices final : public LivePrices {
 public:
  // The count rises before it is tested, so the first call answers session and later calls answer
  // session_after_first when that is set.
  SessionState session_state() const override {
    ++session_reads;
    if (session_after_first && session_reads > 1) return *session_after_first;
    return session;
  }
  // A cached zero is returned as a value, not as a miss; the tests depend on that difference.
  std::optional<Decimal> cached_price(std::int64_t security_id) const override {
    auto it = cache.find(security_id);
    if (it == cache.end()) return std::nullopt;
    return it->second;
  }
  // Keeps the targets of the latest request and gives the same reply whatever they are. The tests
  // read an empty fetched as no fetch since the script was last reset.
  Result<std::vector<RealtimeQuote>> fetch_quotes(std::span<const QuoteTarget> targets) const override {
    fetched.assign(targets.begin(), targets.end());
    return reply;
  }
  // The quotes are cached and recorded before announce_error is reported, so a failed announcement
  // leaves the cache filled.
  Status store_and_announce(std::span<const RealtimeQuote> quotes) override {
    for (const auto& q : quotes) cache[q.security_id] = q.current_price;
    announced.insert(announced.end(), quotes.begin(), quotes.end());
    if (announce_error) return fail(AppError::invalid_argument(*announce_error));
    return {};
  }

  // By default the session is open, the cache empty and the fetch succeeds with no quotes, so an
  // untouched script leads to the stored price.
  SessionState session = SessionState::InSession;
  std::optional<SessionState> session_after_first;
  std::map<std::int64_t, Decimal> cache;
  Result<std::vector<RealtimeQuote>> reply = std::vector<RealtimeQuote>{};
  std::optional<std::string> announce_error;
  // Mutable because the LivePrices calls that update these records are const.
  mutable int session_reads = 0;
  mutable std::vector<QuoteTarget> fetched;
  std::vector<RealtimeQuote> announced;
};

class ReferencePriceTest : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    LedgerAppTest::SetUp();
    id = security("600000");
  }
  // Overwrites the current price but adds the close as a new row, so a test that calls this
  // repeatedly clears quotes first. A failed ASSERT leaves this helper alone; the calling test
  // runs on.
  void stored(const char* current_price, std::optional<const char*> close = std::nullopt) {
    ASSERT_TRUE(testing::exec(db(), fmt::format("UPDATE securities SET current_price = '{}' WHERE id = {}",
                                                current_price, id)));
    if (close) {
      ASSERT_TRUE(testing::exec(
          db(), fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '2024-06-07', '{}')", id,
                            *close)));
    }
  }
  // Log lines are appended to log, which lets a test tell a silent fallback from a reported one;
  // loops have to clear it between cases.
  Result<Decimal> price() {
    return trade_reference_price(db(), live, id, [this](std::string_view line) { log.emplace_back(line); });
  }
  RealtimeQuote quote(const char* current) { return RealtimeQuote{id, "600000", dec(current), dec("10.00")}; }

  std::int64_t id = 0;
  ScriptedLivePrices live;
  std::vector<std::string> log;
};

TEST_F(ReferencePriceTest, OutsideTheSessionsTheStoredPriceIsUsedWithoutAnyLiveLookup) {
  struct Case {
    SessionState state;
    const char* current;
    std::optional<const char*> close;
    std::optional<const char*> want;
  };
  const Case cases[] = {
      {SessionState::Closed, "10.12345", std::nullopt, "10.1234"},
      {SessionState::Closed, "10.12355", "9", "10.1236"},
      {SessionState::OutsideSessions, "0", "8.5", "8.5"},
      {SessionState::Closed, "-3", "8.5", "8.5"},
      {SessionState::Closed, "0", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    // Without this the close of 8.5 from the fourth case would still answer the last one, which
    // expects no price.
    ASSERT_TRUE(testing::exec(db(), "DELETE FROM quotes"));
    stored(c.current, c.close);
    // A new script also drops the cache and the recorded requests of the previous case.
    live = ScriptedLivePrices{};
    live.session = c.state;
    live.cache[id] = dec("99");  // never consulted outside the sessions
    auto got = price();
    if (c.want) {
      ASSERT_TRUE(got) << got.error().debug_text();
      EXPECT_EQ(got->to_string(), *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), AppError::not_found(fmt::format("证券 {} 暂无可用参考价", id)));
    }
    EXPECT_TRUE(live.fetched.empty());
  }
}

// The stored price is rounded to four places, the cached one is not: 10.123456 returns with all
// six.
TEST_F(ReferencePriceTest, InSessionACachedPositivePriceWinsUnroundedWithoutAFetch) {
  stored("9.5");
  live.cache[id] = dec("10.123456");
  auto got = price();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->to_string(), "10.123456");
  EXPECT_TRUE(live.fetched.empty());

  // A cached 0 (a suspended security) is read again, is no live price, and is not fetched.
  live.cache[id] = dec("0");
  got = price();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->to_string(), "9.5");
  EXPECT_TRUE(live.fetched.empty());
  EXPECT_TRUE(live.announced.empty());
}

TEST_F(ReferencePriceTest, InSessionAnUncachedSecurityIsFetchedStoredAndAnnounced) {
  stored("9.5");
  live.reply = std::vector<RealtimeQuote>{quote("10.52")};
  auto got = price();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->to_string(), "10.52");
  ASSERT_EQ(live.fetched.size(), 1u);
  EXPECT_EQ(live.fetched[0], (QuoteTarget{id, "600000", "sh600000", Market::SH}));
  ASSERT_EQ(live.announced.size(), 1u);
  EXPECT_EQ(live.cache.at(id).to_string(), "10.52");
  EXPECT_TRUE(log.empty());
}

// All four cases end at the stored 9.5, but they differ in the log: an error from the fetch or the
// announcement writes one line, while a reply without a positive quote writes none.
TEST_F(ReferencePriceTest, AFailedOrEmptyLiveLookupFallsBackToTheStoredPrice) {
  stored("9.5");
  struct Case {
    const char* what;
    Result<std::vector<RealtimeQuote>> reply;
    std::optional<std::string> announce_error;
    std::optional<std::string> line;
  };
  // The announcement case has to stay last, since the check after the loop reads the cache it
  // leaves behind.
  const Case cases[] = {
      {"service fails", fail(AppError::invalid_argument("timed out")), std::nullopt,
       "获取交易参考价失败，回退数据库价格: 参数错误: timed out"},
      {"no quote for the code", std::vector<RealtimeQuote>{}, std::nullopt, std::nullopt},
      {"quote priced 0", std::vector<RealtimeQuote>{quote("0")}, std::nullopt, std::nullopt},
      {"announcement fails", std::vector<RealtimeQuote>{quote("10.52")}, "window gone",
       "获取交易参考价失败，回退数据库价格: 参数错误: window gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    live = ScriptedLivePrices{};
    live.reply = c.reply;
    live.announce_error = c.announce_error;
    log.clear();
    auto got = price();
    ASSERT_TRUE(got) << got.error().debug_text();
    EXPECT_EQ(got->to_string(), "9.5");
    EXPECT_EQ(log, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
  }
  // A failed announcement still leaves the fresh price in the cache.
  EXPECT_EQ(live.cache.at(id).to_string(), "10.52");
}

// The first answer lets the cache be tried, the second stops the fetch, so the waiting quote of
// 10.52 is never requested.
TEST_F(ReferencePriceTest, TheSessionIsAskedAgainBeforeFetching) {
  stored("9.5");
  live.session_after_first = SessionState::OutsideSessions;
  live.reply = std::vector<RealtimeQuote>{quote("10.52")};
  auto got = price();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->to_string(), "9.5");
  EXPECT_TRUE(live.fetched.empty());
}

// Two failures that must not pass for a missing price: no such security gives not found for the
// security itself, and a stored price that is not a decimal gives a database error.
TEST_F(ReferencePriceTest, AnUnknownSecurityIsNotFoundEvenInSession) {
  auto got = trade_reference_price(db(), live, 999);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError::not_found("证券 999"));

  ASSERT_TRUE(testing::exec(db(), fmt::format("UPDATE securities SET current_price = 'n/a' WHERE id = {}", id)));
  auto broken = price();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), AppError::Kind::Db);
}

TEST_F(ReferencePriceTest, TheStatesLivePricesUseItsCacheAndAnnounceToEveryWindow) {
  // Monday 2024-06-10 10:00 at UTC+8: in the morning session.
  clock.set(std::chrono::sys_days(std::chrono::year{2024} / 6 / 10) + std::chrono::hours(2));
  stored("9.5");
  int fetches = 0;
  // The fetch is the injected part. It counts its calls and answers for the first target, so it
  // must be handed at least one.
  auto app_live = app_live_prices(app, *state, [&](std::span<const QuoteTarget> targets) {
    ++fetches;
    return Result<std::vector<RealtimeQuote>>(std::vector<RealtimeQuote>{
        RealtimeQuote{targets[0].id, targets[0].code, dec("10.52"), dec("10.40")}});
  });
  EXPECT_EQ(app_live->session_state(), SessionState::InSession);
  auto got = trade_reference_price(db(), *app_live, id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->to_string(), "10.52");
  EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::string>>{
                                 {"price_update", fmt::format(R"({{"items":[{{"securityId":{},"code":"600000",)"
                                                              R"("currentPrice":"10.52","prevClose":"10.40"}}]}})",
                                                              id)}}));
  // The next call finds the state's cache filled and asks nothing.
  auto again = trade_reference_price(db(), *app_live, id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->to_string(), "10.52");
  EXPECT_EQ(fetches, 1);

  // The same object is asked again after the clock moves, so the session has to follow the clock
  // and not the moment of construction.
  clock.set(testing::closed_market_instant());
  EXPECT_EQ(app_live->session_state(), SessionState::Closed);
}

}  // namespace
}  // namespace vorlane
