/*
 * Tests the store that holds a reply until the page fetches it. park() keeps the text for one
 * window and returns a random address; take() hands it out once, to that window and within the
 * time limit. A reply also goes when its window is dropped or when a later park() finds it
 * expired. Time is passed in as an argument, so the tests move it without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "app_context/parked_replies.hpp"
#include "core/json_text.hpp"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

TEST(ParkedReplies, AReplyIsReadOnceByItsOwnWindowAtAnUnguessableAddress) {
  ParkedReplies parked;
  const auto t = ParkedReplies::Clock::now();
  std::set<std::string> addresses;
  for (int i = 0; i < 100; ++i) addresses.insert(parked.park("main", "[" + std::to_string(i) + "]", t));
  // A set drops repeats, so 100 entries mean that no address was drawn twice.
  EXPECT_EQ(addresses.size(), 100u);
  for (const auto& a : addresses) {
    ASSERT_TRUE(is_parked_reply_uri(a));
    const std::string id = a.substr(kParkedReplyPrefix.size());
    EXPECT_EQ(id.size(), 32u) << a;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  }

  const std::string address = parked.park("main", "[1,2,3]", t);
  // Another window, or an address that differs in a digit, gets nothing and takes nothing.
  EXPECT_FALSE(parked.take("mini", address, t));
  std::string altered = address;
  // Picks a digit that surely differs from the last one, so the address stays well formed but is
  // wrong.
  altered.back() = altered.back() == '0' ? '1' : '0';
  EXPECT_FALSE(parked.take("main", altered, t));
  EXPECT_FALSE(parked.take("main", std::string(kParkedReplyPrefix), t));
  const auto body = parked.take("main", address, t + 1s);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "[1,2,3]");
  EXPECT_FALSE(parked.take("main", address, t + 1s));  // read once
}

TEST(ParkedReplies, UnreadRepliesGoWithTheirPageOrAfterTheirTime) {
  ParkedReplies parked(60s);
  const auto t = ParkedReplies::Clock::now();
  const std::string main_reply = parked.park("main", "\"m\"", t);
  const std::string mini_reply = parked.park("mini", "\"n\"", t);
  parked.drop_window("main");  // the main window's page loaded anew
  EXPECT_FALSE(parked.take("main", main_reply, t));
  EXPECT_EQ(parked.size(), 1u);

  // Too late to read; and a later park sweeps what nobody read in time.
  const std::string late = parked.park("main", "\"l\"", t);
  // The limit itself is already too late: with 60 seconds allowed, a read at exactly 60 gets
  // nothing.
  EXPECT_FALSE(parked.take("main", late, t + 60s));
  parked.park("main", "\"x\"", t + 61s);
  // Ten seconds is well within the limit, so this can fail only because the park at 61 seconds
  // removed the entry. The one reply left is the one parked then.
  EXPECT_FALSE(parked.take("mini", mini_reply, t + 10s));
  EXPECT_EQ(parked.size(), 1u);
}

TEST(ParkedReplies, TheMessageReplyNamesTheAddressAsJson) {
  const auto envelope = parse_json(bridge_fetch_envelope("vorlane://app/.reply/0123456789abcdef0123456789abcdef"));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(*envelope, (Json{{"ok", true}, {"fetch", "vorlane://app/.reply/0123456789abcdef0123456789abcdef"}}));
  EXPECT_FALSE(is_parked_reply_uri("vorlane://app/index.html"));
  EXPECT_FALSE(is_parked_reply_uri("asset://localhost/.reply/00"));
}

}  // namespace
}  // namespace vorlane
