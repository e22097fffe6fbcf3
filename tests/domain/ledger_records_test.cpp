/*
 * Pins the exact JSON text written for the ledger, tag, journal and finance records, and the step
 * that turns a stored transaction row into a transaction. Records are filled in by hand and
 * compared as whole strings, so key order, nulls for absent optionals and the scale of decimals
 * are part of what is fixed. A row has to pass through transaction_from_row, which can fail,
 * before it is written. The type readers are checked the other way, from parsed JSON to an
 * enumerator.
 */
#include <gtest/gtest.h>

#include "domain/models/ledger.hpp"
#include "domain/models/tags_journal.hpp"

namespace vorlane {
namespace {

// The text must be a valid decimal, because the parse result is dereferenced unchecked. The scale
// of the text survives: "-150.00" is written back with both zeros.
Decimal dec(const char* text) {
  return *Decimal::parse(text);
}
// Takes times with or without seconds, or with a fraction, as the tests below do. The text must be
// valid here too, since the result is dereferenced unchecked.
DateTime at(const char* text) {
  return *parse_date_time_text(text);
}

TEST(LedgerJson, PlatformWritesEveryKeyInOrderWithDecimalsAsStrings) {
  // The margin amounts, updated_at and note are left unset, so the expected text also fixes their
  // defaults: "0" for a decimal and null for an absent optional.
  Platform p;
  p.id = 3;
  p.name = "华泰 \"主\"";
  p.commission_rate_stock = dec("0.00025");
  p.commission_rate_fund = dec("0.0001");
  p.tax_rate = dec("0.0005");
  p.transfer_fee_rate_sh = dec("0.00001");
  p.transfer_fee_rate_sz = dec("0.0");
  p.min_fee = dec("5.0");
  p.balance = dec("-150.00");
  p.enable_margin = true;
  p.is_default = false;
  // The quotes in the name come out escaped while its Chinese characters stay as they are, and
  // "0.0" is not shortened to the "0" of an unset decimal.
  EXPECT_EQ(to_json_text(p),
            R"({"id":3,"name":"华泰 \"主\"","commissionRateStock":"0.00025","commissionRateFund":"0.0001",)"
            R"("taxRate":"0.0005","transferFeeRateSh":"0.00001","transferFeeRateSz":"0.0","minFee":"5.0",)"
            R"("balance":"-150.00","enableMargin":true,"marginRate":"0","marginRatio":"0","marginLimit":"0",)"
            R"("usedMarginLimit":"0","singleStockLimit":"0","forceLiquidationLine":"0","warningLine":"0",)"
            R"("isDefault":false,"updatedAt":null,"note":null})");
}

TEST(LedgerJson, SecurityWritesEnumerationsAsJsonTexts) {
  Security s;
  s.id = 1;
  s.code = "600519";
  s.api_code = "sh600519";
  s.name = "贵州茅台";
  s.market = Market::SH;
  s.sec_type = SecurityType::Fund;
  s.current_price = dec("1688.00");
  s.prev_close = dec("1700");
  // Held as text, so it keeps its space when written, unlike the DateTime fields, which get a T.
  s.updated_at = "2024-03-01 15:00:00";
  EXPECT_EQ(to_json_text(s),
            R"({"id":1,"code":"600519","apiCode":"sh600519","name":"贵州茅台","pinyinAbbr":null,)"
            R"("pinyinFull":null,"market":"SH","secType":"FUND","industry":null,"currentPrice":"1688.00",)"
            R"("prevClose":"1700","updatedAt":"2024-03-01 15:00:00","note":null})");
}

// Builds a row in which just the two inputs of the tax split vary; the note stays unset for a test
// to add.
TransactionRow trade_row(const char* fee_tax, const char* fee_other) {
  TransactionRow r;
  r.id = 7;
  r.platform_id = 1;
  r.security_id = 2;
  r.txn_date = at("2024-03-01 09:30:00");
  r.txn_type = TransactionType::DividendStock;
  r.price = dec("10.50");
  r.quantity = 100;
  r.amount = dec("-1055.00");
  r.fee_total = dec("5.00");
  r.fee_commission = dec("5.00");
  r.fee_tax = dec(fee_tax);
  r.fee_transfer = dec("0.01");
  r.fee_other = dec(fee_other);
  return r;
}

// The withholding tax is taken from the row's fee_other, and trade_tax is fee_tax less fee_other,
// held at zero when that is negative.
TEST(LedgerJson, TransactionSplitsTheTaxesOfItsRow) {
  struct Case {
    const char* fee_tax;
    const char* fee_other;
    const char* trade_tax;
  };
  const Case cases[] = {
      {"5.00", "0.00", "5.00"},  // a sell's stamp tax
      {"2.00", "2.00", "0.00"},  // a dividend's withholding tax only: a zero keeps its scale
      {"1.00", "2.00", "0"},     // a negative rest is a plain zero
      {"1.5", "0.25", "1.25"},   // the larger scale
  };
  for (const auto& c : cases) {
    auto t = transaction_from_row(trade_row(c.fee_tax, c.fee_other));
    ASSERT_TRUE(t);
    // Compared as text, since "0.00" and "0" are equal as numbers and a lost scale would go
    // unnoticed.
    EXPECT_EQ(t->trade_tax.to_string(), c.trade_tax) << c.fee_tax << " - " << c.fee_other;
    EXPECT_EQ(t->dividend_withholding_tax.to_string(), c.fee_other);
    EXPECT_EQ(t->fee_other.to_string(), c.fee_other);
    EXPECT_EQ(t->fee_tax.to_string(), c.fee_tax);
  }
}

TEST(LedgerJson, TransactionGolden) {
  auto row = trade_row("2.00", "2.00");
  row.note = "分红\n再投";
  auto t = transaction_from_row(row);
  ASSERT_TRUE(t);
  EXPECT_EQ(
      to_json_text(*t),
      R"({"id":7,"platformId":1,"securityId":2,"txnDate":"2024-03-01T09:30:00","txnType":"DIVIDEND_STOCK",)"
      R"("price":"10.50","quantity":100,"amount":"-1055.00","feeTotal":"5.00","feeCommission":"5.00",)"
      R"("feeTax":"2.00","tradeTax":"0.00","dividendWithholdingTax":"2.00","feeTransfer":"0.01",)"
      R"("feeOther":"2.00","feeMisc":"0","note":"分红\n再投","relatedId":null})");
}

TEST(LedgerJson, TransactionFromRowReportsAnOverflowInsteadOfWrapping) {
  // The first number is 2^96 - 1. Taking away -1 adds one, and the resulting 2^96 is expected to
  // come back as a Db error.
  auto row = trade_row("79228162514264337593543950335", "-1");
  auto t = transaction_from_row(row);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind(), AppError::Kind::Db);
}

