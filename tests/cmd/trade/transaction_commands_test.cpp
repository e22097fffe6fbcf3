/*
 * Runs trade recording end to end: each test sends create_transaction through the fixture's
 * trade() or ok() helper, then checks the JSON reply and the rows it left behind. One trade
 * touches the transactions table, the account's cash, the position and the trade cycle of its
 * account and security, so the tests read all of these back through SQL. Money is compared as
 * text, which makes the number of decimals part of the expectation. Trades within a test build on
 * each other, so their order and dates matter. Refused trades are checked by comparing ledger
 * snapshots taken before and after.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using testing::query_rows;
using testing::query_text;

// The result is compared with the reply as raw text, so key order and spacing count. The text goes
// in unescaped and must therefore hold no quotes or backslashes. The detail joins label and text,
// while the message carries the label alone.
std::string rejection(const char* code, const char* label, const std::string& text) {
  return fmt::format(R"({{"code":"{}","detail":"{}: {}","message":"{}"}})", code, label, text, label);
}
std::string invalid(const std::string& text) { return rejection("INVALID_ARGUMENT", "参数错误", text); }
std::string not_found(const std::string& text) { return rejection("NOT_FOUND", "记录不存在", text); }
std::string bad_date(const std::string& text) { return rejection("DATE_PARSE_ERROR", "时间解析失败", text); }

class TransactionCommandsTest : public testing::LedgerAppTest {
 protected:
  // The base set-up has to come first, since the two helpers write into the database it prepares.
  // The account made here is the first one and gets id 1, which balance() and several expected
  // rows spell out literally.
  void SetUp() override {
    LedgerAppTest::SetUp();
    account = platform("券商A");
    sh = security("600000");
  }

  // Records a trade on the fixture's account that is meant to succeed. A gtest ASSERT cannot be
  // used in a function that returns a value, so a refusal marks the test failed and execution goes
  // on with the refusal's JSON.
  Json booked(std::int64_t security_id, const std::string& date, const std::string& type, const std::string& price,
              std::int64_t qty) {
    Reply r = trade(account, security_id, date, type, price, qty);
    EXPECT_TRUE(r.ok) << type << " " << date << " -> " << r.json;
    return Json::parse(r.json);
  }
  // The "-" stands in when the query yields no value, so the comparison fails readably instead of
  // throwing on an empty optional.
  std::string balance() { return query_text(db(), "SELECT balance FROM platforms WHERE id = 1").value_or("-"); }
  // Each row comes back as one string with its columns joined by "|". Rows of all accounts are
  // included, so an empty result means that nothing is held anywhere.
  std::vector<std::string> positions() {
    return query_rows(db(), "SELECT platform_id, security_id, quantity, average_cost FROM positions ORDER BY id");
  }
  std::vector<std::string> cycles() {
    return query_rows(db(),
                      "SELECT status, start_date, end_date, total_buy_amount, total_sell_amount, "
                      "total_dividend_amount, total_cost, total_revenue, net_profit, return_rate, "
                      "annualized_return_rate, buy_count, sell_count, dividend_count, holding_days, avg_buy_price, "
                      "avg_sell_price FROM trade_cycles ORDER BY id");
  }

  std::int64_t account = 0;
  std::int64_t sh = 0;
};

TEST_F(TransactionCommandsTest, ABuyAndTheSaleOfEverythingMakeOneClosedCycle) {
  Reply buy = trade(account, sh, "2024-01-02 09:30:00", "BUY", "10", 1000);
  // Costs are added to what a purchase takes: 10 x 1000 = 10000, plus 5 commission and 0.20
  // transfer fee, gives 10005.20. The whole reply is compared, so a renamed, reordered or
  // reformatted field fails here.
  EXPECT_EQ(buy, (Reply{true, fmt::format(R"({{"id":1,"platformId":1,"securityId":{},"txnDate":"2024-01-02T09:30:00",)"
                                          R"("txnType":"BUY","price":"10","quantity":1000,"amount":"10005.20",)"
                                          R"("feeTotal":"5.20","feeCommission":"5","feeTax":"0","tradeTax":"0",)"
                                          R"("dividendWithholdingTax":"0","feeTransfer":"0.20","feeOther":"0","feeMisc":"0",)"
                                          R"("note":null,"relatedId":null}})",
                                          sh)}));
  // A purchase beyond the cash is booked and leaves the balance below zero.
  EXPECT_EQ(balance(), "-10005.20");
  // The average cost includes the fees: 10005.20 / 1000 = 10.0052.
  EXPECT_EQ(positions(), std::vector<std::string>{fmt::format("1|{}|1000|10.0052", sh)});
  EXPECT_EQ(query_text(db(), "SELECT cycle_id || '|' || status FROM transactions JOIN trade_cycles c ON c.id = "
                             "cycle_id"),
            "1|OPEN");

  Json sell = booked(sh, "2024-01-31 10:00:00", "SELL", "11", 1000);
  // Costs are taken off what a sale brings: 11000 less 5 commission, 11.00 tax and 0.22 transfer
  // fee leaves 10983.78. The balance then moves from -10005.20 to 978.58.
  EXPECT_EQ(sell["amount"], "10983.78");
  EXPECT_EQ(sell["feeTax"], "11.00");
  EXPECT_EQ(sell["feeOther"], "0");
  EXPECT_EQ(sell["feeTotal"], "16.22");
  EXPECT_EQ(balance(), "978.58");
  EXPECT_TRUE(positions().empty());
  // The return rate is 978.58 / 10005.20, rounded to 0.0978 before it is annualized: 0.0978 x 365
  // / 30 = 1.1899, where the unrounded rate would round to 1.1900. Holding days count both ends,
  // so 2 to 31 January is 30.
  EXPECT_EQ(cycles(), std::vector<std::string>{"CLOSED|2024-01-02|2024-01-31|10005.20|10983.78|0|10005.20|10983.78|"
                                               "978.58|0.0978|1.1899|1|1|0|30|10|11"});
  EXPECT_EQ(query_rows(db(), "SELECT COUNT(*) FROM platform_balance_snapshots"), std::vector<std::string>{"0"});
  // The account's first records write its daily rows, announced as the recalculation's
  // progress; nothing else is sent.
  for (const auto& [name, payload] : events.events()) EXPECT_EQ(name, "task_progress") << payload;

  // The next purchase opens a new cycle.
  booked(sh, "2024-02-01", "BUY", "10", 100);
  EXPECT_EQ(query_rows(db(), "SELECT id, status FROM trade_cycles ORDER BY id"),
            (std::vector<std::string>{"1|CLOSED", "2|OPEN"}));
}

TEST_F(TransactionCommandsTest, ASaleOwesWithholdingTaxOnTheDividendItsSharesCarried) {
  booked(sh, "2024-01-02 09:30:00", "BUY", "10", 1000);
  Json dividend = booked(sh, "2024-01-10", "DIVIDEND", "0.35", 1000);
  EXPECT_EQ(dividend["amount"], "350.00");
  EXPECT_EQ(dividend["feeTotal"], "0");
  EXPECT_EQ(balance(), "-9655.20");
  // The dividend raises the cash but leaves the average cost alone; it enters the cycle's revenue
  // instead.
  EXPECT_EQ(positions(), std::vector<std::string>{fmt::format("1|{}|1000|10.0052", sh)});

  // 400 of 1000 shares, 18 days held: 20 percent of their 140.00 of dividend.
  Json part = booked(sh, "2024-01-20 14:00:00", "SELL", "12", 400);
  // The withholding tax shows up in three fields but is charged once. Here feeTax is 4.80 trade
  // tax plus 28.00 withheld, and feeOther repeats the 28.00. The total of 37.90 is 5 commission,
  // 32.80 tax and 0.10 transfer fee; adding feeOther as well would count it twice.
  EXPECT_EQ(part["feeTax"], "32.80");
  EXPECT_EQ(part["tradeTax"], "4.80");
  EXPECT_EQ(part["dividendWithholdingTax"], "28.00");
  EXPECT_EQ(part["feeOther"], "28.00");
  EXPECT_EQ(part["feeTotal"], "37.90");
  EXPECT_EQ(part["amount"], "4762.10");
  EXPECT_EQ(query_text(db(), "SELECT fee_tax || '|' || fee_other FROM transactions WHERE id = 3"), "32.80|28.00");
  // A partial sale lowers the remaining cost by its net proceeds, not by the average cost of the
  // shares sold: (10005.20 - 4762.10) / 600 = 8.7385.
  EXPECT_EQ(positions(), std::vector<std::string>{fmt::format("1|{}|600|8.7385", sh)});
  EXPECT_EQ(query_text(db(), "SELECT status FROM trade_cycles"), "OPEN");

  // The rest, 29 days held, with the remaining 210.00 of dividend.
  Json rest = booked(sh, "2024-01-31", "SELL", "13", 600);
  EXPECT_EQ(rest["dividendWithholdingTax"], "42.00");
  EXPECT_EQ(rest["tradeTax"], "7.80");
  EXPECT_EQ(rest["feeTotal"], "54.96");
  EXPECT_EQ(rest["amount"], "7745.04");
  EXPECT_EQ(balance(), "2851.94");
  EXPECT_TRUE(positions().empty());
  // Revenue is both sales plus the dividend, 12507.14 + 350.00 = 12857.14, and profit is that less
  // the 10005.20 paid. The average sell price ignores fees: (4800 + 7800) / 1000 = 12.6.
  EXPECT_EQ(cycles(), std::vector<std::string>{"CLOSED|2024-01-02|2024-01-31|10005.20|12507.14|350.00|10005.20|"
                                               "12857.14|2851.94|0.2850|3.4675|1|2|1|30|10|12.6"});
}

TEST_F(TransactionCommandsTest, OnlyShanghaiAndShenzhenSalesOweWithholdingTax) {
  struct Case {
    const char* code;
    const char* tax;
    const char* fee_transfer;
  };
  // Bought, paid 100.0 of dividend, sold 59 days later: the mid bracket's 10 percent.
  const Case cases[] = {
      {"000001", "10.0", "0"},    // SZ stock, SZ transfer rate 0
      {"510300", "10.0", "0"},    // an SH fund: taxed, no transfer fee
      {"830799", "0", "0.20"},    // BJ: SH transfer rate, no withholding tax
      {"00700", "0", "0"},        // HK
  };
  // Every security gets its own purchase and dividend, so the cases share the account's cash but
  // no holding. The expected tax is "10.0" rather than "10.00" because the dividend of 0.1 x 1000
  // carries one decimal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::int64_t id = security(c.code);
    booked(id, "2024-01-02", "BUY", "10", 1000);
    booked(id, "2024-01-05", "DIVIDEND", "0.1", 1000);
    Json sale = booked(id, "2024-03-01", "SELL", "10", 1000);
    EXPECT_EQ(sale["dividendWithholdingTax"], c.tax);
    EXPECT_EQ(sale["feeTransfer"], c.fee_transfer);
  }
}

TEST_F(TransactionCommandsTest, TheBracketsAreTheUsersSettingsReadAtEverySale) {
  const auto settings_file = roaming() / "users" / "default" / "system_settings.json";
  const std::int64_t bj = security("830799");
  for (std::int64_t id : {sh, bj}) {
    booked(id, "2024-01-02", "BUY", "10", 1000);
    booked(id, "2024-01-05", "DIVIDEND", "0.1", 1000);
  }
  // The stream is a temporary that closes at the end of this statement, so the file is complete on
  // disk before the next sale reads it. No restart or reload lies between the two, which shows
  // that the rates are not kept from an earlier read.
  std::ofstream(settings_file) << R"({"dividendTaxRateShortHoldingPct": 50})";
  // The 100 shares sold carry 10.0 of the 100.0 dividend, and half of that is 5.0. They were held
  // for 8 days, which falls in the short bracket.
  EXPECT_EQ(booked(sh, "2024-01-10", "SELL", "10", 100)["dividendWithholdingTax"], "5.0");

  // A settings file that cannot be read fails a sale that needs it, and stores nothing;
  // a sale that owes no withholding tax never reads it.
  std::ofstream(settings_file) << "{not json";
  const auto before = ledger_snapshot();
  Reply refused = trade(account, sh, "2024-01-11", "SELL", "10", 100);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(Json::parse(refused.json)["code"], "INVALID_ARGUMENT");
  EXPECT_EQ(ledger_snapshot(), before);
  EXPECT_EQ(booked(bj, "2024-01-11", "SELL", "10", 100)["dividendWithholdingTax"], "0");
}

TEST_F(TransactionCommandsTest, BonusSharesAreFreeAndDiluteThePosition) {
  booked(sh, "2024-03-01", "BUY", "10", 1000);
  const std::string cash = balance();
  Json bonus = booked(sh, "2024-03-05", "DIVIDEND_STOCK", "12.5", 100);
  EXPECT_EQ(bonus["txnType"], "DIVIDEND_STOCK");
  // The price of 12.5 sent with the bonus is dropped, so neither price nor amount can reach the
  // cash.
  EXPECT_EQ(bonus["price"], "0");
  EXPECT_EQ(bonus["amount"], "0");
  EXPECT_EQ(bonus["feeTotal"], "0");
  // The stored spelling has no underscore, unlike the one in requests and replies. SQL that
  // filters on the type must use this form.
  EXPECT_EQ(query_text(db(), "SELECT txn_type FROM transactions WHERE id = 2"), "DIVIDENDSTOCK");
  EXPECT_EQ(balance(), cash);
  // The cost of 10005.20 is unchanged and now spread over 1100 shares, which gives 9.0956.
  EXPECT_EQ(positions(), std::vector<std::string>{fmt::format("1|{}|1100|9.0956", sh)});
}

TEST_F(TransactionCommandsTest, TheTradeDateKeepsItsTimeAndADayAloneIsMidnight) {
  Json day_only = booked(sh, "2024-03-05", "BUY", "10", 100);
  Json timed = booked(sh, "2024-03-05 14:30:15", "BUY", "10", 100);
  EXPECT_EQ(day_only["txnDate"], "2024-03-05T00:00:00");
  EXPECT_EQ(timed["txnDate"], "2024-03-05T14:30:15");
  // The reply's own form is read back as the same instant.
  Json echoed = booked(sh, timed["txnDate"].get<std::string>(), "BUY", "10", 100);
  EXPECT_EQ(echoed["txnDate"], "2024-03-05T14:30:15");
  // Whichever form came in, the column holds a space between date and time, while replies use a T.
  // A missing note is stored as NULL, not as an empty string.
  EXPECT_EQ(query_rows(db(), "SELECT txn_date, note FROM transactions ORDER BY id"),
            (std::vector<std::string>{"2024-03-05 00:00:00|NULL", "2024-03-05 14:30:15|NULL", "2024-03-05 14:30:15|NULL"}));
  // The note is stored as given, blanks and all.
  ok("create_transaction", fmt::format(R"({{"input":{{"platformId":1,"securityId":{},"txnDate":"2024-03-06",)"
                                       R"("txnType":"SELL","price":10.5,"quantity":50,"note":"  止盈 "}}}})",
                                       sh));
  EXPECT_EQ(query_text(db(), "SELECT price || '|' || note FROM transactions WHERE id = 4"), "10.5|  止盈 ");
}

TEST_F(TransactionCommandsTest, WithoutAPriceTheTradeTakesTheReferencePrice) {
  ASSERT_TRUE(testing::exec(db(), fmt::format("UPDATE securities SET current_price = '10.12345' WHERE id = {}", sh)));
  Json buy = booked(sh, "2024-03-05", "BUY", "0", 100);
  // A price of zero asks for the security's current price, cut to four decimals. The value ends in
  // a 5 on purpose: rounding half up would give 10.1235. The lookup command below must agree with
  // what the trade books.
  EXPECT_EQ(buy["price"], "10.1234");
  EXPECT_EQ(call("get_trade_reference_price", fmt::format(R"({{"securityId":{}}})", sh)), (Reply{true, "\"10.1234\""}));
  EXPECT_EQ(call("get_trade_reference_price", R"({"securityId":999})"), (Reply{false, not_found("证券 999")}));
  EXPECT_FALSE(call("get_trade_reference_price", "{}").ok);
}

TEST_F(TransactionCommandsTest, EveryRefusedInputStoresNothing) {
  const std::int64_t other = platform("券商B");
  const std::int64_t sz = security("000001");
  booked(sh, "2024-03-01", "BUY", "10", 1000);
  // Taken after the second account, the second security and the first purchase exist, so any
  // difference found later comes from a refused call.
  const auto before = ledger_snapshot();

  struct Case {
    std::int64_t platform;
    std::int64_t security;
    const char* date;
    const char* type;
    const char* price;
    std::int64_t qty;
    std::string reply;
  };
  // Several rows are wrong in two ways and fix which check speaks first. Security 999 with price
  // 0, for instance, must be reported as a missing security, not as one without a reference price.
  // The row for the other account shows that a holding in one account does not cover a sale in
  // another.
  const Case cases[] = {
      {account, sh, "2024-03-05", "BUY", "10", 0, invalid("数量必须大于 0")},
      {account, sh, "not a date", "SELL", "10", -5, invalid("数量必须大于 0")},  // quantity before the date
      {account, sh, "2024/03/05", "BUY", "10", 100, bad_date("2024/03/05")},
      {account, sh, "2024-03-05T14:30:15Z", "BUY", "10", 100, bad_date("2024-03-05T14:30:15Z")},
      {account, sh, " 2024-03-05", "BUY", "10", 100, bad_date(" 2024-03-05")},
      {account, sh, "2024-02-30", "BUY", "10", 100, bad_date("2024-02-30")},
      {account, sh, "2024-03-05 24:00:00", "BUY", "10", 100, bad_date("2024-03-05 24:00:00")},
      {account, sh, "2024-03-05", "BUY", "0", 100, not_found(fmt::format("证券 {} 暂无可用参考价", sh))},
      // A dividend is cash per share: it never takes the share's reference price.
      {account, sh, "2024-03-05", "DIVIDEND", "-1", 100, invalid("每股分红金额必须大于 0")},
      {account, sh, "2024-03-05", "DIVIDEND", "0", 100, invalid("每股分红金额必须大于 0")},
      // Dated before the cycle's first row, or above the holding at its date: the
      // pair's replay would refuse them, so recording does too.
      {account, sh, "2024-02-29", "SELL", "10", 100, invalid("当前证券无可用持仓周期，请先录入买入交易")},
      {account, sh, "2024-02-29", "DIVIDEND", "0.1", 100, invalid("当前证券无可用持仓周期，请先录入买入交易")},
      {account, sh, "2024-02-28 23:59:59", "DIVIDEND_STOCK", "0", 10, invalid("当前证券无可用持仓周期，请先录入买入交易")},
      {999, sh, "2024-03-05", "BUY", "10", 100, not_found("平台 999")},
      {account, 999, "2024-03-05", "BUY", "10", 100, not_found("证券 999")},
      {account, 999, "2024-03-05", "BUY", "0", 100, not_found("证券 999")},
      {account, sz, "2024-03-05", "SELL", "10", 100, invalid("当前证券无可用持仓周期，请先录入买入交易")},
      {account, sz, "2024-03-05", "DIVIDEND", "0.1", 100, invalid("当前证券无可用持仓周期，请先录入买入交易")},
      {account, sz, "2024-03-05", "DIVIDEND_STOCK", "0", 100, invalid("当前证券无可用持仓周期，请先录入买入交易")},
      {other, sh, "2024-03-05", "SELL", "10", 100, invalid("当前证券无可用持仓周期，请先录入买入交易")},
      {account, sh, "2024-03-05", "SELL", "10", 1001, invalid("卖出数量超出当前持仓")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.date + " " + std::to_string(c.qty));
    EXPECT_EQ(trade(c.platform, c.security, c.date, c.type, c.price, c.qty), (Reply{false, c.reply}));
    EXPECT_EQ(ledger_snapshot(), before);
  }

  // Inputs the argument decoding refuses before the body runs.
  for (const char* input :
       {R"({"platformId":1,"securityId":1,"txnDate":"2024-03-05","txnType":"BUY","price":"10","quantity":1.5})",
        R"({"platformId":1,"securityId":1,"txnDate":"2024-03-05","txnType":"HOLD","price":"10","quantity":1})",
        R"({"platformId":1,"securityId":1,"txnDate":"2024-03-05","txnType":"BUY","price":null,"quantity":1})",
        R"({"platformId":1,"securityId":1,"txnDate":"2024-03-05","txnType":"BUY","price":"ten","quantity":1})",
        R"({"platformId":1,"securityId":1,"txnType":"BUY","price":"10","quantity":1})"}) {
    SCOPED_TRACE(input);
    Reply r = call("create_transaction", std::string(R"({"input":)") + input + "}");
    EXPECT_FALSE(r.ok);
    // Decoding errors come back as a bare JSON string, hence the leading quote, not as an object
    // with a code. Only the prefix is compared, since the rest depends on the field; rfind with
    // position 0 matches at the start alone.
    EXPECT_EQ(r.json.rfind("\"invalid args `input` for command `create_transaction`: ", 0), 0u) << r.json;
  }
  EXPECT_EQ(ledger_snapshot(), before);

  // A back-dated sale above what was held at its date, though within today's holding.
  booked(sh, "2024-03-04", "BUY", "10", 500);
  // On 03-02 only the first 1000 shares were held; the 500 bought on 03-04 do not count, although
  // today's holding is 1500.
  EXPECT_EQ(trade(account, sh, "2024-03-02", "SELL", "10", 1200), (Reply{false, invalid("卖出数量超出当前持仓")}));
  // A back-dated sale that fits its date but leaves a later sale uncovered.
  booked(sh, "2024-03-03", "SELL", "10", 900);
  const auto with_sale = ledger_snapshot();
  // Selling 200 on 03-02 would leave 800 for the 900 sold on 03-03. Selling 100, as below, leaves
  // exactly 900.
  EXPECT_EQ(trade(account, sh, "2024-03-02", "SELL", "10", 200), (Reply{false, invalid("卖出数量超出当前持仓")}));
  EXPECT_EQ(ledger_snapshot(), with_sale);
  booked(sh, "2024-03-02", "SELL", "10", 100);  // within every later holding

  // Shares past what any listing holds are refused before they could wrap into no position.
  const std::int64_t sz_id = security("000001");
  const auto before_huge = ledger_snapshot();
  // The count still fits a 64-bit integer and the amount is only 5 x 10^14, so it is the limit on
  // shares that refuses this, not the one on money.
  EXPECT_EQ(trade(account, sz_id, "2024-03-01", "BUY", "0.0001", 5'000'000'000'000'000'000),
            (Reply{false, invalid("成交数量超出可记录范围")}));
  EXPECT_EQ(ledger_snapshot(), before_huge);

  // Selling exactly what is held is allowed and closes the cycle. The back-dated sales
  // emptied the first holding on 03-03, so the purchase of 03-04 opened a cycle of its own.
  booked(sh, "2024-03-05", "SELL", "10", 500);
  EXPECT_EQ(query_rows(db(), "SELECT status || '|' || start_date || '|' || end_date FROM trade_cycles WHERE "
                             "security_id = " + std::to_string(sh) + " ORDER BY start_date"),
            (std::vector<std::string>{"CLOSED|2024-03-01|2024-03-03", "CLOSED|2024-03-04|2024-03-05"}));
}

}  // namespace
}  // namespace vorlane
