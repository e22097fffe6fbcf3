/*
 * Feeds tables of statement cells, header titles and pasted lines to the import's reading
 * functions and compares each result with the wanted value beside it. For dates, trade types and
 * codes, an empty wanted string means that the cell gave nothing usable. Header maps are turned
 * into short text by a helper, so that one string comparison covers the mapped fields and their
 * columns. The tests share no state and can run in any order, and most loops print the failing
 * input.
 */
#include "services/import/cell_normalizers.hpp"

#include <gtest/gtest.h>

#include "services/import/header_mapping.hpp"
#include "services/import/pasted_statement.hpp"

namespace vorlane {
namespace {

TEST(StatementCells, TradeDatesByFormatFallbackAndLeadingDigits) {
  // Seven digits show how a run without separators is cut: 2024115 gives the month two digits, 11,
  // and leaves 5 for the day, hence 2024-11-05. A day must exist in its month, so 2024-02-30
  // yields the empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-01-15 09:30:00", "2024-01-15"}, {"2024/1/5", "2024-01-05"},
      {"2024.01.15", "2024-01-15"},          {"20240115", "2024-01-15"},
      {"2024年1月15日", "2024-01-15"},       {"2024年1月15", "2024-01-15"},
      {"2024-01-15T09:30:00", "2024-01-15"}, {"2024115", "2024-11-05"},
      {"2024/01-15", "2024-01-15"},  // only the fallback reads it
      {"1989/12-31", ""},                    {"1989-12-31", "1989-12-31"},  // the fallback's year bounds
      {"20240115abc", "2024-01-15"},         {"20240115 成交", "2024-01-15"},
      {"600519", ""},                        {"贵州茅台", ""},  // greedy fields: no backtracking into a date
      {" 2024-1-5 ", "2024-01-05"},          {"2024-02-30", ""},
      {"2024-01-15 25:00:00", "2024-01-15"},  // the date part alone is still a date
      {"", ""},                              {"\u3000", ""},
      {"2024- 01-15", ""},                   // no blank is skipped inside a field
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_trade_date(in), want) << in;
}

// A year written with two digits is this century's where the year comes first with "-"
// or "/"; every other short year is no date rather than a year of the first millennium.
TEST(StatementCells, ShortYearsAreThisCenturysOrNoDate) {
  // The first field is taken as the year even where another order would also make a date: 11/02/26
  // is 2011-02-26.
  const std::pair<const char*, const char*> cases[] = {
      {"26-11-03", "2026-11-03"},          {"26/11/03", "2026-11-03"},
      {"11/02/26", "2011-02-26"},          {"24/1/5", "2024-01-05"},
      {"26-11-03 14:30:00", "2026-11-03"}, {"26/02/29", ""},  // 2026 has no 29 February
      {"26.11.03", ""},                    {"26年11月3日", ""},
      {"6-11-03", ""},                     {"126-11-03", ""},
      {"1126-11-02", "1126-11-02"},  // four digits as written: the range check refuses it
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_trade_date(in), want) << in;
}

TEST(StatementCells, TradeTimesKeptBesideTheDate) {
  // The inner pair is the date cell and the time cell. A time is added to a date but cannot stand
  // without one, so an empty date cell gives an empty result. Fractions of a second are dropped:
  // 09:30:12.5 becomes 09:30:12.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"2026-11-06 14:30", ""}, "2026-11-06 14:30:00"},
      {{"2026-11-06T09:30:12.5", ""}, "2026-11-06 09:30:12"},
      {{"2026/11/6 9:05:00", ""}, "2026-11-06 09:05:00"},
      {{"20261106 143000", ""}, "2026-11-06 14:30:00"},
      {{"2026-11-06", "14:30:00"}, "2026-11-06 14:30:00"},
      {{"2026-11-06", "93012"}, "2026-11-06 09:30:12"},          // six-digit times lose their zero
      {{"2026-11-06 10:00:00", "14:30"}, "2026-11-06 14:30:00"}, // the time column decides
      {{"2026-11-06", "2026-11-06 14:30:00"}, "2026-11-06 14:30:00"},
      {{"2026-11-06", ""}, "2026-11-06"},
      {{"2026-11-06", "25:00"}, "2026-11-06"},                   // no such time: the day alone
      {{"2026-11-06", "600519"}, "2026-11-06"},                  // not a time of day
      {{"", "14:30"}, ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(normalize_trade_date_time(in.first, in.second), want) << in.first << " / " << in.second;
  }
}

TEST(StatementCells, TradeTypesInGroupOrder) {
  // Trimming and upper-casing come before the match, so " buy " and "s" are recognised. Labels
  // sharing a character still part: 红利税 is a cash dividend, 红股入账 a stock dividend.
  const std::pair<const char*, const char*> cases[] = {
      {"买入", "BUY"},        {"证券买入", "BUY"},   {"新股申购", "BUY"},          {"卖出", "SELL"},
      {"融券卖出", "SELL"},   {"股息红利税补缴", "DIVIDEND"}, {"送红股", "DIVIDEND_STOCK"},
      {"红股入账", "DIVIDEND_STOCK"}, {"红利税", "DIVIDEND"}, {"正回购", "BUY"}, {"逆回购", "SELL"},
      {" buy ", "BUY"},       {"s", "SELL"},         {"div", "DIVIDEND"},          {"bonus", "DIVIDEND_STOCK"},
      {"\u017F", "SELL"},     // long s upper-cases to S without any locale
      {"转账", ""},           {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(classify_trade_type(in).first, want) << in;
  // The second value is a label for the type, which need not be the cell's own text: 派息 comes back
  // as 现金分红.
  EXPECT_EQ(classify_trade_type("卖出").second, "卖出");
  EXPECT_EQ(classify_trade_type("派息").second, "现金分红");
}

TEST(StatementCells, SecurityCodesAndAmounts) {
  // Exchange prefixes and suffixes are cut and short numbers filled with zeros to six characters,
  // the sign counted: -5 becomes -00005. Longer codes such as 1234567 stay whole.
  const std::pair<const char*, const char*> codes[] = {
      {"sh600519", "600519"}, {"600519.SH", "600519"}, {"600519.SS", "600519"}, {"600519.XSHG", "600519"},
      {"1", "000001"},        {"000001.XSHE", "000001"}, {"1234567", "1234567"}, {"HK00700", "HK00700"},
      {"SHOP", "OP"},         {"  ", ""},               {"", ""},               {"-5", "-00005"},
  };
  for (const auto& [in, want] : codes) EXPECT_EQ(normalize_security_code(in), want) << in;
  // Unreadable amounts and blank ones both end as 0, so the result does not tell them apart.
  // Trailing zeros survive: 1,234.50 stays 1234.50.
  const std::pair<const char*, const char*> amounts[] = {
      {"¥1,234.50", "1234.50"}, {"￥ 12", "0"}, {"12元", "0"}, {"$-3.5", "-3.5"}, {"", "0"}, {"1.", "1"},
  };
  for (const auto& [in, want] : amounts) EXPECT_EQ(parse_amount_cell(in).to_string(), want) << in;
}

TEST(StatementCells, PriceAndQuantityDerivationAndMessages) {
  struct Case {
    const char* type;
    const char* price;
    const char* quantity;
    const char* amount;
    const char* want_price;
    std::int64_t want_quantity;
    // Compared as a whole list, so the number of messages and their order, price or dividend
    // amount before quantity, are part of the contract.
    std::vector<std::string> messages;
  };
  // A missing price or quantity is worked out from the amount: 3300 / 200 = 16.5 and 3300 / 16.5 =
  // 200. A derived price is cut to four decimals (10 / 3 = 3.3333) and a derived quantity to a
  // whole number, whereas a written quantity is rounded, 100.5 to 101, and loses its sign. A cash
  // dividend with just an amount becomes that price times 1; a stock dividend has its price set to
  // 0 and needs no price.
  const Case cases[] = {
      {"BUY", "0", "200", "3300", "16.5", 200, {}},
      {"BUY", "16.5", "", "3300", "16.5", 200, {}},
      {"BUY", "16.5", "0", "0", "16.5", 0, {"成交数量必须大于 0"}},
      {"SELL", "3", "", "1000", "3", 333, {}},  // the quotient truncated
      {"BUY", "0", "3", "10", "3.3333", 3, {}},
      {"", "10.50", "100", "", "10.50", 100, {}},
      {"BUY", "", "", "", "0", 0, {"成交单价必须大于 0", "成交数量必须大于 0"}},
      {"DIVIDEND", "", "", "88.00", "88.00", 1, {}},
      {"DIVIDEND", "", "", "", "0", 0, {"分红金额必须大于 0", "分红数量必须大于 0"}},
      {"DIVIDEND_STOCK", "12", "0", "", "0", 0, {"成交数量必须大于 0"}},
      {"BUY", "1", "-300", "", "1", 300, {}},
      {"BUY", "1", "100.5", "", "1", 101, {}},
      {"BUY", "1", "1,000", "", "1", 1000, {}},
      {"BUY", "1", "1e400", "", "1", INT64_MAX, {}},
      {"BUY", "1", "-9223372036854775808", "", "1", INT64_MAX, {}},  // its absolute value does not fit
      {"BUY", "1", "nan", "", "1", 0, {"成交数量必须大于 0"}},
      {"BUY", "1", "¥100", "", "1", 0, {"成交数量必须大于 0"}},
  };
  for (const auto& c : cases) {
    const auto r = resolve_price_quantity(c.type, c.price, c.quantity, c.amount);
    EXPECT_EQ(r.price.to_string(), c.want_price) << c.type << " " << c.price << " " << c.quantity;
    EXPECT_EQ(r.quantity, c.want_quantity) << c.quantity;
    EXPECT_EQ(r.messages, c.messages) << c.type << " " << c.price << " " << c.quantity;
  }
}

// Lists the mapped fields as "field=column" in the order of the StatementField values, not of the
// columns: Transfer Fee, Stamp Duty, Update Time gives "date=2 commission=0 tax=1". Unmapped
// fields are left out.
std::string mapping(std::vector<std::string> titles) {
  const FieldMap map = map_statement_headers(titles);
  std::string out;
  for (std::size_t f = 0; f < kStatementFieldCount; ++f) {
    if (auto c = map.columns[f]) {
      if (!out.empty()) out += ' ';
      out += std::string(statement_field_name(static_cast<StatementField>(f))) + "=" + std::to_string(*c);
    }
  }
  return out;
}

TEST(StatementHeaders, TitlesMapByRuleOrder) {
  // Where two titles fit one field, the stronger title can win from either side: 成交金额 takes the
  // amount from 发生金额 whether it stands first or second. Blanks and a closing colon do not hinder a
  // match, as "备 注：" shows.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"证券代码", "证券名称"}, "code=0 name=1"},
      {{"证券余额"}, "code=0"},
      {{"证券代码", "证券余额"}, "code=0"},  // a balance column never takes the codes' place
      {{"证券代码", "证券发生数"}, "code=0 quantity=1"},
      {{"股票余额", "股东账户", "业务名称"}, "platform=1 name=2"},
      {{"经手费", "证管费", "其他费用", "其他手续费"}, "other=3"},
      {{"Transfer Fee", "Stamp Duty", "Update Time"}, "date=2 commission=0 tax=1"},
      {{"成交日期", "交收日期"}, "date=1"},
      {{"成交日期", "成交时间"}, "date=0 time=1"},  // the time of day beside the date
      {{"成交时间", "成交日期"}, "date=1 time=0"},
      {{"成交时间", "委托时间"}, "date=0"},         // no date column: the first time is the date-time
      {{"数量", "成交数量"}, "quantity=1"},
      {{"成交数量", "数量"}, "quantity=1"},
      {{"成交数量", "发生数量"}, "quantity=0"},
      {{"发生金额", "成交金额"}, "amount=1"},
      {{"成交金额", "发生金额"}, "amount=0"},
      {{"资金发生数"}, "amount=0"},
      {{" 成交日期* ", "备 注：", "Trade Date"}, "date=2 note=1"},
  };
  for (const auto& [titles, want] : cases) EXPECT_EQ(mapping(titles), want) << titles.front();
}

TEST(StatementHeaders, HeaderChoiceAndMappedCells) {
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_FALSE(choose_header_row(Rows{{"日期"}, {"x"}}));
  // Rows 1 and 2 are equally good headers, so the expected index 1 fixes that the earlier one
  // wins. The check above shows that a lone date title is not enough to make a header.
  auto chosen = choose_header_row(Rows{{"title"}, {"日期", "代码", "价格", "数量"}, {"日期", "代码", "价格", "数量"}});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->index, 1u);
  // Only the first five candidates count.
  EXPECT_FALSE(choose_header_row(Rows{{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"日期", "代码"}}));

  // The map puts the date in column 0, the code in 1 and the note in 2, while the row below has
  // two cells.
  const FieldMap map = map_statement_headers({"日期", "代码", "备注"});
  const std::vector<std::string> row = {"2024-01-15", "\u3000 "};
  EXPECT_EQ(get_mapped_cell(row, map, StatementField::Date), "2024-01-15");
  EXPECT_FALSE(get_mapped_cell(row, map, StatementField::Code));  // blank
  EXPECT_FALSE(get_mapped_cell(row, map, StatementField::Note));  // the row is shorter
  EXPECT_FALSE(get_mapped_cell(row, map, StatementField::Price));  // not mapped
}

TEST(StatementLines, SplitByTabCommaOrWhiteSpace) {
  using V = std::vector<std::string>;
  // A tab in the line outranks commas, which keeps 1,234.50 whole and the empty last cell in
  // place. Without a tab the comma splits, also inside a number: 1,234.50 falls into 1 and 234.50.
  // White space splits when neither is present, and a run of it, ideographic spaces included,
  // counts as one break.
  EXPECT_EQ(split_statement_line("a\t1,234.50\t"), (V{"a", "1,234.50", ""}));
  EXPECT_EQ(split_statement_line("a, 1,234.50"), (V{"a", "1", "234.50"}));
  EXPECT_EQ(split_statement_line("600519\u3000 贵州茅台  100"), (V{"600519", "贵州茅台", "100"}));
}

}  // namespace
}  // namespace vorlane
