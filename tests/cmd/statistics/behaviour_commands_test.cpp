/*
 * Checks the trading behaviour statistics: which time slot a trade falls in, the per-slot
 * analysis, the tilt index and the tag matrix. Apart from the plain slot table, the tests write
 * cycles, transactions and tags straight into the database with SQL, send a command with JSON
 * arguments, and compare the reply either as exact text or field by field. The fixture supplies
 * one account and one security that its insert helpers use by default. Rows build up within a
 * test, so later expectations depend on what was inserted earlier, and the ratios and rounded
 * amounts follow from exact row counts.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "services/ledger/ledger_test_support.hpp"
#include "services/statistics/time_slots.hpp"

namespace vorlane {
namespace {

using testing::exec;

// The helpers write the ids held in account and sh into their rows, so SetUp has to fill both
// before cycle or txn is called.
class BehaviourCommandsTest : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    LedgerAppTest::SetUp();
    account = platform("A");
    sh = security("600000");
  }
  // Passing 0 as platform_id selects the default account, and an empty end is stored as SQL NULL,
  // which is how a cycle without an end date is made. The quotes are added here, so callers pass
  // bare text. start_date is the same for all cycles, so it can't tell them apart in a date
  // filter.
  std::int64_t cycle(const std::string& status, const std::string& end, const std::string& net,
                     std::int64_t platform_id = 0) {
    // EXPECT is used because gtest's ASSERT macros return without a value and so don't compile in
    // a function that returns an id.
    EXPECT_TRUE(
        exec(db(), fmt::format("INSERT INTO trade_cycles (security_id, platform_id, status, start_date, "
                               "end_date, net_profit) VALUES ({}, {}, '{}', '2024-01-01', {}, '{}')",
                               sh, platform_id == 0 ? account : platform_id, status,
                               end.empty() ? "NULL" : "'" + end + "'", net)));
    // The highest id is the row just inserted as long as ids ascend and nothing else writes in
    // between.
    return *testing::query_i64(db(), "SELECT MAX(id) FROM trade_cycles");
  }
  // A missing cycle_id is stored as NULL, giving a transaction that belongs to no cycle. Price,
  // quantity and amount are constants, so expected profits can only come from the cycle's
  // net_profit.
  std::int64_t txn(const std::string& date, std::optional<std::int64_t> cycle_id,
                   const std::string& type = "BUY", std::int64_t platform_id = 0) {
    EXPECT_TRUE(
        exec(db(), fmt::format("INSERT INTO transactions (platform_id, security_id, cycle_id, txn_date, "
                               "txn_type, price, quantity, amount) VALUES ({}, {}, {}, '{}', '{}', '1', 100, "
                               "'100')",
                               platform_id == 0 ? account : platform_id, sh,
                               cycle_id ? std::to_string(*cycle_id) : "NULL", date, type)));
    return *testing::query_i64(db(), "SELECT MAX(id) FROM transactions");
  }
  std::int64_t account = 0;
  std::int64_t sh = 0;
};

TEST(TimeSlots, TheFiveCharacterTimeAgainstTheSlotBounds) {
  // Only hours and minutes decide: 11:30:59 still counts as 11:30 and stays in MORNING_MID, while
  // 11:31:00 is out. A shared bound goes to the later slot, as 10:00 shows. The closing slot runs
  // through 15:05 although its label ends at 15:00. Unpadded dates or hours fall to OTHER, but a
  // bare 10:30 is accepted.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-03-05 09:14:59", "OTHER"},
      {"2024-03-05 09:15:00", "OPENING_RUSH"},
      {"2024-03-05 09:59:59", "OPENING_RUSH"},
      {"2024-03-05 10:00:59", "MORNING_MID"},
      {"2024-03-05 11:30:59", "MORNING_MID"},
      {"2024-03-05 11:31:00", "OTHER"},
      {"2024-03-05 12:00:00", "OTHER"},
      {"2024-03-05 13:00:00", "AFTERNOON_EARLY"},
      {"2024-03-05 14:30:00", "CLOSING_RUSH"},
      {"2024-03-05 15:00:00", "CLOSING_RUSH"},
      {"2024-03-05 15:05:59", "CLOSING_RUSH"},
      {"2024-03-05 15:06:00", "OTHER"},
      {"2024-03-05", "OTHER"},
      {"2024-3-5 10:00:00", "OTHER"},
      {"2024-03-05 9:30:00", "OTHER"},
      {"10:30", "MORNING_MID"},
      {"", "OTHER"},
  };
  for (const auto& [date, slot] : cases) EXPECT_EQ(time_slot_of(date), slot) << date;
}

TEST_F(BehaviourCommandsTest, TimeSlotsCountEveryTransactionWithItsCycleResult) {
  // The odd half cent is deliberate input for rounding. The losing cycle is OPEN with no end date,
  // yet its -10 still counts in the slots.
  const auto win = cycle("CLOSED", "2024-03-06", "30.005");
  const auto loss = cycle("OPEN", "", "-10");
  // Each transaction carries its cycle's whole result, and one without a cycle adds a trade but no
  // profit. Opening slot: 30.005 - 10 + 0 = 20.005 over 3 trades, so expectancy is 6.67 and the
  // win rate 1 of 3, or 33.
  for (auto c : {std::optional(win), std::optional(loss), std::optional<std::int64_t>()})
    txn("2024-03-05 09:30:00", c);
  for (auto c : {win, win, loss}) txn("2024-03-05 10:30:00", c);
  txn("2024-03-05 13:30:00", win, "SELL");
  // SELL and DIVIDEND rows count like buys. The slot sums to 30.005 - 7 * 10 = -39.995 over 8
  // trades, an expectancy of -5.00, and 1 win in 8 is 12.5, shown as 13.
  for (int i = 0; i < 7; ++i) txn("2024-03-05 13:31:00", loss, "DIVIDEND");
  txn("2024-03-05 15:05:00", loss);
  // Amounts round half to even: 20.005 becomes 20.00 and -39.995 becomes -40.00, while a sum with
  // fewer decimals keeps its form, as in -10. The advice text quotes the unrounded -39.995. The
  // text is compared whole, so key order and number format matter too.
  const std::string all =
      R"j({"slots":[{"slotKey":"OPENING_RUSH","slotName":"早盘冲动期 (09:15-10:00)","tradeCount":3,"winCount":1,)j"
      R"j("winRate":33.0,"netPnl":"20.00","expectancy":"6.67"},{"slotKey":"MORNING_MID","slotName":"盘中平稳期 )j"
      R"j((10:00-11:30)","tradeCount":3,"winCount":2,"winRate":67.0,"netPnl":"50.01","expectancy":"16.67"},)j"
      R"j({"slotKey":"AFTERNOON_EARLY","slotName":"午后整理期 (13:00-14:30)","tradeCount":8,"winCount":1,)j"
      R"j("winRate":13.0,"netPnl":"-40.00","expectancy":"-5.00"},{"slotKey":"CLOSING_RUSH","slotName":"尾盘博弈期 )j"
      R"j((14:30-15:00)","tradeCount":1,"winCount":0,"winRate":0.0,"netPnl":"-10","expectancy":"-10"},)j"
      R"j({"slotKey":"OTHER","slotName":"其他时段","tradeCount":0,"winCount":0,"winRate":0.0,"netPnl":"0",)j"
      R"j("expectancy":"0"}],"worstLossSlot":"午后整理期 (13:00-14:30)","bestProfitSlot":"盘中平稳期 (10:00-11:30)",)j"
      R"j("advice":"统计显示在【午后整理期 (13:00-14:30)】亏损最严重 (累计 -39.995)，建议该时段严控手痒，减少追单。"})j";
  EXPECT_EQ(call("get_trading_time_slot_analysis", "{}").json, all);
  // The end day counts its own trades; both bounds may come unpadded.
  EXPECT_EQ(
      call("get_trading_time_slot_analysis", R"({"query":{"startDate":"2024-3-5","endDate":"2024-03-05"}})"),
      (Reply{true, all}));

  // Adds up tradeCount over all slots, OTHER included, so a zero means that the filter removed all
  // the transactions.
  auto total = [&](const std::string& args) {
    std::int64_t n = 0;
    for (const auto& s : ok("get_trading_time_slot_analysis", args)["slots"])
      n += s["tradeCount"].get<std::int64_t>();
    return n;
  };
  EXPECT_EQ(total(R"({"query":{"endDate":"2024-03-04"}})"), 0);
  EXPECT_EQ(total(R"({"query":{"startDate":"2024-03-06"}})"), 0);
  // The id after account matches no transaction in this test, so the platform filter leaves
  // nothing.
  EXPECT_EQ(total(R"({"query":{"platformId":)" + std::to_string(account + 1) + "}}"), 0);
  // A bound has to be a date alone; adding a time makes the command fail and echo the text in
  // detail.
  EXPECT_EQ(
      call("get_trading_time_slot_analysis", R"({"query":{"endDate":"2024-03-05 15:00:00"}})"),
      (Reply{
          false,
          R"({"code":"DATE_PARSE_ERROR","detail":"时间解析失败: 2024-03-05 15:00:00","message":"时间解析失败"})"}));

  // No trade falls in this range, so no slot has a loss to name and the advice falls back to its
  // balanced wording.
  Json balanced = ok("get_trading_time_slot_analysis", R"({"query":{"startDate":"2025-01-01"}})");
  EXPECT_EQ(balanced["worstLossSlot"], nullptr);
  EXPECT_EQ(balanced["advice"], "各时段交易表现较为均衡，建议继续遵循既定策略规则执行。");
}

TEST_F(BehaviourCommandsTest, TiltIndexOfAnEmptyLedgerIsCalm) {
  // With no rows the score is still 15, the base to which the other tests' points are added, and
  // the ratio is a neutral 1.0 instead of a division by zero.
  EXPECT_EQ(
      call("get_tilt_index", "{}"),
      (Reply{true,
             R"({"score":15,"level":"CALM","levelLabel":"冷静守纪","frequencySpikeRatio":1.0,)"
             R"("revengeTradingCount":0,"negativeTagCount":0,"currentLossStreak":0,"warningFactors":[],)"
             R"("suggestion":"【状态极佳】交易情绪平稳，纪律执行良好，请继续保持模式内的知行合一。"})"}));
  // A fractional platform id is rejected, not truncated.
  EXPECT_FALSE(call("get_tilt_index", R"({"platformId":1.5})").ok);
}

TEST_F(BehaviourCommandsTest, TiltFrequencyWindowsEndOnTheNewestTradeDay) {
  // Account A: 14 trades on the newest 7 days, none before: (14 / 7) / (14 / 30).
  for (int d = 0; d < 7; ++d) {
    for (int k = 0; k < 2; ++k)
      txn(fmt::format("2024-03-{:02} 10:00:00", 20 - d), std::nullopt, k ? "SELL" : "BUY");
  }
  Json spike = ok("get_tilt_index", R"({"platformId":)" + std::to_string(account) + "}");
  EXPECT_EQ(spike["frequencySpikeRatio"], 4.29);
  EXPECT_EQ(spike["warningFactors"], Json::array({"近7日操作频次激增至平时的 4.3 倍，存在过度交易倾向"}));
  // The base of 15 plus 35 for the spike.
  EXPECT_EQ(spike["score"], 50);
  EXPECT_EQ(spike["level"], "WARNING");

  // Account B: 12 in days 0-7 (day 7 included), 18 in days 8-30, one 31 days back.
  const std::int64_t b = platform("B");
  // i % 8 spreads the trades over 31 down to 24 January, the last being day 7. Without that day
  // there would be 11 trades and a ratio of 1.57.
  for (int i = 0; i < 12; ++i) txn(fmt::format("2024-01-{:02} 10:00:00", 31 - i % 8), std::nullopt, "BUY", b);
  for (int i = 0; i < 18; ++i)
    txn(fmt::format("2024-01-{:02} 10:00:00", 23 - i % 23), std::nullopt, "BUY", b);
  // Must stay outside the 30-day window: (12 / 7) / (30 / 30) = 1.71, whereas counting this trade
  // would give 1.66.
  txn("2023-12-31 10:00:00", std::nullopt, "BUY", b);
  Json brisk = ok("get_tilt_index", R"({"platformId":)" + std::to_string(b) + "}");
  EXPECT_EQ(brisk["frequencySpikeRatio"], 1.71);
  EXPECT_EQ(brisk["warningFactors"], Json::array({"近7日交易节奏偏快 (高于月度均值 1.7 倍)"}));
  EXPECT_EQ(brisk["level"], "CALM");
}

TEST_F(BehaviourCommandsTest, TiltRevengeTagsAndLossStreak) {
  // Newest first: -10, 0 (passed over), -5, then a profit ends the streak at 2.
  cycle("CLOSED", "2024-03-10", "-10");
  cycle("CLOSED", "2024-03-09", "0");
  cycle("CLOSED", "2024-03-08", "-5");
  cycle("CLOSED", "2024-03-07", "20");
  cycle("CLOSED", "2024-03-04", "-800");  // Monday, then three buys on Monday and Tuesday
  const auto edge = cycle("CLOSED", "2024-03-03", "-500.00");
  std::vector<std::int64_t> buys;
  for (const char* d : {"2024-03-04 10:00:00", "2024-03-04 14:00:00", "2024-03-05 10:00:00"})
    buys.push_back(txn(d, std::nullopt));
  txn("2024-03-06 10:00:00", std::nullopt);  // two days after: not part of either spree
  ASSERT_TRUE(exec(db(),
                   "INSERT INTO tags (name, category) VALUES ('测试冲动', 'PSYCHOLOGY'), ('测试fomo', "
                   "'PSYCHOLOGY'), ('测试冲动策略', 'STRATEGY')"));
  // A failed ASSERT leaves only this lambda, not the test. A name that matches no tag inserts
  // nothing and still passes, so spelling has to agree with the tags above.
  auto tag = [&](std::int64_t t, const char* name) {
    ASSERT_TRUE(exec(
        db(), fmt::format("INSERT INTO transaction_tags (transaction_id, tag_id) SELECT {}, id FROM tags "
                          "WHERE name = '{}'",
                          t, name)));
  };
  tag(buys[0], "测试冲动");
  tag(buys[0], "测试fomo");      // the same transaction counts once
  tag(buys[1], "测试fomo");      // LIKE ignores ASCII case
  tag(buys[2], "测试冲动策略");  // not a psychology tag

  // 4 trades in the week: ratio (4 / 7) / (4 / 30) = 4.29, 50 points; one revenge case
  // (-500.00 is not below -500), 18; two tagged trades, 12; a streak of 2, 10.
  Json tilt = ok("get_tilt_index", "{}");
  EXPECT_EQ(tilt["revengeTradingCount"], 1);
  EXPECT_EQ(tilt["negativeTagCount"], 2);
  EXPECT_EQ(tilt["currentLossStreak"], 2);
  EXPECT_EQ(tilt["score"], 90);
  EXPECT_EQ(tilt["level"], "TILT");
  EXPECT_EQ(
      tilt["warningFactors"],
      Json::array({"近7日操作频次激增至平时的 4.3 倍，存在过度交易倾向", "存在亏损后急于回本的急躁买入动作",
                   "近期记录有冲动或偏离模式的交易标签", "当前已连续 2 笔亏损"}));

  // Below -500 with three buys on its day and the next: a second case.
  ASSERT_TRUE(exec(db(), fmt::format("UPDATE trade_cycles SET net_profit = '-500.01' WHERE id = {}", edge)));
  // This buy and the two on 4 March make three within the edge cycle's end day and the day after.
  // The -800 cycle keeps its own three, so the same Monday buys serve both cases.
  txn("2024-03-03 10:00:00", std::nullopt);
  tag(buys[2], "测试冲动");
  tilt = ok("get_tilt_index", "{}");
  EXPECT_EQ(tilt["revengeTradingCount"], 2);
  EXPECT_EQ(tilt["negativeTagCount"], 3);
  // The parts sum to 115, so the score is capped at 98. The ratio stays 4.29, as all five trades
  // lie within both windows.
  EXPECT_EQ(tilt["score"], 98);  // 50 + 30 + 25 + 10
  EXPECT_EQ(tilt["warningFactors"][2], "已打标 3 笔带冲动/追高/违规标签的交易流水");

  // A tag count that cannot be read fails the reply instead of lowering the score.
  ASSERT_TRUE(exec(db(), "DROP TABLE transaction_tags"));
  EXPECT_EQ(call("get_tilt_index", "{}"),
            (Reply{false, R"({"code":"DB_ERROR","detail":"数据库错误","message":"数据库错误"})"}));
}

TEST_F(BehaviourCommandsTest, TagMatrixItemsSummaryAndCategoryFilter) {
  const std::string empty_summary =
      R"("summary":{"bestStrategy":null,"worstStrategy":null,"topProfitableTag":null,"biggestLossTag":null,)"
      R"("disciplinedWinRate":null,"undisciplinedWinRate":null,"totalTaggedTrades":0}})";
  EXPECT_EQ(call("get_tag_matrix_analytics", "{}"), (Reply{true, R"({"items":[],)" + empty_summary}));

  const auto c1 = cycle("CLOSED", "2024-03-01", "-120");
  const auto c2 = cycle("CLOSED", "2024-03-02", "-80");
  const auto c3 = cycle("CLOSED", "2024-03-03", "300");
  const auto c4 = cycle("CLOSED", "2024-03-04", "0");
  const auto old = cycle("CLOSED", "2023-06-01", "50");
  const auto open = cycle("OPEN", "", "0");
  std::map<std::int64_t, std::int64_t> first_txn;
  // c3 is listed twice so that two transactions share one cycle, which must then count once per
  // tag.
  for (auto c : {c1, c2, c3, c3, c4, old, open}) {
    const auto t = txn("2024-03-01 10:00:00", c);
    first_txn.try_emplace(c, t);
  }
  ASSERT_TRUE(
      exec(db(),
           "INSERT INTO tags (name, category) VALUES ('测试趋势', 'STRATEGY'), ('测试突破', 'STRATEGY'), "
           "('测试守纪律', 'PSYCHOLOGY'), ('测试冲动追高', 'PSYCHOLOGY')"));
  auto tag_all = [&](std::int64_t cycle_id, const char* name) {
    ASSERT_TRUE(
        exec(db(), fmt::format("INSERT INTO transaction_tags (transaction_id, tag_id) SELECT txn.id, t.id "
                               "FROM transactions txn, tags t WHERE txn.cycle_id = {} AND t.name = '{}'",
                               cycle_id, name)));
  };
  for (auto c : {c1, c2, c3}) tag_all(c, "测试趋势");  // c3's buy and sell: one cycle
  tag_all(c4, "测试突破");
  tag_all(c3, "测试守纪律");
  for (auto c : {c1, old, open}) tag_all(c, "测试冲动追高");

  // The range goes by the cycle's end date: the 2023 cycle drops out although its transaction is
  // dated March 2024.
  const std::string query = R"("query":{"startDate":"2024-01-01"})";
  Json all = ok("get_tag_matrix_analytics", "{" + query + "}");
  std::vector<std::string> names;
  for (const auto& item : all["items"]) names.push_back(item["tagName"]);
  // Items are ordered by total profit, highest first: 300, 100, 0, -120.
  EXPECT_EQ(names, (std::vector<std::string>{"测试守纪律", "测试趋势", "测试突破", "测试冲动追高"}));
  Json trend = all["items"][1];
  trend.erase("tagId");
  // From -120, -80 and 300: profit factor 300 / 200 = 1.5, average loss 200 / 2 = 100, expectancy
  // 100 / 3 = 33.33. Losses are reported as positive amounts. tagId is removed first because it
  // depends on the database.
  EXPECT_EQ(trend,
            Json::parse(R"({"tagName":"测试趋势","category":"STRATEGY","color":"#6366f1","icon":null,)"
                        R"("totalTrades":3,"winTrades":1,"lossTrades":2,"winRate":0.33,"totalPnl":"100",)"
                        R"("totalProfit":"300","totalLoss":"200","avgProfit":"300","avgLoss":"100",)"
                        R"("profitFactor":"1.5","expectancy":"33.33","maxProfit":"300","maxLoss":"120"})"));
  EXPECT_EQ(all["items"][0]["profitFactor"], "99.9");  // winners only
  // A break-even cycle is a trade but neither a win nor a loss, so the factor is 0, not the 99.9
  // given to winners only.
  EXPECT_EQ(all["items"][2]["profitFactor"], "0");
  EXPECT_EQ(all["items"][2]["winRate"], 0.0);
  // Only c1 is left under this tag; counting the open cycle's 0 as well would halve the figure to
  // -60.
  EXPECT_EQ(all["items"][3]["expectancy"], "-120");
  // The total is of distinct cycles, c1 to c4, although the items' own trade counts add up to 6.
  EXPECT_EQ(all["summary"],
            Json::parse(R"({"bestStrategy":"测试趋势","worstStrategy":null,"topProfitableTag":"测试守纪律",)"
                        R"("biggestLossTag":"测试冲动追高","disciplinedWinRate":1.0,)"
                        R"("undisciplinedWinRate":0.0,"totalTaggedTrades":4})"));

  struct Case {
    const char* category;
    std::size_t items;
  };
  // Category ignores case and surrounding space, including the ideographic space that the JSON
  // escape yields; "all" and null mean no filter. The filter narrows the items, but the tagged
  // total and the undisciplined win rate still cover all categories.
  for (const Case c : {Case{R"(" strategy\u3000")", 2}, Case{R"("all")", 4}, Case{R"("")", 4},
                       Case{"null", 4}, Case{R"("PSYCHOLOGY")", 2}, Case{R"("NONE")", 0}}) {
    Json r = ok("get_tag_matrix_analytics", "{" + query + R"(,"category":)" + c.category + "}");
    EXPECT_EQ(r["items"].size(), c.items) << c.category;
    EXPECT_EQ(r["summary"]["totalTaggedTrades"], 4) << c.category;
    EXPECT_EQ(r["summary"]["undisciplinedWinRate"], 0.0) << c.category;
  }
  Json psychology = ok("get_tag_matrix_analytics", "{" + query + R"(,"category":"psychology"})");
  // The best strategy, unlike those totals, is picked from the filtered items, so it is null once
  // strategies are filtered out.
  EXPECT_EQ(psychology["summary"]["bestStrategy"], nullptr);
  EXPECT_FALSE(call("get_tag_matrix_analytics", R"({"category":5})").ok);
  // Without a start date the 2023 cycle joins c1 to c4; the open cycle still doesn't count.
  EXPECT_EQ(ok("get_tag_matrix_analytics", "{}")["summary"]["totalTaggedTrades"],
            5);  // the older cycle as well
}

}  // namespace
}  // namespace vorlane