TEST(LedgerJson, FundFlowWritesTheJsonTextAndDateTimesWithT) {
  PlatformFundFlow f;
  f.id = 4;
  f.platform_id = 1;
  f.flow_type = FundFlowType::OtherIncome;
  f.amount = dec("12.30");
  f.occurred_at = at("2024-03-01 09:30");
  // The fraction is written with three digits, so .25 becomes .250; a whole second, as in
  // occurred_at, gets no fraction.
  f.created_at = at("2024-03-01 09:31:02.25");
  EXPECT_EQ(
      to_json_text(f),
      R"({"id":4,"platformId":1,"flowType":"OTHER_INCOME","amount":"12.30","occurredAt":"2024-03-01T09:30:00",)"
      R"("createdAt":"2024-03-01T09:31:02.250","note":null})");
}

TEST(LedgerJson, FundFlowAndTransactionTypeReadersTakeOnlyJsonTexts) {
  struct Case {
    const char* json;
    const char* result;
  };
  const Case cases[] = {
      {R"({"DEPOSIT":null})", "DEPOSIT"},
      {R"("OTHER_EXPENSE")", "OTHER_EXPENSE"},
      {R"("deposit")",
       "unknown variant `deposit`, expected one of `DEPOSIT`, `WITHDRAW`, `INTEREST`, `TAX`, `DIVIDEND`, "
       "`OTHER_INCOME`, `OTHER_EXPENSE`"},
      {R"("OTHERINCOME")",
       "unknown variant `OTHERINCOME`, expected one of `DEPOSIT`, `WITHDRAW`, `INTEREST`, `TAX`, `DIVIDEND`, "
       "`OTHER_INCOME`, `OTHER_EXPENSE`"},
  };
  // The result column holds the enumerator's text on success and the error text on failure. An
  // object with the variant as its key and null as its value reads like the plain string.
  for (const auto& c : cases) {
    auto v = read_json<FundFlowType>(JsonIn(*parse_json(c.json)));
    EXPECT_EQ(v ? std::string(enum_json_text(*v)) : v.error().text(), c.result) << c.json;
  }
  auto stock = read_json<TransactionType>(JsonIn(*parse_json(R"("DIVIDEND_STOCK")")));
  ASSERT_TRUE(stock);
  EXPECT_EQ(*stock, TransactionType::DividendStock);
}

