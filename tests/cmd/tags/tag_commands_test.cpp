/*
 * Sends JSON argument texts to the tag commands and checks both the exact reply and the rows left
 * in the database. A typical test records purchases through the trade path to get transaction ids,
 * links tags to them, then reads the links or tags back by SQL. The tests lean on 18 seeded tags
 * with ids 1 to 18, so a newly created tag gets id 19. They also share the fixture's clock, which
 * starts at 2024-06-08 10:00:00 and shows in created_at, so it has to be moved before the call
 * whose time is checked.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using testing::query_rows;
using testing::query_text;

// Tag command errors arrive as a bare JSON string, so the expected text is dumped the same way to
// get its quotes and escapes.
std::string plain(const std::string& text) { return Json(text).dump(); }

// Offsets count from the fixed base instant and not from the current clock: 60 gives 10:01:00 and
// a later 120 gives 10:02:00, not 10:03:00.
std::chrono::system_clock::time_point closed_market_instant_plus(int seconds) {
  return testing::closed_market_instant() + std::chrono::seconds(seconds);
}

class TagCommandsTest : public testing::LedgerAppTest {
 protected:
  // The reply's order is kept, so comparing the result checks the sorting as well as the content.
  std::vector<std::string> names(const Json& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) out.push_back(t["name"].get<std::string>());
    return out;
  }
  // Takes whole rows, so a before and after comparison notices a changed cell as well as an added
  // or lost tag.
  std::vector<std::string> tag_rows() { return query_rows(db(), "SELECT * FROM tags ORDER BY id"); }
  // Each link reads "transaction|tag|created_at". Sorting by both ids keeps the expected lists
  // independent of insertion order, and the time tells a kept link from a rewritten one.
  std::vector<std::string> links() {
    return query_rows(db(), "SELECT transaction_id, tag_id, created_at FROM transaction_tags ORDER BY 1, 2");
  }
  // The text is spliced in unescaped, so it must be a complete JSON object. A reply that is not an
  // object yields -1 instead of a lookup of its id.
  std::int64_t create(const std::string& input_json) {
    Json reply = ok("create_tag", R"({"input":)" + input_json + "}");
    return reply.is_object() ? reply["id"].get<std::int64_t>() : -1;
  }
  // `n` purchases of one security on one account; their ids.
  std::vector<std::int64_t> buys(int n, const std::string& code = "600000") {
    // Zero means no platform yet. The first call creates one and later calls in the same test
    // trade on it too.
    if (account == 0) account = platform();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) {
      // Each purchase falls on its own day: n = 3 gives 2, 3 and 4 January. Beyond n = 30 the date
      // would run past the 31st.
      Reply r = trade(account, security(code), fmt::format("2024-01-{:02} 10:00:00", 2 + i), "BUY", "10", 100);
      EXPECT_TRUE(r.ok) << r.json;
      ids.push_back(Json::parse(r.json)["id"].get<std::int64_t>());
    }
    return ids;
  }
  // For calls that must succeed, which reply with a JSON null. Tests that expect a refusal use
  // call() directly.
  void set_tags(const std::string& args_json) {
    Reply r = call("batch_set_transaction_tags", args_json);
    EXPECT_EQ(r, (Reply{true, "null"})) << args_json;
  }

  std::int64_t account = 0;
};

// Categories sort as text, giving BUY_LOGIC, PSYCHOLOGY, SELL_LOGIC, STRATEGY. The STRATEGY seeds
// therefore come last although they hold ids 1 to 5.
TEST_F(TagCommandsTest, TheSeededSystemTagsListByCategoryTextThenSeedOrder) {
  Json tags = ok("get_tags", "{}");
  EXPECT_EQ(names(tags), (std::vector<std::string>{"模式内买入", "放量共振", "业绩催化", "左侧建仓", "严格纪律",
                                                   "冲动追高", "恐慌割肉", "死扛不止损", "心浮气躁", "止盈达标",
                                                   "破位止损", "逻辑破坏", "冲动减仓", "突破打板", "趋势低吸",
                                                   "做T套利", "价值定投", "超跌反弹"}));
  // Keys in the record's order.
  EXPECT_TRUE(call("get_tags", R"({"category":"STRATEGY"})").json.starts_with(R"([{"id":1,"name":"突破打板","category":"STRATEGY","color":"#3b82f6","icon":"Zap",)"
                             R"("isSystem":true,"createdAt":"2024-06-08 10:00:00","usageCount":0},{"id":2,)"));
}

TEST_F(TagCommandsTest, TheCategoryFilterIsNormalisedAndAllOrBlankMeansEveryTag) {
  struct Case {
    const char* args;
    std::size_t count;
    const char* only;  // the one category listed, when filtered
  };
  // An unknown category such as MARKET_ENV filters down to an empty list and is no error here,
  // whereas creating a tag in it is refused.
  const Case cases[] = {
      {R"({"category":" strategy "})", 5, "STRATEGY"}, {R"({"category":"Psychology"})", 5, "PSYCHOLOGY"},
      {R"({"category":"ALL"})", 18, nullptr},          {R"({"category":"all"})", 18, nullptr},
      {R"({"category":""})", 18, nullptr},             {R"({"category":null})", 18, nullptr},
      {"{}", 18, nullptr},                             {R"({"category":"MARKET_ENV"})", 0, nullptr},
  };
  for (const auto& c : cases) {
    Json tags = ok("get_tags", c.args);
    EXPECT_EQ(tags.size(), c.count) << c.args;
    // The size check comes first because this loop proves nothing for an empty list.
    for (const auto& t : tags) {
      if (c.only != nullptr) {
        EXPECT_EQ(t["category"], c.only) << c.args;
      }
    }
  }
}

TEST_F(TagCommandsTest, WithinACategorySystemTagsComeFirstThenUsageThenId) {
  const std::int64_t mine = create(R"({"name":"我的策略","category":"strategy"})");
  const auto txns = buys(3);
  // The user tag is the most used, and 价值定投 (id 4) more used than the other seeds.
  set_tags(fmt::format(R"({{"transactionIds":[{},{},{}],"tagIds":[{}],"mode":"append"}})", txns[0], txns[1], txns[2],
                       mine));
  // The mode must be append: the default, replace, would take the user tag off these two purchases
  // and its count of 3 would drop to 1.
  set_tags(fmt::format(R"({{"transactionIds":[{},{}],"tagIds":[4],"mode":"append"}})", txns[0], txns[1]));
  set_tags(fmt::format(R"({{"transactionIds":[{}],"tagIds":[5],"mode":"append"}})", txns[2]));
  Json tags = ok("get_tags", R"({"category":"STRATEGY"})");
  // Id 4 has two uses and id 5 has one, so they lead. Ids 1, 2 and 3 tie at zero and fall back to
  // id order. The user tag has three uses but still follows all the system tags.
  EXPECT_EQ(names(tags), (std::vector<std::string>{"价值定投", "超跌反弹", "突破打板", "趋势低吸", "做T套利", "我的策略"}));
  std::vector<std::int64_t> counts;
  for (const auto& t : tags) counts.push_back(t["usageCount"].get<std::int64_t>());
  EXPECT_EQ(counts, (std::vector<std::int64_t>{2, 1, 0, 0, 0, 3}));
}

TEST_F(TagCommandsTest, CreateTrimsTheNameNormalisesTheCategoryAndRepliesTheStoredRow) {
  // Trimming touches the ends of the name and leaves its inner space alone. No colour is given, so
  // the reply shows the default one.
  Reply made = call("create_tag", R"({"input":{"name":"  追涨 杀跌 ","category":" psychology ","icon":"Flame"}})");
  EXPECT_EQ(made.json, R"({"id":19,"name":"追涨 杀跌","category":"PSYCHOLOGY","color":"#6366f1","icon":"Flame",)"
                         R"("isSystem":false,"createdAt":"2024-06-08 10:00:00","usageCount":0})");
  EXPECT_EQ(query_text(db(), "SELECT name || '|' || category || '|' || is_system || '|' || created_at FROM tags "
                             "WHERE id = 19"),
            "追涨 杀跌|PSYCHOLOGY|0|2024-06-08 10:00:00");

  // Colour: absent or null is the default, the empty text stays empty.
  EXPECT_EQ(ok("create_tag", R"({"input":{"name":"a","category":"CUSTOM","color":null}})")["color"], "#6366f1");
  EXPECT_EQ(ok("create_tag", R"({"input":{"name":"b","category":"CUSTOM","color":""}})")["color"], "");
  // Reads the column itself, to show that the default was not stored behind a reply with an empty
  // colour.
  EXPECT_EQ(query_text(db(), "SELECT color FROM tags WHERE name = 'b'"), "");
  // Names are compared byte for byte.
  EXPECT_TRUE(call("create_tag", R"({"input":{"name":"A","category":"CUSTOM"}})").ok);
}

TEST_F(TagCommandsTest, RefusedCreationsAndEditsLeaveTheCatalogueAlone) {
  // Gives the edits below an existing tag, so that they are refused for their field values and not
  // for a missing id.
  const std::int64_t mine = create(R"({"name":"我的","category":"CUSTOM"})");
  const auto before = tag_rows();
  struct Case {
    const char* command;
    std::string args;
    std::string rejection;
  };
  // The category list is enforced by the table's CHECK constraint, and SQLite quotes its
  // expression in the message. Changing the list in the schema changes this text; 275 is SQLite's
  // extended code for a failed CHECK.
  const std::string check_failed =
      "error returned from database: (code: 275) CHECK constraint failed: category IN ('STRATEGY', 'BUY_LOGIC', "
      "'SELL_LOGIC', 'PSYCHOLOGY', 'CUSTOM')";
  // The first name is made of a space, an ideographic space and a tab, so trimming must cover
  // Unicode blanks to find it empty. The duplicate names carry spaces as well, which shows that
  // the clash is looked up after trimming.
  const Case cases[] = {
      {"create_tag", R"({"input":{"name":" \u3000\t","category":"CUSTOM"}})", "标签名称不能为空"},
      {"create_tag", R"({"input":{"name":"  突破打板  ","category":"STRATEGY"}})", "已存在同名标签「突破打板」"},
      {"create_tag", R"({"input":{"name":"环境","category":"MARKET_ENV"}})", check_failed},
      {"update_tag", fmt::format(R"({{"input":{{"id":{},"name":"  ","category":"CUSTOM","color":"#fff"}}}})", mine),
       "标签名称不能为空"},
      {"update_tag", fmt::format(R"({{"input":{{"id":{},"name":" 冲动追高","category":"CUSTOM","color":"#fff"}}}})", mine),
       "已存在同名标签「冲动追高」"},
      {"update_tag", fmt::format(R"({{"input":{{"id":{},"name":"x","category":"OTHER","color":"#fff"}}}})", mine),
       check_failed},
      {"update_tag", R"({"input":{"id":999,"name":"x","category":"CUSTOM","color":"#fff"}})", "标签不存在"},
      {"delete_tag", R"({"tagId":1})", "系统预置标签不可删除"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), (Reply{false, plain(c.rejection)})) << c.command << " " << c.args;
  }
  // One comparison at the end covers all the refusals, since none of them may change a row.
  EXPECT_EQ(tag_rows(), before);
}

TEST_F(TagCommandsTest, ASystemTagCanBeEditedButStaysASystemTag) {
  // The edit sends no icon, and the check below expects NULL in its place: a left-out icon is
  // cleared, not kept.
  EXPECT_EQ(call("update_tag", R"({"input":{"id":1,"name":" 打板 ","category":"custom","color":"#000"}})"),
            (Reply{true, "null"}));
  // IFNULL is needed because joining a NULL with || makes the whole line NULL.
  EXPECT_EQ(query_text(db(), "SELECT name || '|' || category || '|' || color || '|' || IFNULL(icon, 'NULL') || '|' || "
                             "is_system FROM tags WHERE id = 1"),
            "打板|CUSTOM|#000|NULL|1");
  // The refusal still holds after the name and category have changed, so it does not depend on the
  // seed's original values.
  EXPECT_EQ(call("delete_tag", R"({"tagId":1})"), (Reply{false, plain("系统预置标签不可删除")}));
}

TEST_F(TagCommandsTest, DeletingAUserTagRemovesItsLinksAndSystemTagsKeepTheirs) {
  const std::int64_t mine = create(R"({"name":"我的","category":"CUSTOM"})");
  const auto txns = buys(1);
  set_tags(fmt::format(R"({{"transactionIds":[{}],"tagIds":[1,{}]}})", txns[0], mine));
  // Stops here unless both links exist; otherwise the check that one of them disappears could pass
  // without anything being removed.
  ASSERT_EQ(links().size(), 2u);

  EXPECT_FALSE(call("delete_tag", R"({"tagId":1})").ok);
  EXPECT_EQ(call("delete_tag", fmt::format(R"({{"tagId":{}}})", mine)), (Reply{true, "null"}));
  EXPECT_EQ(links(), std::vector<std::string>{fmt::format("{}|1|2024-06-08 10:00:00", txns[0])});
  EXPECT_EQ(query_text(db(), fmt::format("SELECT COUNT(*) FROM tags WHERE id = {}", mine)), "0");
  // Deleting an id that does not exist succeeds quietly, unlike update_tag, which refuses one.
  EXPECT_EQ(call("delete_tag", R"({"tagId":12345})"), (Reply{true, "null"}));
}

TEST_F(TagCommandsTest, ReplaceRenewsEveryLinkAppendKeepsOldTimesRemoveTakesOff) {
  const auto txns = buys(2);
  const auto a = txns[0], b = txns[1];
  // Tag 2 is given twice but yields one link per transaction. A null mode is accepted and acts as
  // the default.
  set_tags(fmt::format(R"({{"transactionIds":[{},{}],"tagIds":[1,2,2],"mode":null}})", a, b));
  EXPECT_EQ(links(), (std::vector<std::string>{
                         fmt::format("{}|1|2024-06-08 10:00:00", a), fmt::format("{}|2|2024-06-08 10:00:00", a),
                         fmt::format("{}|1|2024-06-08 10:00:00", b), fmt::format("{}|2|2024-06-08 10:00:00", b)}));

  // From here new links get 10:01:00, which tells them apart from those made above.
  clock.set(closed_market_instant_plus(60));
  set_tags(fmt::format(R"({{"transactionIds":[{}],"tagIds":[2,3],"mode":"append"}})", a));
  // Transaction b never had tag 9, and removing it is no error: tag 1 goes and tag 2 stays.
  set_tags(fmt::format(R"({{"transactionIds":[{}],"tagIds":[1,9],"mode":"remove"}})", b));
  EXPECT_EQ(links(), (std::vector<std::string>{
                         fmt::format("{}|1|2024-06-08 10:00:00", a), fmt::format("{}|2|2024-06-08 10:00:00", a),
                         fmt::format("{}|3|2024-06-08 10:01:00", a), fmt::format("{}|2|2024-06-08 10:00:00", b)}));

  clock.set(closed_market_instant_plus(120));
  // A repeated transaction id acts as one; every kept link gets the new time.
  set_tags(fmt::format(R"({{"transactionIds":[{},{}],"tagIds":[3,1],"mode":"replace"}})", a, a));
  // With no mode the call replaces, and replacing with an empty tag list takes all of b's links
  // away.
  set_tags(fmt::format(R"({{"transactionIds":[{}],"tagIds":[]}})", b));
  EXPECT_EQ(links(), (std::vector<std::string>{fmt::format("{}|1|2024-06-08 10:02:00", a),
                                               fmt::format("{}|3|2024-06-08 10:02:00", a)}));
}

TEST_F(TagCommandsTest, AnUnknownModeOrAMissingRowChangesNothing) {
  const auto txns = buys(2);
  set_tags(fmt::format(R"({{"transactionIds":[{},{}],"tagIds":[1]}})", txns[0], txns[1]));
  const auto before = links();
  // Moves the clock so that a link deleted and written again would show 10:01:00 and fail the
  // final comparison, even with the same ids.
  clock.set(closed_market_instant_plus(60));
  // Modes are matched exactly. Case and surrounding spaces count, unlike in categories, and an
  // empty text is not taken as the default.
  for (const char* mode : {"Replace", "REMOVE", "set", "", " append"}) {
    EXPECT_EQ(call("batch_set_transaction_tags",
                   fmt::format(R"({{"transactionIds":[{}],"tagIds":[2],"mode":{}}})", txns[0], Json(mode).dump())),
              (Reply{false, plain(std::string("未知的标签设置模式: ") + mode)}))
        << mode;
  }
  // An empty list answers before the mode is read.
  EXPECT_EQ(call("batch_set_transaction_tags", R"({"transactionIds":[],"tagIds":[2],"mode":"set"})"),
            (Reply{true, "null"}));
  // The second transaction's tag does not exist: the first one's replacement is undone too.
  const std::string fk = plain("error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(call("batch_set_transaction_tags",
                 fmt::format(R"({{"transactionIds":[{},{}],"tagIds":[3,999]}})", txns[0], txns[1])),
            (Reply{false, fk}));
  // Here the tag exists and the second transaction does not. Append must be undone as a whole too,
  // so the valid first transaction may not keep tag 3.
  EXPECT_EQ(call("batch_set_transaction_tags", fmt::format(R"({{"transactionIds":[{},424242],"tagIds":[3],)"
                                                           R"("mode":"append"}})",
                                                           txns[0])),
            (Reply{false, fk}));
  EXPECT_EQ(links(), before);
}

TEST_F(TagCommandsTest, TransactionTagsFollowTheRequestOrderAndRepeats) {
  const auto txns = buys(3);
  const std::int64_t mine = create(R"({"name":"我的","category":"CUSTOM"})");
  // The tags are given out of category order on purpose: the reply below must sort them by
  // category and not by id or by the order of linking.
  set_tags(fmt::format(R"({{"transactionIds":[{}],"tagIds":[1,{},14,6]}})", txns[2], mine));
  set_tags(fmt::format(R"({{"transactionIds":[{}],"tagIds":[10]}})", txns[0]));

  EXPECT_EQ(call("get_transaction_tags", R"({"transactionIds":[]})"), (Reply{true, "[]"}));
  // Four ids are asked for and one of them is repeated, so four entries must come back, including
  // one with no tags for the second purchase.
  Json reply = ok("get_transaction_tags",
                  fmt::format(R"({{"transactionIds":[{},{},{},{}]}})", txns[2], txns[1], txns[2], txns[0]));
  ASSERT_EQ(reply.size(), 4u);
  std::vector<std::string> seen;
  for (const auto& entry : reply) {
    std::string line = std::to_string(entry["transactionId"].get<std::int64_t>()) + ":";
    for (const auto& t : entry["tags"]) {
      // Appended piece by piece: g++ 12 warns falsely on a literal + std::string in Release.
      line += ' ';
      line += t["category"].get<std::string>();
      line += '/';
      line += std::to_string(t["id"].get<std::int64_t>());
      // This reply lists tags per transaction and carries no usage figure, so the key is present
      // but null.
      EXPECT_TRUE(t["usageCount"].is_null());
    }
    seen.push_back(line);
  }
  const std::string third = fmt::format("{}: BUY_LOGIC/6 CUSTOM/{} PSYCHOLOGY/14 STRATEGY/1", txns[2], mine);
  EXPECT_EQ(seen, (std::vector<std::string>{third, std::to_string(txns[1]) + ":", third,
                                            std::to_string(txns[0]) + ": SELL_LOGIC/10"}));
}

// More ids than one statement may bind parameters for (the trades page asks for every
// trade it lists): each still gets its entry, the tagged one its tags.
TEST_F(TagCommandsTest, TransactionTagsAnswerMoreIdsThanAStatementBinds) {
  const auto txns = buys(1);
  set_tags(fmt::format(R"({{"transactionIds":[{}],"tagIds":[6,1]}})", txns[0]));
  // A new limit of -1 makes sqlite3_limit return the current value without changing it, so the
  // test follows the limit of the connection in use.
  auto limit = db().with_connection([](sqlite::Connection& c) -> Result<int> {
    return sqlite3_limit(c.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  });
  ASSERT_TRUE(limit.has_value());
  const int count = *limit + 1;
  std::string ids = std::to_string(txns[0]);
  // Pads the request with ids from 1000001 up that no trade here has, so that the total is exactly
  // one more than the limit.
  for (int i = 1; i < count; ++i) ids += fmt::format(",{}", 1'000'000 + i);
  // Not through ok(), which would print the megabytes of ids on a failure.
  const Reply answered = call("get_transaction_tags", R"({"transactionIds":[)" + ids + "]}");
  ASSERT_TRUE(answered.ok) << answered.json;
  const Json reply = Json::parse(answered.json);
  ASSERT_EQ(reply.size(), static_cast<std::size_t>(count));
  std::vector<std::int64_t> first;
  for (const auto& t : reply[0]["tags"]) first.push_back(t["id"].get<std::int64_t>());
  EXPECT_EQ(first, (std::vector<std::int64_t>{6, 1}));  // BUY_LOGIC before STRATEGY
  // The last id is the one beyond the limit. Finding it at the end shows that entries keep the
  // request order across the whole list.
  EXPECT_EQ(reply[static_cast<std::size_t>(count) - 1]["transactionId"].get<std::int64_t>(),
            1'000'000 + count - 1);
  EXPECT_TRUE(reply[static_cast<std::size_t>(count) - 1]["tags"].empty());
}

TEST_F(TagCommandsTest, CycleTagsCountTheCyclesTransactionsOnly) {
  account = platform();
  const std::int64_t sec = security("600000");
  std::vector<std::int64_t> first;
  // Two buys and two sells of 100 each bring the holding back to zero on the fourth trade, which
  // ends the cycle.
  for (const auto& [date, type] : {std::pair{"2024-01-02", "BUY"}, {"2024-01-03", "BUY"}, {"2024-01-04", "SELL"},
                                   {"2024-01-05", "SELL"}}) {
    Reply r = trade(account, sec, date, type, "10", 100);
    ASSERT_TRUE(r.ok) << r.json;
    first.push_back(Json::parse(r.json)["id"].get<std::int64_t>());
  }
  // Buying again after the holding reached zero starts a second cycle on the same account and
  // security.
  Reply next = trade(account, sec, "2024-02-01", "BUY", "10", 100);
  ASSERT_TRUE(next.ok) << next.json;
  const std::int64_t later = Json::parse(next.json)["id"].get<std::int64_t>();
  const auto cycle_of = [&](std::int64_t txn) {
    return query_text(db(), fmt::format("SELECT cycle_id FROM transactions WHERE id = {}", txn)).value_or("?");
  };
  // Checks the premise before tagging: if all five trades shared a cycle, the counts below would
  // say nothing about filtering.
  ASSERT_EQ(cycle_of(first[0]), cycle_of(first[3]));
  ASSERT_NE(cycle_of(first[0]), cycle_of(later));

  set_tags(fmt::format(R"({{"transactionIds":[{},{},{}],"tagIds":[2]}})", first[0], first[1], first[2]));
  set_tags(fmt::format(R"({{"transactionIds":[{}],"tagIds":[11,2]}})", first[3]));
  set_tags(fmt::format(R"({{"transactionIds":[{}],"tagIds":[15]}})", later));

  Json tags = ok("get_trade_cycle_tags", R"({"cycleId":)" + cycle_of(first[0]) + "}");
  std::vector<std::string> seen;
  for (const auto& t : tags) {
    seen.push_back(t["name"].get<std::string>() + "x" + std::to_string(t["usageCount"].get<std::int64_t>()));
  }
  // Tag 2 is on all four trades of the first cycle and tag 11 on the last of them. SELL_LOGIC
  // sorts before STRATEGY, so the less used tag comes first. Tag 15 is missing because it sits on
  // the later cycle's trade.
  EXPECT_EQ(seen, (std::vector<std::string>{"破位止损x1", "趋势低吸x4"}));
  // An unknown cycle gives an empty list, not an error.
  EXPECT_EQ(call("get_trade_cycle_tags", R"({"cycleId":9999})"), (Reply{true, "[]"}));
}

// These calls fail while the arguments are decoded, and the message names the argument and the
// command. Colour is required for an edit, although creation fills in a default.
TEST_F(TagCommandsTest, MalformedArgumentsAreRefusedBeforeTheBody) {
  EXPECT_EQ(call("delete_tag", R"({"tagId":1.5})").ok, false);
  EXPECT_EQ(call("create_tag", R"({"input":{"category":"CUSTOM"}})"),
            (Reply{false, plain("invalid args `input` for command `create_tag`: missing field `name`")}));
  EXPECT_EQ(call("update_tag", R"({"input":{"id":1,"name":"x","category":"CUSTOM"}})"),
            (Reply{false, plain("invalid args `input` for command `update_tag`: missing field `color`")}));
  EXPECT_EQ(tag_rows().size(), 18u);
}

}  // namespace
}  // namespace vorlane
