/*
 * Checks how database tables become workbook sheets, from the label file through the sheet names
 * to the cells a spreadsheet program reads back. The tests share one path: a mapping file under
 * the roaming folder supplies table and column labels, the export turns tables into named sheets,
 * and the writer saves them. The first two tests stop at the mapping file and at the sheet list.
 * The last one fills a ledger through app commands, exports it twice and compares the CSV text, so
 * the order of its steps matters: records, then labels, then exports, then conversion.
 */
#include "services/export/table_export.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file_io.hpp"
#include "services/finance/finance_test_support.hpp"
#include "support/soffice_csv.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

class TableExportTest : public testing::FinanceAppTest {
 protected:
  // Has to be the path the loader itself uses, since the tests write here and then read through
  // mapping().
  fs::path mapping_file() const { return roaming() / "users" / "default" / "export_field_mapping.json"; }
  Result<ExportFieldMappingConfig> mapping() {
    return load_export_field_mapping(state->known_folders(), std::nullopt);
  }
};

TEST_F(TableExportTest, TheMappingFileIsWrittenOnceAndReadStrictly) {
  auto fresh = mapping();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->tables.empty() && fresh->columns.empty());
  // The load above has created the file, so its exact default text is part of the check.
  EXPECT_EQ(read_text_file(mapping_file()), "{\n  \"tables\": {},\n  \"columns\": {}\n}");

  struct Case {
    std::string text;
    bool valid;
  };
  // An unknown top-level key is accepted, while a label that is not a string, a repeated key, a
  // leading byte order mark and text after the closing brace are each refused.
  const Case cases[] = {
      {"{}", true},
      {R"({"tables":{"transactions":"交易记录"},"other":1})", true},
      {R"({"tables":{"transactions":5}})", false},
      {R"({"tables":{},"tables":{}})", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(write_text_file_replacing(mapping_file(), c.text));
    auto read = mapping();
    EXPECT_EQ(read.has_value(), c.valid);
    if (!read) {
      // rfind with position 0 matches only at the start, so this fixes the prefix and leaves the
      // parser's own wording open.
      EXPECT_EQ(read.error().detail().rfind("字段映射配置格式非法: ", 0), 0u) << read.error().detail();
    }
    EXPECT_EQ(read_text_file(mapping_file()), c.text);  // never rewritten
  }
}

TEST_F(TableExportTest, RepeatedLabelsTakeTheNextFreeSuffix) {
  // Of these three only zz gets a sheet: the hyphen rules out bad-name, and only_bad has no column
  // with a plain name.
  sql("CREATE TABLE zz (a); CREATE TABLE \"bad-name\" (a); CREATE TABLE only_bad (\"b c\")");
  ExportFieldMappingConfig labels;
  labels.tables = {{"finance_categories", "A"}, {"finance_transactions", "a"}, {"zz", "A_2"}};
  auto sheets = export_tables(fin(), "fin", labels, std::nullopt);
  ASSERT_TRUE(sheets) << sheets.error().debug_text();
  std::vector<std::string> names;
  for (const auto& s : *sheets) names.push_back(s.name);
  // Names are compared without regard to case. "理财库_a" meets "理财库_A" and becomes "理财库_a_2"; the
  // label A_2 then meets that result and takes a further suffix, giving "理财库_A_2_2".
  EXPECT_EQ(names, (std::vector<std::string>{"理财库_A", "理财库_a_2", "理财库_A_2_2"}));
  // The writer accepts them all.
  EXPECT_TRUE(write_xlsx_sheets(dir / "names.xlsx", *sheets));
}