TEST(TagsJournalJson, AbsentOptionalsAreNullAndTextsAsStored) {
  Tag tag{5, "追涨", "BUY_LOGIC", "#6366f1", std::nullopt, true, "2024-01-01 00:00:00", 0};
  EXPECT_EQ(to_json_text(tag),
            R"({"id":5,"name":"追涨","category":"BUY_LOGIC","color":"#6366f1","icon":null,"isSystem":true,)"
            R"("createdAt":"2024-01-01 00:00:00","usageCount":0})");
  TransactionTags list{9, {tag}};
  // The count is optional: 0 above is written as a number, while an absent count becomes null.
  list.tags[0].usage_count.reset();
  EXPECT_EQ(to_json_text(list),
            R"({"transactionId":9,"tags":[{"id":5,"name":"追涨","category":"BUY_LOGIC","color":"#6366f1",)"
            R"("icon":null,"isSystem":true,"createdAt":"2024-01-01 00:00:00","usageCount":null}]})");

  TradeJournal journal{1, "2024-03-01", std::nullopt, "# 复盘", 3, std::nullopt, "2024-03-01 20:00:00"};
  EXPECT_EQ(to_json_text(journal),
            R"({"id":1,"date":"2024-03-01","title":null,"contentMd":"# 复盘","moodScore":3,"createdAt":null,)"
            R"("updatedAt":"2024-03-01 20:00:00"})");
  EXPECT_EQ(to_json_text(std::optional<TradeJournal>()), "null");  // a day without a journal

  // A zero id and an empty note are present values, so neither turns into null.
  PerformanceNote note{0, "2024-03-01", "", "2024-03-01 20:00:00"};
  EXPECT_EQ(to_json_text(note),
            R"({"platformId":0,"date":"2024-03-01","note":"","updatedAt":"2024-03-01 20:00:00"})");
}

TEST(TagsJournalJson, FinanceRecords) {
  FinanceCategory category{2, 1, "餐饮", "EXPENSE", 0, std::nullopt, true, false};
  EXPECT_EQ(to_json_text(category),
            R"({"id":2,"parentId":1,"name":"餐饮","categoryType":"EXPENSE","sortOrder":0,"icon":null,)"
            R"("isActive":true,"isDefault":false})");
  // occurred_at is plain text here, so "2024/3/1" is written back without being normalised.
  FinanceTransaction txn{8,          "TRANSFER",   std::nullopt, dec("100.00"), std::nullopt,
                         "2024/3/1", std::nullopt, "a,b"};
  EXPECT_EQ(to_json_text(txn),
            R"({"id":8,"txnType":"TRANSFER","direction":null,"amount":"100.00","categoryId":null,)"
            R"("occurredAt":"2024/3/1","note":null,"tags":"a,b"})");
}

}  // namespace
}  // namespace vorlane
