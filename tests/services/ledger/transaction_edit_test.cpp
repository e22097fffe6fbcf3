/*
 * Edits and deletes booked trades through the dispatcher and checks everything that hangs on them:
 * cash, cycles, positions and the daily series. A change replays the trades of the account and
 * security in date order, so a valid edit to one row can be refused because of a later one. Each
 * test books its ledger with booked, changes it with edit or remove, then reads the tables back as
 * text. Refusals are checked by comparing ledger_snapshot before and after. The fixture's clock
 * stands at 2024-06-08, which bounds the daily series and the rewritten timestamps.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using testing::query_rows;
using testing::exec;
using testing::query_text;

// The error as the client receives it: detail joins the label and the specific text, while message
// carries the label alone.
std::string rejection(const char* code, const char* label, const std::string& text) {
  return fmt::format(R"({{"code":"{}","detail":"{}: {}","message":"{}"}})", code, label, text, label);
}
Reply invalid(const std::string& text) { return Reply{false, rejection("INVALID_ARGUMENT", "参数错误", text)}; }
Reply not_found(const std::string& text) { return Reply{false, rejection("NOT_FOUND", "记录不存在", text)}; }
Reply bad_date(const std::string& text) { return Reply{false, rejection("DATE_PARSE_ERROR", "时间解析失败", text)}; }

// No fees at all: a sale of 100 at 20 brings exactly 2000.
constexpr const char* kFreeOfFees =
    R"(,"commissionRateStock":"0","commissionRateFund":"0","taxRate":"0","transferFeeRateSh":"0","minFee":"0")";

// The members are public because the case tables hold lambdas that reach edit, remove and sh
// through a TransactionEditTest reference, which protected access would refuse.
class TransactionEditTest : public testing::LedgerAppTest {
 public:
  void SetUp() override {
    LedgerAppTest::SetUp();
    sh = security("600000");
  }

  // Books a trade in sh and returns its id. A refusal is reported but does not stop the test; it
  // yields -1, an id later calls will not find.
  std::int64_t booked(std::int64_t platform_id, const std::string& date, const std::string& type,
                      const std::string& price, std::int64_t qty) {
    Reply r = trade(platform_id, sh, date, type, price, qty);
    EXPECT_TRUE(r.ok) << type << " " << date << " -> " << r.json;
    return r.ok ? Json::parse(r.json)["id"].get<std::int64_t>() : -1;
  }
  // Sends the whole row, since an edit replaces every field. The note is inserted as raw JSON:
  // pass null, or a text with its own quotes, such as "\"x\"".
  Reply edit(std::int64_t id, std::int64_t platform_id, std::int64_t security_id, const std::string& date,
             const std::string& type, const std::string& price, std::int64_t qty, const std::string& note = "null") {
    return call("update_transaction",
                fmt::format(R"({{"input":{{"id":{},"platformId":{},"securityId":{},"txnDate":"{}","txnType":"{}",)"
                            R"("price":"{}","quantity":{},"note":{}}}}})",
                            id, platform_id, security_id, date, type, price, qty, note));
  }
  Reply remove(std::int64_t id) { return call("delete_transaction", fmt::format(R"({{"id":{}}})", id)); }

  // A dash stands for a missing platform or a NULL balance, so neither can be mistaken for an
  // amount.
  std::string balance(std::int64_t platform_id) {
    return query_text(db(), fmt::format("SELECT balance FROM platforms WHERE id = {}", platform_id)).value_or("-");
  }
  std::vector<std::string> cycles() {
    return query_rows(db(), "SELECT platform_id, status, start_date, end_date, buy_count, sell_count FROM trade_cycles "
                            "ORDER BY id");
  }
  std::vector<std::string> positions() {
    return query_rows(db(), "SELECT platform_id, quantity, average_cost FROM positions ORDER BY id");
  }
  // The first and last day of each platform's daily series.
  std::vector<std::string> pnl_span() {
    return query_rows(db(), "SELECT platform_id, MIN(date), MAX(date) FROM daily_pnl GROUP BY platform_id");
  }

  std::int64_t sh = 0;
};

// Each case books a small ledger, applies one change and expects either the rebuilt cycles and
// positions or a refusal that leaves the ledger untouched. The lambdas name rows 1, 2 and 3 in
// booking order.
TEST_F(TransactionEditTest, EachEditReplaysThePairIntoFreshCyclesAndPosition) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, const char*, const char*, std::int64_t>> ledger;  // date, type, price, qty
    std::function<Reply(TransactionEditTest&)> change;
    Reply reply;  // checked on refusal only
    std::vector<std::string> cycles;
    std::vector<std::string> positions;
  };
  // In the first case the closed cycle leaves nothing behind, so the new position costs 50 x 12 =
  // 600 plus 5.01 in fees: 605.01 / 50 = 12.1002. The refusals name the row at which the replay
  // breaks, not the row that was changed: deleting buy 2 leaves 100 shares for the sale of 150,
  // and the message points to transaction 3.
  const Case cases[] = {
      {"a closed cycle, then a new one",
       {{"2024-01-02", "BUY", "10", 100}, {"2024-01-05", "SELL", "11", 100}, {"2024-01-08", "BUY", "12", 50}},
       [](TransactionEditTest& t) { return t.edit(3, 1, t.sh, "2024-01-08", "BUY", "12", 50, "\"补仓\""); },
       {},
       {"1|CLOSED|2024-01-02|2024-01-05|1|1", "1|OPEN|2024-01-08|NULL|0|0"},
       {"1|50|12.1002"}},
      {"bonus shares make a larger sale whole",
       {{"2024-01-02", "BUY", "10", 100}, {"2024-01-03", "DIVIDEND_STOCK", "0", 50}, {"2024-01-05", "SELL", "8", 150}},
       [](TransactionEditTest& t) { return t.edit(1, 1, t.sh, "2024-01-02", "BUY", "10", 100, "\"x\""); },
       {},
       {"1|CLOSED|2024-01-02|2024-01-05|1|1"},
       {}},
      {"a sale above the holding",
       {{"2024-01-02", "BUY", "10", 100}, {"2024-01-05", "SELL", "11", 100}},
       [](TransactionEditTest& t) { return t.edit(2, 1, t.sh, "2024-01-05", "SELL", "11", 150); },
       invalid("交易 2 卖出数量超出当前持仓，无法完成重建"), {}, {}},
      {"the opening buy deleted",
       {{"2024-01-02", "BUY", "10", 100}, {"2024-01-05", "SELL", "11", 40}},
       [](TransactionEditTest& t) { return t.remove(1); },
       invalid("交易 2 无法建立有效持仓周期，请先录入买入交易"), {}, {}},
      {"a buy moved after the sale",
       {{"2024-01-02", "BUY", "10", 100}, {"2024-01-05", "SELL", "11", 40}},
       [](TransactionEditTest& t) { return t.edit(1, 1, t.sh, "2024-01-06", "BUY", "10", 100); },
       invalid("交易 2 无法建立有效持仓周期，请先录入买入交易"), {}, {}},
      {"a buy cut below a later sale",
       {{"2024-01-02", "BUY", "10", 100}, {"2024-01-03", "BUY", "10", 100}, {"2024-01-05", "SELL", "11", 150}},
       [](TransactionEditTest& t) { return t.remove(2); },
       invalid("交易 3 卖出数量超出当前持仓，无法完成重建"), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing sqlite_sequence restarts the ids at 1, which the row numbers in the lambdas, the
    // messages and the expected platform ids rely on. Securities are kept, so sh stays valid.
    ASSERT_TRUE(exec(db(), "DELETE FROM daily_pnl; DELETE FROM transactions; DELETE FROM trade_cycles; "
                           "DELETE FROM positions; DELETE FROM platforms; DELETE FROM sqlite_sequence WHERE name "
                           "IN ('transactions', 'trade_cycles', 'positions', 'platforms')"));
    const std::int64_t account = platform();
    for (const auto& [date, type, price, qty] : c.ledger) booked(account, date, type, price, qty);
    // Taken after booking and before the change: the snapshot serves the refusals, the cash and
    // the highest cycle id serve the successful edits.
    const auto before = ledger_snapshot();
    const std::string cash = balance(account);
    const std::string last_cycle = query_text(db(), "SELECT MAX(id) FROM trade_cycles").value_or("0");
    Reply r = c.change(*this);
    // Successful cases leave reply at its default with empty text, so a non-empty text is what
    // marks an expected refusal.
    if (!c.reply.ok && !c.reply.json.empty()) {
      EXPECT_EQ(r, c.reply);
      EXPECT_EQ(ledger_snapshot(), before);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(cycles(), c.cycles);
    EXPECT_EQ(positions(), c.positions);
    // Rates unchanged and the rows already in date order: the replay gives the same cash.
    EXPECT_EQ(balance(account), cash);
    // The cycles are new rows, and every row is linked to one of them.
    EXPECT_GT(std::stoll(query_text(db(), "SELECT MIN(id) FROM trade_cycles").value_or("0")), std::stoll(last_cycle));
    EXPECT_EQ(query_text(db(), "SELECT COUNT(*) FROM transactions WHERE cycle_id IS NULL"), "0");
  }
}

// With no fees the cash can be followed by hand. Account A pays 4000 and receives 2000, B pays
// 2000. Moving the sale takes its 2000 from A, leaving -4000, and gives it to B, leaving 0. B's
// cycle closes because the sale, now on 2024-01-15, still follows its purchase of 2024-01-03.
TEST_F(TransactionEditTest, MovingASaleToAnotherAccountMovesItsCashAndRecomputesBoth) {
  const std::int64_t a = platform("券商A", kFreeOfFees);
  const std::int64_t b = platform("券商B", kFreeOfFees);
  booked(a, "2024-01-02", "BUY", "20", 200);
  const std::int64_t sale = booked(a, "2024-01-10", "SELL", "20", 100);
  booked(b, "2024-01-03", "BUY", "20", 100);
  EXPECT_EQ(balance(a), "-2000");
  EXPECT_EQ(balance(b), "-2000");

  Reply moved = edit(sale, b, sh, "2024-01-15 10:00:00", "SELL", "20", 100, "\"转户\"");
  ASSERT_TRUE(moved.ok) << moved.json;
  Json row = Json::parse(moved.json);
  EXPECT_EQ(row["platformId"], b);
  EXPECT_EQ(row["amount"], "2000");
  EXPECT_EQ(row["txnDate"], "2024-01-15T10:00:00");
  EXPECT_EQ(row["note"], "转户");
  EXPECT_EQ(balance(a), "-4000");
  EXPECT_EQ(balance(b), "0");
  // B has sold its 100 shares, so no position row remains for it; A is back to its full 200.
  EXPECT_EQ(positions(), (std::vector<std::string>{"1|200|20"}));
  EXPECT_EQ(query_rows(db(), "SELECT platform_id, status FROM trade_cycles ORDER BY id"),
            (std::vector<std::string>{"1|OPEN", "2|CLOSED"}));
  // Each account's rows run from its first record to today (Saturday 2024-06-08: Friday
  // last): its first purchase wrote them, and the move recomputed both from the row's days.
  EXPECT_EQ(pnl_span(), (std::vector<std::string>{"1|2024-01-02|2024-06-07", "2|2024-01-03|2024-06-07"}));
}

// An edit of the note still prices the whole replay at the platform's present rates, including the
// sale that was not edited. At first the buy costs 10005.20 and the sale brings 10983.78, a gain
// of 978.58; at the new commission rate they become 10010.20 and 10977.78, which leaves 967.58.
TEST_F(TransactionEditTest, ANoteOnlyEditChargesTheCurrentRatesAndMovesTheCash) {
  const std::int64_t account = platform();
  const std::int64_t buy = booked(account, "2024-01-02 09:30:00", "BUY", "10", 1000);
  booked(account, "2024-01-31", "SELL", "11", 1000);
  EXPECT_EQ(balance(account), "978.58");
  ok("update_platform", R"({"input":{"id":1,"commissionRateStock":"0.001"}})");

  Reply r = edit(buy, account, sh, "2024-01-02 09:30:00", "BUY", "10", 1000, "\"首笔\"");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(Json::parse(r.json)["feeCommission"], "10.00");
  EXPECT_EQ(Json::parse(r.json)["amount"], "10010.20");
  // Both rows at the new rate: the buy 5.00 and the sale 6.00 dearer.
  EXPECT_EQ(query_rows(db(), "SELECT fee_commission, amount FROM transactions ORDER BY id"),
            (std::vector<std::string>{"10.00|10010.20", "11.00|10977.78"}));
  EXPECT_EQ(balance(account), "967.58");
  // The cycle's profit has to agree with the cash, as these two trades are all the account holds.
  EXPECT_EQ(query_text(db(), "SELECT net_profit FROM trade_cycles"), "967.58");
  EXPECT_EQ(pnl_span(), std::vector<std::string>{"1|2024-01-02|2024-06-07"});

  // Nothing changed at all: the same balance, rewritten.
  ASSERT_TRUE(exec(db(), "UPDATE platforms SET updated_at = 'then'"));
  ASSERT_TRUE(edit(buy, account, sh, "2024-01-02 09:30:00", "BUY", "10", 1000, "\"首笔\"").ok);
  EXPECT_EQ(query_text(db(), "SELECT balance || '|' || updated_at FROM platforms"), "967.58|2024-06-08 10:00:00");
}

TEST_F(TransactionEditTest, DeletingTheOnlyRowRestoresTheCashAndAFutureDayIsOnlyLogged) {
  const std::int64_t account = platform();
  // A trade dated after today is refused now; an older version could store one.
  const std::int64_t buy = booked(account, "2024-06-07", "BUY", "10", 100);
  // Both the trade and its cycle are moved, so they still agree on the day. Replacing only the
  // date part keeps whatever time is stored after it.
  ASSERT_TRUE(exec(db(), "UPDATE transactions SET txn_date = replace(txn_date, '2024-06-07', '2024-07-01')"));
  ASSERT_TRUE(exec(db(), "UPDATE trade_cycles SET start_date = replace(start_date, '2024-06-07', '2024-07-01')"));
  EXPECT_EQ(balance(account), "-1005.02");
  ::testing::internal::CaptureStderr();
  // The delete succeeds although the recomputation that follows cannot run: it would start on
  // 2024-07-01, after the current day. That error goes to stderr and neither fails the command nor
  // undoes the delete.
  EXPECT_EQ(remove(buy), (Reply{true, "null"}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("交易变更后重算分析数据失败，platform_id=1, start_date=2024-07-01: 参数错误: 开始日期不能晚于结束日期"),
            std::string::npos)
      << log;
  // The purchase took 1005.02, and removing it gives exactly that back.
  EXPECT_EQ(balance(account), "0.00");
  EXPECT_TRUE(cycles().empty());
  EXPECT_TRUE(positions().empty());
  EXPECT_EQ(query_text(db(), "SELECT COUNT(*) FROM transactions"), "0");
}

// The first three inputs break several rules at once, so the reply shows which check comes first.
// The first has a zero quantity, an unknown id and an unreadable date, and is refused for its
// quantity. Repairing one fault at a time then brings out the missing row and, after it, the date.
TEST_F(TransactionEditTest, RefusalsComeInTheirOrderAndChangeNothing) {
  const std::int64_t account = platform();
  const std::int64_t buy = booked(account, "2024-01-02", "BUY", "10", 1000);
  const std::int64_t dividend = booked(account, "2024-01-05", "DIVIDEND", "0.1", 1000);
  const auto before = ledger_snapshot();
  struct Case {
    std::function<Reply(TransactionEditTest&)> call;
    Reply reply;
  };
  // A price of 0 is treated by type: a cash dividend refuses it outright, while a buy takes it as
  // a request for the reference price and fails because this security has none.
  const Case cases[] = {
      // The quantity is checked before the row is read, the row before the date.
      {[](auto& t) { return t.edit(99, 1, t.sh, "2024/01/02", "BUY", "10", 0); }, invalid("数量必须大于 0")},
      {[](auto& t) { return t.edit(99, 1, t.sh, "2024/01/02", "BUY", "10", 1); }, not_found("交易 99")},
      {[buy](auto& t) { return t.edit(buy, 1, t.sh, "2024/01/02", "BUY", "10", 1); }, bad_date("2024/01/02")},
      {[dividend](auto& t) { return t.edit(dividend, 1, t.sh, "2024-01-05", "DIVIDEND", "0", 1000); },
       invalid("每股分红金额必须大于 0")},
      {[buy](auto& t) { return t.edit(buy, 1, t.sh, "2024-01-02", "BUY", "0", 1000); },
       not_found(fmt::format("证券 {} 暂无可用参考价", 1))},
      {[buy](auto& t) { return t.edit(buy, 9, t.sh, "2024-01-02", "BUY", "10", 1000); }, not_found("平台 9")},
      {[buy](auto& t) { return t.edit(buy, 1, 999, "2024-01-02", "BUY", "10", 1000); }, not_found("证券 999")},
      {[](auto& t) { return t.remove(99); }, not_found("交易 99")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(*this), c.reply);
    // Compared after every case, so a refusal that wrote something is caught at the input that
    // caused it.
    EXPECT_EQ(ledger_snapshot(), before);
  }

  // Bonus shares store price 0 whatever was given; a day alone is midnight.
  Reply bonus = edit(dividend, account, sh, "2024-01-05", "DIVIDEND_STOCK", "7", 100);
  ASSERT_TRUE(bonus.ok) << bonus.json;
  EXPECT_EQ(Json::parse(bonus.json)["price"], "0");
  EXPECT_EQ(Json::parse(bonus.json)["amount"], "0");
  EXPECT_EQ(Json::parse(bonus.json)["txnDate"], "2024-01-05T00:00:00");
  EXPECT_EQ(positions(), std::vector<std::string>{"1|1100|9.0956"});
}

}  // namespace
}  // namespace vorlane