TEST_F(TableExportTest, ARealLedgerReadsBackWithLabelsWordsDatesAndMonths) {
  if (!testing::soffice_available()) GTEST_SKIP() << "LibreOffice (soffice) is needed to read workbooks back";
  // A year on, so that the ledger's days of 2025 lie before today.
  clock.set(testing::closed_market_instant() + std::chrono::days(365));
  // Must be the first platform created, because the fund flow below names platformId 1 outright.
  const std::int64_t p = platform("券商A");
  ASSERT_TRUE(
      call(
          "create_platform_fund_flow",
          R"({"input":{"platformId":1,"flowType":"DEPOSIT","amount":"10000","occurredAt":"2025-03-01 09:00:00"}})")
          .ok);
  ASSERT_TRUE(trade(p, security("600000"), "2025-03-03", "BUY", "10.00", 100).ok);
  ASSERT_TRUE(
      call(
          "create_finance_transaction",
          R"({"input":{"txnType":"EXPENSE","amount":"12.50","categoryId":1,"occurredAt":"2025-03-14 09:30:05","note":"午饭"}})")
          .ok);
  ASSERT_TRUE(
      call(
          "create_finance_transaction",
          R"({"input":{"txnType":"transfer","direction":"out","amount":"3","occurredAt":"2025-04-01T08:00:00"}})")
          .ok);
  // The slash cannot stand in a sheet name, so the CSV files below carry "流水_明细". Only txn_type
  // gets a column label; the other headers keep their column names.
  ASSERT_TRUE(write_text_file_replacing(
      mapping_file(),
      R"({"tables":{"finance_transactions":"流水/明细"},"columns":{"finance_transactions":{"txn_type":"类型"}}})"));

  const std::string all_book = (dir / "all.xlsx").string();
  const std::string march_book = (dir / "march.xlsx").string();
  EXPECT_EQ(call("export_all_system_data", Json{{"exportPath", all_book}}.dump()),
            (Reply{true, Json(all_book).dump()}));
  // Malformed months do not fail the call, and naming March more than once does not repeat its
  // row.
  const Json months{{"exportPath", march_book},
                    {"filter", {{"months", {" 2025-03 ", "2025-3", "2025-13", "2025-03"}}}}};
  EXPECT_EQ(call("export_finance_system_data", months.dump()), (Reply{true, Json(march_book).dump()}));
  ASSERT_TRUE(testing::convert_workbooks_to_csv({all_book, march_book}, dir.path()));

  const std::string header =
      "\"id\",\"类型\",\"direction\",\"amount\",\"category_id\",\"occurred_at\",\"note\",\"tags\"\n";
  // Ids and amounts are number cells (unquoted); words, dates and notes text.
  EXPECT_EQ(testing::read_csv(dir.path(), "march-理财库_流水_明细"),
            header + "1,\"支出\",,12.5,1,\"2025-03-14\",\"午饭\",\n");
  // The transfer was sent in lower case and with a time; it comes back as a word, an upper-case
  // direction and a bare date.
  EXPECT_EQ(testing::read_csv(dir.path(), "all-理财库_流水_明细"),
            header +
                "1,\"支出\",,12.5,1,\"2025-03-14\",\"午饭\",\n"
                "2,\"转账\",\"OUT\",3,,\"2025-04-01\",,\n");
  // A security's code keeps its leading zeros as text; its price is a figure.
  const std::string securities = testing::read_csv(dir.path(), "all-证券库_securities");
  EXPECT_NE(securities.find("\"000001\""), std::string::npos)
      << securities;
  // A table without a date column is exported whole.
  EXPECT_NE(testing::read_csv(dir.path(), "march-理财库_finance_categories").find("\"餐饮美食\""),
            std::string::npos);
  const std::string flows = testing::read_csv(dir.path(), "all-证券库_platform_fund_flows");
  EXPECT_NE(flows.find("\"入金\""), std::string::npos) << flows;
  EXPECT_NE(flows.find("\"2025-03-01\""), std::string::npos) << flows;
  const std::string trades = testing::read_csv(dir.path(), "all-证券库_transactions");
  EXPECT_NE(trades.find("\"买入\""), std::string::npos) << trades;

  // A filter object without its months key is refused instead of being read as "all months".
  const Json no_months{{"filter", Json::object()}};
  Reply r = call("export_finance_system_data", no_months.dump());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("missing field `months`"), std::string::npos) << r.json;
}

}  // namespace
}  // namespace vorlane
