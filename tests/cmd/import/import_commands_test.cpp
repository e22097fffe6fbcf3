#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "services/export/table_export.hpp"
#include "services/import/statement_file.hpp"
#include "services/ledger/ledger_test_support.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

using testing::query_rows;
using testing::query_text;

const std::filesystem::path kFixtures = VORLANE_IMPORT_FIXTURES;

// One preview row as rowIndex|date|platform|code|name|type|price|quantity|fees|note|valid|duplicate.
std::string summary(const Json& r) {
  std::string s = std::to_string(r["rowIndex"].get<std::uint64_t>());
  auto put = [&s](const std::string& part) {
    s += '|';
    s += part;
  };
  for (const char* key : {"txnDate", "platformName", "securityCode", "securityName", "txnType", "price"}) {
    put(r[key].get<std::string>());
  }
  put(std::to_string(r["quantity"].get<std::int64_t>()));
  for (const char* key : {"feeCommission", "feeTax", "feeTransfer", "feeOther"}) put(r[key].get<std::string>());
  put(r["note"].is_null() ? std::string("null") : r["note"].get<std::string>());
  put(r["isValid"].get<bool>() ? std::string("valid") : r["errorMsg"].get<std::string>());
  if (r["isDuplicate"].get<bool>()) s += "|dup";
  return s;
}

std::vector<std::string> summaries(const Json& preview) {
  std::vector<std::string> out;
  for (const auto& r : preview["rows"]) out.push_back(summary(r));
  return out;
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A zip archive of the given entries, for workbooks no program wrote.
void write_zip(const std::filesystem::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Saturday 2026-12-19 10:00 at UTC+8: after every statement's trades, the exchanges closed.
std::chrono::system_clock::time_point statement_day() {
  return std::chrono::sys_days(std::chrono::year{2026} / 12 / 19) + std::chrono::hours(2);
}

const std::string kMainNs = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";

// An xlsx of one sheet holding `sheet_data` (the rows inside <sheetData>), with a shared
// strings part when `shared_strings` is given (the items inside <sst>).
void write_sheet_xlsx(const std::filesystem::path& p, const std::string& sheet_data,
                      const std::optional<std::string>& shared_strings = std::nullopt) {
  const std::string rel_ns = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  std::vector<std::pair<std::string, std::string>> entries = {
      {"xl/workbook.xml",
       "<workbook " + kMainNs + " " + rel_ns + R"(><sheets><sheet name="a" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
       R"(<Relationship Id="rId2" Target="sharedStrings.xml"/></Relationships>)"},
      {"xl/worksheets/sheet1.xml", "<worksheet " + kMainNs + "><sheetData>" + sheet_data + "</sheetData></worksheet>"}};
  if (shared_strings) entries.emplace_back("xl/sharedStrings.xml", "<sst " + kMainNs + ">" + *shared_strings + "</sst>");
  write_zip(p, entries);
}

// The process's peak resident size so far, in MiB.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

class ImportCommandsTest : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    testing::LedgerAppTest::SetUp();
    clock.set(statement_day());
  }
  Json parse_file(const std::filesystem::path& p, const Json& platform = nullptr) {
    Json args{{"filePath", p.string()}};
    if (!platform.is_null()) args["defaultPlatform"] = platform;
    return ok("parse_import_file", args.dump());
  }
  std::string file_error(const std::filesystem::path& p) {
    Reply r = call("parse_import_file", Json{{"filePath", p.string()}}.dump());
    EXPECT_FALSE(r.ok) << r.json;
    return Json::parse(r.json).value("detail", r.json);
  }
  Json paste(const std::string& text, const Json& platform = nullptr) {
    Json args{{"text", text}};
    if (!platform.is_null()) args["defaultPlatform"] = platform;
    return ok("parse_clipboard_text", args.dump());
  }
  Json execute(const Json& rows, bool create = true) {
    return ok("execute_import_transactions", Json{{"validRows", rows}, {"autoCreatePlatform", create}}.dump());
  }
  testing::TempDir dir;
};

const std::vector<std::string> kStatementRows = {
    "4|2024-01-15|华泰证券|600519|贵州茅台|BUY|1650.5|100|5|0|1.65|0|建仓|valid",
    "5|2024-01-16 09:30:00|华泰证券|000001|平安银行|BUY|10.5|1000|5|0|0|0|null|valid",
    "7|2024-02-01|华泰证券|600519|贵州茅台|SELL|1700|100|5|170|1.7|0|止盈|valid",
    "8|2024-03-01|华泰证券|000001|平安银行|DIVIDEND|300|1|0|0|0|0|派息 10派3元|valid",
};

TEST_F(ImportCommandsTest, EveryFormatTheProgramsWroteReadsAsTheSameRows) {
  for (const char* name : {"lo_statement_utf8.csv", "lo_statement_gbk.csv", "lo_statement.xlsx", "lo_statement.xls",
                           "lo_statement.ods", "gnumeric_statement.xlsx", "gnumeric_statement.xls",
                           "statement.xlsb"}) {
    const Json preview = parse_file(kFixtures / name);
    EXPECT_EQ(summaries(preview), kStatementRows) << name;
    EXPECT_EQ(preview["totalRows"], 4) << name;
    EXPECT_EQ(preview["validCount"], 4) << name;
  }
}

// The transactions page's own export, its figures written as number cells, reads back
// as the trades it lists: codes keep their zeros, prices and fees their digits.
TEST_F(ImportCommandsTest, TheTransactionsExportReadsBackAsItsTrades) {
  const std::vector<std::string> columns = {"交易时间", "标的代码", "标的名称", "交易类型", "成交价格",
                                            "成交数量", "发生金额", "实际收付金额", "手续费(总)", "佣金",
                                            "印花税",  "红利代扣税", "过户费",    "其他费用",  "所属平台", "备注"};
  Json kinds = Json::array();
  for (const char* kind : {"TEXT", "TEXT", "TEXT", "TEXT", "NUMBER", "NUMBER", "NUMBER", "NUMBER", "NUMBER", "NUMBER",
                           "NUMBER", "NUMBER", "NUMBER", "NUMBER", "TEXT", "TEXT"}) {
    kinds.push_back(kind);
  }
  const Json rows = Json::array(
      {Json::array({"2024-01-16 09:30:00", "000001", "平安银行", "买入", "10.55", "1000", "10550.00", "-10555.00",
                    "5.00", "5.00", "0.00", "0.00", "0.00", "0.00", "华泰证券", ""}),
       Json::array({"2024-02-01 14:20:00", "600519", "贵州茅台", "卖出", "1700.005", "100", "170000.50", "169823.80",
                    "176.70", "5.00", "170.00", "0.00", "1.70", "0.00", "华泰证券", "止盈"})});
  const auto book = dir / "交易记录.xlsx";
  ASSERT_TRUE(call("export_custom_table_data",
                   Json{{"input",
                         {{"sheetName", "交易记录"}, {"exportPath", book.string()}, {"columns", columns},
                          {"rows", rows}, {"columnKinds", kinds}}}}
                       .dump())
                  .ok);
  const Json preview = parse_file(book);
  EXPECT_EQ(summaries(preview), (std::vector<std::string>{
                                    "2|2024-01-16 09:30:00|华泰证券|000001|平安银行|BUY|10.55|1000|5|0|0|0|null|valid",
                                    // The reader takes 红利代扣税, not 印花税, as the tax column, number cells or not.
                                    "3|2024-02-01 14:20:00|华泰证券|600519|贵州茅台|SELL|1700.005|100|5|0|1.7|0|止盈|valid",
                                }));
}

TEST_F(ImportCommandsTest, StoredTradesMarkDuplicatesByDayPriceValueAndType) {
  const std::int64_t p = platform("华泰证券");
  const std::int64_t s = security("000001");
  ASSERT_TRUE(trade(p, s, "2024-01-16 14:55:00", "BUY", "10.5", 1000).ok);  // another time of day
  ASSERT_TRUE(trade(p, s, "2024-01-17", "BUY", "10.50", 1000).ok);
  ASSERT_TRUE(trade(p, s, "2024-01-18", "DIVIDEND_STOCK", "0", 300).ok);

  const Json file = parse_file(kFixtures / "lo_statement.xlsx");
  EXPECT_EQ(summaries(file)[1], kStatementRows[1] + "|dup");
  EXPECT_EQ(file["duplicateCount"], 1);

  const Json pasted = paste(
      "日期\t平台\t代码\t类型\t价格\t数量\n"
      "2024-01-17\t华泰证券\t000001\t买入\t10.5\t1000\n"     // 10.5 is the stored 10.50
      "2024-01-18\t华泰证券\t000001\t送红股\t\t300\n"        // a stock dividend at price 0
      "2024-01-18\t华泰证券\t\t送红股\t\t300\n"             // same trade but invalid: no code
      "2024-01-16\t华泰证券\t000001\t买入\t10.5\t1000\n"
      "2024-01-16\t华泰证券\t000001\t买入\t10.5\t1000\n");  // pasted lines are not compared with each other
  const auto rows = summaries(pasted);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_NE(rows[0].find("|dup"), std::string::npos);
  EXPECT_NE(rows[1].find("|dup"), std::string::npos);
  EXPECT_EQ(rows[2], "3|2024-01-18|华泰证券|||DIVIDEND_STOCK|0|300|0|0|0|0|null|未提取到有效证券代码");
  EXPECT_NE(rows[3].find("|dup"), std::string::npos);
  EXPECT_NE(rows[4].find("|dup"), std::string::npos);
  EXPECT_EQ(pasted["duplicateCount"], 4);
  EXPECT_EQ(pasted["invalidCount"], 1);
}

TEST_F(ImportCommandsTest, PastedLinesWithoutHeaderAreGuessedCellByCell) {
  const Json a = paste("2024-01-15 买入 600519 贵州茅台 1650.00 100\n600519 100 1650.00\n600519 100 1650\n"
                       "卖出 招商银行 600036 10.5 200 8.8 1.5\n16500 600519 1.5 100\n¥100 600519");
  const auto rows = summaries(a);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "1|2024-01-15|默认券商|600519|贵州茅台|BUY|1650.00|100|0|0|0|0|null|valid");
  EXPECT_EQ(rows[1].substr(rows[1].find("|默认券商")), "|默认券商|600519||BUY|1650.00|100|0|0|0|0|null|valid");
  EXPECT_EQ(rows[2].substr(rows[2].find("|默认券商")), "|默认券商|600519||BUY|100|1650|0|0|0|0|null|valid");
  // A bank's name holds a broker word but names the stock, not the account; the third
  // number is the commission.
  EXPECT_EQ(rows[3].substr(rows[3].find('|', 2)), "|默认券商|600036|招商银行|SELL|10.5|200|8.8|1.5|0|0|null|valid");
  // A five-digit number before the code takes the code's place; the code becomes a number.
  EXPECT_EQ(rows[4].substr(rows[4].find("|默认券商")), "|默认券商|016500||BUY|1.5|600519|100|0|0|0|null|valid");
  EXPECT_EQ(rows[5].substr(rows[5].find("|默认券商")), "|默认券商|600519||BUY|0|0|0|0|0|0|null|成交单价必须大于 0 | 成交数量必须大于 0");

  // An empty default platform is kept as given, without a message.
  EXPECT_EQ(paste("600519 100 1.5", "")["rows"][0]["platformName"], "");
  EXPECT_EQ(paste("600519 100 1.5", nullptr)["rows"][0]["platformName"], "默认券商");
}

TEST_F(ImportCommandsTest, ParserFailuresAndArgumentRefusals) {
  auto paste_error = [&](const std::string& text) {
    Reply r = call("parse_clipboard_text", Json{{"text", text}}.dump());
    return Json::parse(r.json).value("detail", r.json);
  };
  EXPECT_NE(paste_error(" \n ").find("剪贴板内容为空"), std::string::npos);
  EXPECT_FALSE(call("parse_clipboard_text", R"({"text":"x","defaultPlatform":5})").ok);
  EXPECT_FALSE(call("parse_import_file", "{}").ok);

  EXPECT_NE(file_error(dir / "missing.CSV").find("打开 CSV 失败: "), std::string::npos);
  write_file(dir / "junk.bin", "not a workbook");
  EXPECT_NE(file_error(dir / "junk.bin").find("打开 Excel 文件失败: Cannot detect file format"), std::string::npos);
  write_file(dir / "empty.csv", "\r\n\n");
  EXPECT_NE(file_error(dir / "empty.csv").find("导入文件内容为空"), std::string::npos);
  write_file(dir / "titles.csv", "历史成交\n日期\n");
  EXPECT_NE(file_error(dir / "titles.csv").find("未能在文件中识别出有效表头"), std::string::npos);
  write_file(dir / "damaged.xlsx", "PK\x03\x04 broken");
  EXPECT_NE(file_error(dir / "damaged.xlsx").find("打开 Excel 文件失败: "), std::string::npos);

  // A file past the cap (sparse: no disk is used) and a FIFO are refused before a byte is read.
  {
    const std::filesystem::path big = dir / "huge.csv";
    write_file(big, "日期,代码\n");
    std::filesystem::resize_file(big, kMaxStatementFileBytes + 1);
    EXPECT_EQ(file_error(big), "参数错误: 文件过大");
    const std::filesystem::path fifo = dir / "pipe.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(file_error(fifo), "参数错误: 不是普通文件: " + fifo.string());
  }

  // A row of another length is kept (missing cells empty), quoted commas stay in their
  // cell, a byte-order mark is dropped, blank rows leave gaps in rowIndex.
  write_file(dir / "ragged.csv",
             "\xEF\xBB\xBF日期,平台,代码,类型,价格,数量,备注\n"
             "2024-01-15,A,600519,买入,\"1,650.50\",100,\"say \"\"hi\"\"\",extra\n"
             "\n,,,,,,\n"
             "2024-01-16,A,600519,卖出,1700\n"
             ",,,,,,only a note\r\n");
  EXPECT_EQ(summaries(parse_file(dir / "ragged.csv")),
            (std::vector<std::string>{
                "2|2024-01-15|A|600519||BUY|1650.50|100|0|0|0|0|say \"hi\"|valid",
                "4|2024-01-16|A|600519||SELL|1700|0|0|0|0|0|null|成交数量必须大于 0",
                "5||||||0|0|0|0|0|0|only a note|交易日期格式无效 | 券商平台不能为空 | 证券代码不能为空 | "
                "未识别的交易类型: '' | 成交单价必须大于 0 | 成交数量必须大于 0"}));
}

TEST_F(ImportCommandsTest, SheetsHoldOnlyTheirValuesAndRefuseTooManyAtOnce) {
  // One header and one value at the last cell a sheet has: two values, not the range.
  {
    lxw_workbook* wb = workbook_new((dir / "far.xlsx").c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "日期", nullptr);
    worksheet_write_string(ws, 0, 1, "代码", nullptr);
    worksheet_write_string(ws, 1048575, 16383, "x", nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
  }
  const Json far = parse_file(dir / "far.xlsx");
  ASSERT_EQ(far["rows"].size(), 1u);
  EXPECT_EQ(far["rows"][0]["rowIndex"], 1048576);

  // The used range starts at the first value, and a million empty repeated rows cost nothing.
  const std::string ns =
      R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")";
  auto ods = [&](const std::string& rows) {
    return std::string("<office:document-content ") + ns + "><office:body><office:spreadsheet><table:table>" + rows +
           "</table:table></office:spreadsheet></office:body></office:document-content>";
  };
  const std::string cell = R"(<table:table-cell office:value-type="string"><text:p>)";
  const std::string header = std::string("<table:table-row><table:table-cell table:number-columns-repeated=\"3\"/>") + cell +
                             "日期</text:p></table:table-cell>" + cell + "代码</text:p></table:table-cell>" +
                             "</table:table-row>";
  write_zip(dir / "tail.ods",
            {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
             {"content.xml", ods(std::string(R"(<table:table-row table:number-rows-repeated="1000000"><table:table-cell/>)"
                                             "</table:table-row>") +
                                 header + "<table:table-row><table:table-cell table:number-columns-repeated=\"3\"/>" +
                                 cell + "2024-01-15</text:p></table:table-cell></table:table-row>" +
                                 R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell/>)"
                                 "</table:table-row>")}});
  const Json tail = parse_file(dir / "tail.ods");
  ASSERT_EQ(tail["rows"].size(), 1u);
  EXPECT_EQ(tail["rows"][0]["rowIndex"], 2);
  EXPECT_EQ(tail["rows"][0]["txnDate"], "2024-01-15");

  write_zip(dir / "flood.ods",
            {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
             {"content.xml", ods(header + std::string(R"(<table:table-row table:number-rows-repeated="1000000">)") + cell +
                                 "a</text:p></table:table-cell>" + cell + "b</text:p></table:table-cell>" + cell +
                                 "c</text:p></table:table-cell>" + cell + "d</text:p></table:table-cell>" + cell +
                                 "e</text:p></table:table-cell>" + cell + "f</text:p></table:table-cell>" +
                                 "</table:table-row>")}});
  EXPECT_EQ(file_error(dir / "flood.ods"), "参数错误: 读取工作表失败: the sheet holds more than 5000000 values");

  write_zip(dir / "nosheet.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                  {"content.xml", std::string("<office:document-content ") + ns + "/>"}});
  EXPECT_EQ(file_error(dir / "nosheet.ods"), "参数错误: Excel 中未找到有效工作表");
}

TEST_F(ImportCommandsTest, AWorkbooksSharedStringsAreReadAfterItsSheetByTheItemsItNames) {
  auto s = [](const char* ref, int item) {
    return std::string("<c r=\"") + ref + "\" t=\"s\"><v>" + std::to_string(item) + "</v></c>";
  };
  // Item 4 is blank and nothing names item 5.
  write_sheet_xlsx(dir / "shared.xlsx",
                   "<row r=\"1\">" + s("A1", 3) + s("B1", 0) + s("C1", 1) +
                       R"(</row><row r="2"><c r="A2" t="inlineStr"><is><t>2024-01-15</t></is></c>)" + s("B2", 2) +
                       s("C2", 4) + s("D2", 4) + "</row>",
                   "<si><t>代码</t></si><si><t>类型</t></si><si><t> 600519 </t></si>"
                   "<si><r><t>日</t></r><r><t>期</t></r></si><si><t>  </t></si><si><t>unused</t></si>");
  EXPECT_EQ(summaries(parse_file(dir / "shared.xlsx")),
            std::vector<std::string>{"2|2024-01-15||600519|||0|0|0|0|0|0|null|券商平台不能为空 | "
                                     "未识别的交易类型: '' | 成交单价必须大于 0 | 成交数量必须大于 0"});
}

TEST_F(ImportCommandsTest, ExecutingRecordsTheRowsWithTheStatementsFees) {
  EXPECT_EQ(execute(Json::array()),
            Json::parse(R"({"successCount":0,"failedCount":0,"createdPlatforms":[],"failedRows":[]})"));
  const Json preview = parse_file(kFixtures / "lo_statement.xlsx");
  Json rows = preview["rows"];
  EXPECT_EQ(execute(rows), Json::parse(R"({"successCount":4,"failedCount":0,"createdPlatforms":["华泰证券"],"failedRows":[]})"));

  EXPECT_EQ(query_rows(db(), "SELECT code, name, market, sec_type FROM securities WHERE code = '600519'"),
            std::vector<std::string>{"600519|贵州茅台|SH|STOCK"});
  // The statement's fees decide the amount, the cash, the position and the cycle.
  EXPECT_EQ(query_rows(db(), "SELECT txn_date, txn_type, price, quantity, amount, fee_total, fee_commission, "
                             "fee_tax, fee_transfer, fee_other, note FROM transactions ORDER BY id"),
            (std::vector<std::string>{
                "2024-01-15 00:00:00|BUY|1650.5000|100|165056.65|6.65|5.00|0.00|1.65|0|建仓",
                "2024-01-16 09:30:00|BUY|10.5000|1000|10505.00|5.00|5.00|0.00|0.00|0|NULL",
                "2024-02-01 00:00:00|SELL|1700.0000|100|169823.30|176.70|5.00|170.00|1.70|0|止盈",
                "2024-03-01 00:00:00|DIVIDEND|300.0000|1|300.00|0|0|0|0|0|派息 10派3元"}));
  EXPECT_EQ(query_text(db(), "SELECT balance FROM platforms WHERE name = '华泰证券'"), "-5438.35");
  EXPECT_EQ(query_rows(db(), "SELECT status, total_buy_amount, total_sell_amount FROM trade_cycles ORDER BY id"),
            (std::vector<std::string>{"CLOSED|165056.65|169823.30", "OPEN|0.0|0.0"}));
  const Json listed = ok("get_transactions", "{}");
  EXPECT_EQ(listed.size(), 4u);
  EXPECT_EQ(ok("get_platforms", "{}")[0]["name"], "华泰证券");

  // Marked rows are recorded again: no duplicate check here.
  Json again = Json::array({rows[1]});
  EXPECT_EQ(execute(again)["successCount"], 1);
}

TEST_F(ImportCommandsTest, RowsFailOneByOneAndKeepWhatTheyCreated) {
  const Json base = paste("日期\t平台\t代码\t类型\t价格\t数量\n2024-01-15\t新券商\t000001\t买入\t10\t100")["rows"][0];
  auto row = [&](auto edit) {
    Json r = base;
    edit(r);
    return r;
  };
  const Json rows = Json::array({
      row([](Json& r) { r["txnType"] = " sell "; r["txnDate"] = "2024-01-14"; }),  // a sale before any buy
      row([](Json&) {}),
      row([](Json& r) { r["platformName"] = "新券商 "; }),  // another name: created again
      row([](Json& r) { r["isValid"] = false; }),
      row([](Json& r) { r["txnType"] = "转账"; r["platformName"] = "从未创建"; }),
      row([](Json& r) { r["txnType"] = "sell"; r["txnDate"] = "2024-01-16"; r["quantity"] = 50; }),
      row([](Json& r) { r["feeCommission"] = "79228162514264337593543950335"; r["feeTax"] = "1"; }),
      row([](Json& r) { r["securityCode"] = "512345"; r["securityName"] = " "; r["platformName"] = "另一券商"; }),
  });
  const Json result = execute(rows);
  EXPECT_EQ(result["successCount"], 4);
  EXPECT_EQ(result["createdPlatforms"], Json::parse(R"(["新券商","新券商 ","另一券商"])"));
  // Each failed row is named, in the order sent, with the reason it was not recorded.
  std::vector<std::string> failed;
  for (const auto& f : result["failedRows"]) {
    failed.push_back(f["txnDate"].get<std::string>() + "|" + f["txnType"].get<std::string>() + "|" +
                     f["reason"].get<std::string>());
  }
  EXPECT_EQ(failed, (std::vector<std::string>{
                        "2024-01-14| sell |当前证券无可用持仓周期，请先录入买入交易",
                        "2024-01-15|BUY|该行未通过校验",
                        "2024-01-15|转账|未识别的交易类型: '转账'",
                        "2024-01-15|BUY|数值超出计算范围: Decimal overflow",
                    }));
  EXPECT_EQ(result["failedCount"], 4);
  EXPECT_EQ(query_rows(db(), "SELECT t.txn_type, t.quantity, p.name FROM transactions t JOIN platforms p ON "
                             "p.id = t.platform_id ORDER BY t.id"),
            // Recorded in date order: the sale of the 16th after every row of the 15th.
            (std::vector<std::string>{"BUY|100|新券商", "BUY|100|新券商 ", "BUY|100|另一券商", "SELL|50|新券商"}));
  EXPECT_EQ(query_text(db(), "SELECT name || '|' || market || '|' || sec_type FROM securities WHERE code = '512345'"),
            "512345|SH|FUND");
  EXPECT_EQ(query_text(db(), "SELECT COUNT(*) FROM platforms WHERE name = '从未创建'"), "0");

  const Json closed = Json::array({row([](Json& r) { r["platformName"] = "无此券商"; })});
  const Json refused = execute(closed, false);
  EXPECT_EQ(refused["failedCount"], 1);
  EXPECT_EQ(refused["createdPlatforms"], Json::array());
  EXPECT_EQ(refused["failedRows"][0]["reason"], "券商平台不存在: 无此券商（未开启自动新建券商平台）");
  EXPECT_FALSE(call("execute_import_transactions", R"({"validRows":[{"rowIndex":1}],"autoCreatePlatform":true})").ok);
}

// The stored trades of one account, as a statement would list them.
std::vector<std::string> account_trades(const DbPool& db, const std::string& account) {
  return query_rows(db, "SELECT t.txn_date, s.code, t.txn_type, t.price, t.quantity, t.amount, t.fee_total FROM "
                        "transactions t JOIN platforms p ON p.id = t.platform_id JOIN securities s ON s.id = "
                        "t.security_id WHERE p.name = '" + account + "' ORDER BY t.txn_date, t.id");
}

TEST_F(ImportCommandsTest, AStatementInAnyOrderGivesTheSameTradesWithTheirTimes) {
  // A same-day round, two buys at one time (kept in the file's order), a sale of both and
  // a date-time cell with its time in the date column.
  struct Line { const char* date; const char* time; const char* type; const char* code; const char* price; int qty; };
  const Line oldest_first[] = {
      {"2026-11-06", "09:40:00", "买入", "601318", "50", 200},
      {"2026-11-06", "14:30:00", "卖出", "601318", "51", 200},
      {"2026-11-09", "10:00:00", "买入", "000001", "10.5", 1000},
      {"2026-11-09", "10:00:00", "买入", "000001", "10.6", 500},
      {"2026-11-10", "093105", "卖出", "000001", "11", 1500},
      {"2026-11-11 13:59:00", "", "买入", "601318", "49", 100},
  };
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 3, 4, 5},  // oldest first
      {5, 4, 2, 3, 1, 0},  // newest first (equal times still in file order)
      {1, 0, 2, 3, 4, 5},  // shuffled within the day
  };
  for (std::size_t o = 0; o < orders.size(); ++o) {
    const std::string account = "账户" + std::to_string(o + 1);
    std::string csv = "成交日期,成交时间,券商,证券代码,操作,成交价格,成交数量\n";
    for (int i : orders[o]) {
      const Line& l = oldest_first[i];
      csv += std::string(l.date) + "," + l.time + "," + account + "," + l.code + "," + l.type + "," + l.price + "," +
             std::to_string(l.qty) + "\n";
    }
    const auto path = dir.path() / ("order" + std::to_string(o) + ".csv");
    write_file(path, csv);
    const Json preview = parse_file(path);
    ASSERT_EQ(preview["validCount"], 6) << preview.dump();
    EXPECT_EQ(execute(preview["rows"])["successCount"], 6) << account;
  }
  const auto first = account_trades(db(), "账户1");
  ASSERT_EQ(first.size(), 6u);
  EXPECT_TRUE(first[0].starts_with("2026-11-06 09:40:00|601318|BUY|50.0000|200|")) << first[0];
  EXPECT_TRUE(first[1].starts_with("2026-11-06 14:30:00|601318|SELL|51.0000|200|")) << first[1];
  EXPECT_TRUE(first[2].starts_with("2026-11-09 10:00:00|000001|BUY|10.5000|1000|")) << first[2];
  EXPECT_TRUE(first[4].starts_with("2026-11-10 09:31:05|000001|SELL|11.0000|1500|")) << first[4];
  EXPECT_TRUE(first[5].starts_with("2026-11-11 13:59:00|601318|BUY|49.0000|100|")) << first[5];
  EXPECT_EQ(account_trades(db(), "账户2"), first);
  EXPECT_EQ(account_trades(db(), "账户3"), first);
  // Only the last buy is held, in every account.
  EXPECT_EQ(query_rows(db(), "SELECT p.name, s.code, ps.quantity FROM positions ps JOIN platforms p ON p.id = "
                             "ps.platform_id JOIN securities s ON s.id = ps.security_id WHERE ps.quantity > 0 "
                             "ORDER BY p.name"),
            (std::vector<std::string>{"账户1|601318|100", "账户2|601318|100", "账户3|601318|100"}));
}

TEST_F(ImportCommandsTest, RowsThatCannotBeRightAreInvalidInThePreview) {
  const Json preview = paste(
      "日期\t券商\t代码\t类型\t价格\t数量\t成交金额\n"
      "2026-11-06 14:30\t账户甲\t601318\t买入\t35\t-100\t-3,500\n"  // a buy of minus 100
      "2026-11-06\t账户甲\tABCDEF\t买入\t10\t100\t\n"                 // no market places the code
      "2026-11-06\t账户甲\t601318\t卖出\t35\t-200\t\n"                 // shares out on a sale: its own sign
      "2026-11-06\t账户甲\t00700\t买入\t300\t100\t\n"                 // listed, though not of a market's form
      "2026-11-06\t账户甲\t601318\t买入\t10\t9223372036854775807\t\n"
      "2026-11-06\t账户甲\t601318\t现金分红\t\t\t-88\n");
  std::vector<std::string> messages;
  for (const auto& r : preview["rows"]) {
    messages.push_back(r["errorMsg"].is_null() ? std::string("valid") : r["errorMsg"].get<std::string>());
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "成交数量不能为负数",  // cash out on a buy is its own sign
                          "无法识别的证券代码: 'ABCDEF'",
                          "valid",
                          "valid",
                          "成交数量超出可记录范围",
                          "分红金额必须大于 0 | 分红数量必须大于 0 | 成交金额不能为负数",
                      }));
  EXPECT_EQ(preview["rows"][0]["txnDate"], "2026-11-06 14:30:00");
}

TEST_F(ImportCommandsTest, ExecutionChecksEveryRowAgainAndNamesTheRefusal) {
  const std::int64_t p = platform("账户甲");
  ASSERT_TRUE(trade(p, security("600000"), "2024-05-06 10:00:00", "BUY", "10", 100).ok);
  const Json base = paste("2024-05-07 账户甲 买入 600000 浦发银行 10.20 300")["rows"][0];
  ASSERT_EQ(base["platformName"], "账户甲");
  ASSERT_TRUE(base["isValid"].get<bool>());
  const auto securities_before = query_text(db(), "SELECT COUNT(*) FROM securities");
  const auto platforms_before = query_text(db(), "SELECT COUNT(*) FROM platforms");
  struct Case { const char* key; Json value; const char* reason; };
  const Case cases[] = {
      {"securityCode", "", "证券代码不能为空"},
      {"securityCode", "12345678901234567890", "无法识别的证券代码: '12345678901234567890'"},
      {"securityCode", "../x", "无法识别的证券代码: '../x'"},
      {"securityCode", std::string("60000\0", 6), "证券代码含有无效字符"},
      {"securityCode", "sh600000", "无法识别的证券代码: 'sh600000'"},
      {"quantity", 9223372036854775807LL, "成交数量超出可记录范围"},
      {"quantity", -100, "成交数量必须大于 0"},
      {"price", "-10.2", "成交单价必须大于 0"},
      {"price", "10000000000000", "成交金额超出可记录范围"},
      {"txnDate", "2024-02-30", "交易日期格式无效"},
      {"txnDate", "2024-05-07 25:00:00", "交易日期格式无效"},
      {"txnDate", "2024/05/07", "交易日期格式无效"},
      {"platformName", "", "券商平台不能为空"},
      {"platformName", std::string("账户\0乙", 10), "券商平台名称含有无效字符"},
      {"securityName", std::string("浦发\0", 7), "证券名称含有无效字符"},
      {"txnType", "TRANSFER", "未识别的交易类型: 'TRANSFER'"},
  };
  Json rows = Json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Json r = base;
    r["rowIndex"] = i + 1;
    r[cases[i].key] = cases[i].value;
    rows.push_back(r);
  }
  const Json result = execute(rows);
  EXPECT_EQ(result["successCount"], 0);
  ASSERT_EQ(result["failedRows"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(result["failedRows"][i]["rowIndex"], i + 1);
    const std::string reason = cases[i].reason;
    EXPECT_EQ(result["failedRows"][i]["reason"].get<std::string>(), reason) << cases[i].key;
  }
  // Nothing was created for a refused row, and the pair still trades.
  EXPECT_EQ(query_text(db(), "SELECT COUNT(*) FROM securities"), securities_before);
  EXPECT_EQ(query_text(db(), "SELECT COUNT(*) FROM platforms"), platforms_before);
  EXPECT_EQ(execute(Json::array({base}))["successCount"], 1);
  EXPECT_TRUE(trade(p, security("600000"), "2024-05-08 10:00:00", "SELL", "10.5", 400).ok);
}

TEST_F(ImportCommandsTest, PastedWordsNameTheUsersOwnAccounts) {
  platform("账户甲");
  const Json preview = paste(
      "2026-12-01 账户甲 买入 600000 浦发银行 10.20 300\n"
      "2026-12-01 14:05 买入 000001 平安银行 10.50 100\n"
      "2026-12-02 卖出 招商银行 600036 10.5 200\n",
      "账户甲");
  const auto rows = summaries(preview);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "1|2026-12-01|账户甲|600000|浦发银行|BUY|10.20|300|0|0|0|0|null|valid");
  // A line that names no account goes to the one chosen for such lines.
  EXPECT_EQ(rows[1], "2|2026-12-01 14:05:00|账户甲|000001|平安银行|BUY|10.50|100|0|0|0|0|null|valid");
  EXPECT_TRUE(rows[2].starts_with("3|2026-12-02|账户甲|600036|招商银行|SELL|")) << rows[2];
  const Json result = execute(Json::array({preview["rows"][0], preview["rows"][1]}));
  EXPECT_EQ(result["successCount"], 2);
  EXPECT_EQ(result["createdPlatforms"], Json::array());
  EXPECT_EQ(query_text(db(), "SELECT COUNT(*) FROM platforms"), "1");
}

TEST_F(ImportCommandsTest, AShanghaiSaleWithStatementFeesStillOwesItsWithholdingTax) {
  const std::int64_t p = platform("华泰证券");
  const std::int64_t s = security("600000");
  ASSERT_TRUE(trade(p, s, "2024-01-02", "BUY", "10", 1000).ok);
  ASSERT_TRUE(trade(p, s, "2024-01-10", "DIVIDEND", "0.5", 1000).ok);
  const Json sale = paste("日期\t平台\t代码\t类型\t价格\t数量\t佣金\t印花税\n"
                          "2024-01-15\t华泰证券\t600000\t卖出\t11\t1000\t5\t11")["rows"];
  EXPECT_EQ(execute(sale)["successCount"], 1);
  // The dividend of 500 held for under a month is taxed at 20 %: 100 on top of the
  // statement's 11 of stamp tax; the proceeds net of everything.
  EXPECT_EQ(query_text(db(), "SELECT fee_commission || '|' || fee_tax || '|' || fee_other || '|' || fee_total || "
                             "'|' || amount FROM transactions WHERE txn_type = 'SELL'"),
            "5.00|111.00|100.0|116.00|10884.00");
}

// priced_statement.csv writes its prices and fees to the fen (1650.00); LibreOffice's
// workbook of the same rows holds them as numbers (1650), and its tab-separated text
// under an .xls name as the broker would export it.
const std::filesystem::path kPricedCsv = kFixtures / "priced_statement.csv";
const std::filesystem::path kPricedXlsx = kFixtures / "lo_priced_statement.xlsx";
const std::filesystem::path kPricedTabXls = kFixtures / "tab_priced_statement.xls";

TEST_F(ImportCommandsTest, OneStatementFromTwoProgramsIsOneSetOfTrades) {
  const Json csv = parse_file(kPricedCsv);
  const Json xlsx = parse_file(kPricedXlsx);
  const Json tab = parse_file(kPricedTabXls);  // text, not refused as a damaged workbook
  EXPECT_EQ(csv["rows"][0]["price"], "1650.00");
  EXPECT_EQ(xlsx["rows"][0]["price"], "1650");
  for (const Json* preview : {&csv, &xlsx, &tab}) {
    EXPECT_EQ((*preview)["validCount"], 9);
    EXPECT_EQ((*preview)["duplicateCount"], 0);
  }
  EXPECT_EQ(execute(xlsx["rows"])["successCount"], 9);
  for (const auto& path : {kPricedCsv, kPricedXlsx, kPricedTabXls}) {
    const Json again = parse_file(path);
    EXPECT_EQ(again["duplicateCount"], 9) << path;
  }

  // A hand entry written to the fen is the statement's trade too.
  ASSERT_TRUE(trade(platform("券商B"), security("000001"), "2024-03-01", "BUY", "10.50", 100).ok);
  const Json pasted = paste("日期\t平台\t代码\t类型\t价格\t数量\n2024-03-01\t券商B\t000001\t买入\t10.5\t100");
  EXPECT_EQ(pasted["duplicateCount"], 1);

  // New codes get the market and type of their ranges, so fees and taxes follow them.
  EXPECT_EQ(query_rows(db(), "SELECT code || '|' || market || '|' || sec_type FROM securities WHERE code IN "
                             "('159915', '519671', '200596', '600519') ORDER BY code"),
            (std::vector<std::string>{"159915|SZ|FUND", "200596|SZ|STOCK", "519671|SH|FUND", "600519|SH|STOCK"}));
}

class StatementLedgerTest : public ImportCommandsTest {
 protected:
  void SetUp() override {
    ImportCommandsTest::SetUp();
    ASSERT_EQ(execute(parse_file(kPricedXlsx)["rows"])["successCount"], 9);
  }
  // Every row's figures, by id.
  std::vector<std::string> figures() {
    return query_rows(db(), "SELECT id, amount, fee_total, fee_commission, fee_tax, fee_transfer, fee_other, fee_misc, "
                            "fees_given FROM transactions ORDER BY id");
  }
  Decimal balance(const std::string& name) {
    return *Decimal::parse(*query_text(db(), "SELECT balance FROM platforms WHERE name = '" + name + "'"));
  }
  Json stored(std::int64_t id) {
    for (const Json& t : ok("get_transactions", "{}")) {
      if (t["id"] == id) return t;
    }
    ADD_FAILURE() << "no transaction " << id;
    return Json();
  }
  // update_transaction with the stored row's fields, changed by `edit`.
  Reply update(std::int64_t id, const std::function<void(Json&)>& edit) {
    const Json t = stored(id);
    Json input{{"id", id},          {"platformId", t["platformId"]}, {"securityId", t["securityId"]},
               {"txnDate", t["txnDate"].get<std::string>().replace(10, 1, " ")},
               {"txnType", t["txnType"]}, {"price", t["price"]},   {"quantity", t["quantity"]},
               {"note", t["note"]}};
    edit(input);
    return call("update_transaction", Json{{"input", input}}.dump());
  }
};

TEST_F(StatementLedgerTest, StatementFeesSurviveEveryRebuildOfTheirPair) {
  const auto before = figures();
  ASSERT_EQ(before.size(), 9u);
  EXPECT_EQ(before[0], "1|165006.65|6.65|5.00|0.00|1.65|0|0.00|1");  // the statement's transfer fee, not the rates' 3.30
  const Decimal cash = balance("华泰证券");

  // A note: every row of the pair is replayed, and nothing moves by a fen.
  ASSERT_TRUE(update(1, [](Json& in) { in["note"] = "加仓前"; }).ok);
  EXPECT_EQ(figures(), before);
  EXPECT_EQ(balance("华泰证券"), cash);

  // Deleting a sale replays its pair: the buy keeps its fees, the cash loses the sale.
  const Decimal sale = *Decimal::parse(*query_text(db(), "SELECT amount FROM transactions WHERE id = 8"));
  ASSERT_EQ(call("delete_transaction", R"({"id":8})"), (Reply{true, "null"}));
  auto expected = before;
  expected.erase(expected.begin() + 7);
  EXPECT_EQ(figures(), expected);
  EXPECT_EQ(balance("华泰证券"), *(cash - sale));

  // Another account: a new trade there, charged at that account's rates; the rows left
  // behind keep theirs.
  const std::int64_t other = platform("券商B", R"(,"commissionRateFund":"0.001")");
  const Decimal moved = *Decimal::parse(*query_text(db(), "SELECT amount FROM transactions WHERE id = 4"));
  ASSERT_TRUE(update(4, [&](Json& in) { in["platformId"] = other; }).ok);
  EXPECT_EQ(query_text(db(), "SELECT amount || '|' || fee_total || '|' || fee_misc || '|' || fees_given FROM "
                             "transactions WHERE id = 4"),
            "6156.15|6.15|0|0");
  expected[3] = query_rows(db(), "SELECT id, amount, fee_total, fee_commission, fee_tax, fee_transfer, fee_other, "
                                 "fee_misc, fees_given FROM transactions WHERE id = 4")[0];
  EXPECT_EQ(figures(), expected);
  EXPECT_EQ(balance("华泰证券"), *(*(cash - sale) + moved));

  // Its own price: the trade is another one, and the rates price it as a hand entry.
  ASSERT_TRUE(update(5, [](Json& in) { in["price"] = "80.20"; }).ok);
  EXPECT_EQ(query_text(db(), "SELECT amount || '|' || fee_total || '|' || fee_transfer || '|' || fees_given FROM "
                             "transactions WHERE id = 5"),
            "8025.00|5.00|0.00|0");
}

TEST_F(StatementLedgerTest, TheOtherFeeStaysApartFromTheWithholdingTax) {
  const Json sale = stored(7);
  // 5 commission, 86.03 stamp tax, 1.72 transfer, 0.50 other; the 1,500 dividend held
  // under 30 days owes 300 of withholding tax.
  EXPECT_EQ(sale["tradeTax"], "86.03");
  EXPECT_EQ(sale["dividendWithholdingTax"], "300.00");
  EXPECT_EQ(sale["feeOther"], "300.00");
  EXPECT_EQ(sale["feeMisc"], "0.50");
  EXPECT_EQ(sale["feeTotal"], "393.25");
  EXPECT_EQ(sale["amount"], "171656.75");
  ASSERT_TRUE(update(7, [](Json& in) { in["note"] = "x"; }).ok);
  EXPECT_EQ(stored(7).dump(), [&] {
    Json same = sale;
    same["note"] = "x";
    return same.dump();
  }());

  // The export keeps the three apart too: stamp and withholding tax in fee_tax and
  // fee_other as the ledger stores them, the other fee in fee_misc.
  auto sheets = export_tables(db(), "sec", ExportFieldMappingConfig{}, std::nullopt);
  ASSERT_TRUE(sheets);
  const auto sheet = std::find_if(sheets->begin(), sheets->end(), [](const auto& s) { return s.name.ends_with("_transactions"); });
  ASSERT_NE(sheet, sheets->end());
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(sheet->headers.begin(), sheet->headers.end(), name) - sheet->headers.begin());
  };
  const auto& row = sheet->rows[6];
  EXPECT_EQ(row[column("fee_tax")] + "|" + row[column("fee_other")] + "|" + row[column("fee_misc")], "386.03|300.00|0.50");
}

TEST_F(ImportCommandsTest, TheTemplateReadsBackAsItsTwoSampleTrades) {
  const auto path = dir / "模板.xlsx";
  write_file(path, "old");
  EXPECT_EQ(call("download_import_template", Json{{"outputPath", path.string()}}.dump()), (Reply{true, "null"}));
  EXPECT_EQ(summaries(parse_file(path)),
            (std::vector<std::string>{
                "2|2025-01-10|华泰证券|600519|贵州茅台|BUY|1650.00|100|5.00|1.65|0.33|0.00|建仓买入示例|valid",
                "3|2025-01-15|华泰证券|600519|贵州茅台|SELL|1700.00|100|5.00|1.70|0.34|0.00|止盈卖出示例|valid"}));

  const auto nowhere = dir / "no-such-folder" / "t.xlsx";
  Reply r = call("download_import_template", Json{{"outputPath", nowhere.string()}}.dump());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("保存模板文件失败: "), std::string::npos) << r.json;
  EXPECT_NE(r.json.find("INVALID_ARGUMENT"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(nowhere));
}


// Numbers a file gives (a shared-string item, a cell or row reference, a repeat count)
// and cells of any length are checked against what the file holds before anything is
// sized by them: each file is refused as damaged or too long, and none grows the
// process by more than a small bound.
TEST_F(ImportCommandsTest, CraftedWorkbooksAreRefusedWithoutTheirNumbersSizingAnything) {
  const std::string header = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>日期</t></is></c>)"
                             R"(<c r="B1" t="inlineStr"><is><t>代码</t></is></c></row>)";
  auto shared_cell = [](const std::string& item) {
    return std::string(R"(<row r="2"><c r="A2" t="s"><v>)") + item + "</v></c></row>";
  };
  const std::string big(20 * 1024 * 1024, 'x');
  const std::string ods_ns =
      R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")";
  auto ods = [&](const std::string& cell) {
    return std::vector<std::pair<std::string, std::string>>{
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
        {"content.xml", "<office:document-content " + ods_ns +
                            "><office:body><office:spreadsheet><table:table><table:table-row>" + cell +
                            "</table:table-row></table:table></office:spreadsheet></office:body>"
                            "</office:document-content>"}};
  };
  const std::string damaged = "参数错误: 读取工作表失败: 文件已损坏或不是有效的 Excel 文件";
  const std::string too_long_text = "单元格内容过长（超过 32 KiB），文件不是有效的交割单";
  const std::string too_long = "参数错误: 读取工作表失败: " + too_long_text;
  const std::string csv_too_long = "参数错误: 打开 CSV 失败: " + too_long_text;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
    std::string error;
  };
  const Case cases[] = {
      {"index_2_64.xlsx", [&](auto& p) { write_sheet_xlsx(p, header + shared_cell("18446744073709551615")); },
       damaged + "（缺少共享字符串）"},
      {"index_2_64_strings.xlsx",
       [&](auto& p) { write_sheet_xlsx(p, header + shared_cell("18446744073709551615"), "<si><t>a</t></si>"); },
       damaged + "（共享字符串编号超出文件所含的字符串）"},
      {"index_2_32.xlsx", [&](auto& p) { write_sheet_xlsx(p, header + shared_cell("4294967295"), "<si><t>a</t></si>"); },
       damaged + "（共享字符串编号超出文件所含的字符串）"},
      {"index_10_11.xlsx", [&](auto& p) { write_sheet_xlsx(p, header + shared_cell("99999999999"), "<si><t>a</t></si>"); },
       damaged + "（共享字符串编号超出文件所含的字符串）"},
      {"index_overflow.xlsx",
       [&](auto& p) { write_sheet_xlsx(p, header + shared_cell("99999999999999999999"), "<si><t>a</t></si>"); },
       damaged + "（共享字符串编号无效）"},
      {"far_column.xlsx",
       [&](auto& p) { write_sheet_xlsx(p, header + R"(<row r="2"><c r="XFE2"><v>1</v></c></row>)"); },
       damaged + "（单元格位置超出表格范围）"},
      {"far_row.xlsx", [&](auto& p) { write_sheet_xlsx(p, header + R"(<row r="99999999999"><c><v>1</v></c></row>)"); },
       damaged + "（单元格位置超出表格范围）"},
      {"far_cell_row.xlsx",
       [&](auto& p) { write_sheet_xlsx(p, header + R"(<row><c r="A1048577"><v>1</v></c></row>)"); },
       damaged + "（单元格位置超出表格范围）"},
      {"far_column.ods",
       [&](auto& p) {
         write_zip(p, ods(R"(<table:table-cell table:number-columns-repeated="4294967295"/>)"
                          R"(<table:table-cell office:value-type="float" office:value="1"/>)"));
       },
       damaged + "（单元格位置超出表格范围）"},
      {"blanks_1gib.ods",
       [&](auto& p) {
         write_zip(p, ods(R"(<table:table-cell office:value-type="string"><text:p>a<text:s text:c="1073741824"/>)"
                          "</text:p></table:table-cell>"));
       },
       too_long},
      {"long_text.ods",
       [&](auto& p) { write_zip(p, ods("<table:table-cell office:value-type=\"string\"><text:p>" + big + "</text:p></table:table-cell>")); },
       too_long},
      {"long_attribute.ods",
       [&](auto& p) { write_zip(p, ods("<table:table-cell office:value-type=\"string\" office:string-value=\"" + big + "\"/>")); },
       too_long},
      {"long_inline.xlsx",
       [&](auto& p) { write_sheet_xlsx(p, header + "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>" + big + "</t></is></c></row>"); },
       too_long},
      {"long_shared.xlsx",
       [&](auto& p) { write_sheet_xlsx(p, header + shared_cell("0"), "<si><t>" + big + "</t></si>"); }, too_long},
      {"long_header.csv", [&](auto& p) { write_file(p, "日期,代码," + big + "\n2024-01-15,600519\n"); }, csv_too_long},
      {"open_quote.csv", [&](auto& p) { write_file(p, "日期,代码\n\"" + big); }, csv_too_long},
      {"wide_line.csv", [&](auto& p) { write_file(p, "日期,代码" + std::string(20000, ',') + "\n"); },
       "参数错误: 打开 CSV 失败: 一行的字段超过 16384 个，文件不是有效的交割单"},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / c.name;
    c.write(path);
    const double before = peak_rss_mib();
    EXPECT_EQ(file_error(path), c.error) << c.name;
    EXPECT_LT(peak_rss_mib() - before, 48.0) << c.name;
    std::filesystem::remove(path);
  }
}

TEST_F(ImportCommandsTest, FilesThatAreNoWorkbookSayWhatTheyAre) {
  write_file(dir / "broken.xlsx", "PK\x03\x04 not really an archive");
  EXPECT_EQ(file_error(dir / "broken.xlsx"), "参数错误: 打开 Excel 文件失败: 文件已损坏或不是有效的 Excel 文件");
  // A broker's web page saves its table of trades as .xls: the titles would be found,
  // but the cells are markup.
  write_file(dir / "web.xls",
             "\xEF\xBB\xBF<html><head><meta charset=\"utf-8\"></head><body><table><tr><td>成交日期</td><td>证券代码</td>"
             "<td>操作</td></tr><tr><td>20261102</td><td>601318</td><td>买入</td></tr></table></body></html>");
  EXPECT_EQ(file_error(dir / "web.xls"),
            "参数错误: 打开 Excel 文件失败: 这是网页表格，请在表格软件中另存为 xlsx 或 csv 后再导入");
}

// Every stored figure of an account's trades and cycles, without the account's name.
std::vector<std::string> account_ledger(const DbPool& db, const std::string& account) {
  std::vector<std::string> all = query_rows(
      db, "SELECT t.txn_date, s.code, t.txn_type, t.price, t.quantity, t.amount, t.fee_total, t.fee_commission, "
          "t.fee_tax FROM transactions t JOIN platforms p ON p.id = t.platform_id JOIN securities s ON s.id = "
          "t.security_id WHERE p.name = '" + account + "' ORDER BY t.txn_date, t.id");
  for (auto& cycle : query_rows(db, "SELECT s.code, c.status, c.start_date, c.end_date FROM trade_cycles c JOIN "
                                    "platforms p ON p.id = c.platform_id JOIN securities s ON s.id = c.security_id "
                                    "WHERE p.name = '" + account + "' ORDER BY c.start_date, s.code, c.id")) {
    all.push_back("cycle " + cycle);
  }
  return all;
}

// The trades of jiaogedan_clean.csv as trading clients export them: each shape, written
// by LibreOffice or gnumeric, stores the ledger its clean twin stores.
TEST_F(ImportCommandsTest, AClientsOwnStatementStoresTheLedgerOfItsCleanTwin) {
  const Json clean = parse_file(kFixtures / "jiaogedan_clean.csv");
  ASSERT_EQ(clean["validCount"], 5) << clean.dump();
  ASSERT_EQ(execute(clean["rows"])["successCount"], 5);
  const auto twin = account_ledger(db(), "整洁账户");
  ASSERT_EQ(twin.size(), 8u);
  // Prices at the scale typed trades have, the statement's fees to the fen; the same-day
  // sale then buy closes one cycle and opens the next, the same-day round trip closes.
  EXPECT_EQ(twin[0], "2026-11-02 00:00:00|601318|BUY|48.0000|200|9605.00|5.00|5.00|0.00");
  EXPECT_EQ(twin[1], "2026-11-04 00:00:00|601318|SELL|52.6000|200|10509.74|10.26|5.00|5.26");
  EXPECT_EQ(std::vector<std::string>(twin.begin() + 5, twin.end()),
            (std::vector<std::string>{"cycle 601318|CLOSED|2026-11-02|2026-11-04",
                                      "cycle 601318|OPEN|2026-11-04|NULL", "cycle 000001|CLOSED|2026-11-06|2026-11-06"}));

  struct Shape {
    const char* file;
    const char* account;  // chosen for rows naming none; null: the file names it
    const char* stored_as;
  };
  const Shape shapes[] = {
      // Newest first, no time, no broker, 股东帐户, a signed 发生金额 beside 成交金额.
      {"lo_jiaogedan_raw.xls", nullptr, "A100000001"},
      // A signed 清算金额 as the only amount, sale quantities negative, no account column.
      {"lo_jiaogedan_signed.xlsx", "选定账户", "选定账户"},
      // Two-digit years, newest first, no account column.
      {"gnumeric_jiaogedan_yy.csv", "两位年份账户", "两位年份账户"},
  };
  for (const auto& shape : shapes) {
    const Json preview = parse_file(kFixtures / shape.file, shape.account ? Json(shape.account) : Json());
    EXPECT_EQ(preview["validCount"], 5) << shape.file << ": " << preview.dump();
    const Json result = execute(preview["rows"]);
    EXPECT_EQ(result["successCount"], 5) << shape.file << ": " << result.dump();
    EXPECT_EQ(account_ledger(db(), shape.stored_as), twin) << shape.file;
  }
  // gnumeric's xlsx of LibreOffice's xls reads as the same rows.
  EXPECT_EQ(summaries(parse_file(kFixtures / "gnumeric_jiaogedan_raw.xlsx")),
            summaries(parse_file(kFixtures / "lo_jiaogedan_raw.xls")));
  // Without a chosen account a file that names none is refused row by row.
  const Json unnamed = parse_file(kFixtures / "gnumeric_jiaogedan_yy.csv");
  EXPECT_EQ(unnamed["invalidCount"], 5);
  EXPECT_EQ(unnamed["rows"][0]["errorMsg"], "券商平台不能为空");
}

// A statement's dates, its signs and its figures: a row that cannot be right is refused
// with its reason, one whose sign agrees with its direction is read without it.
TEST_F(ImportCommandsTest, DatesSignsAndFiguresAsTheStatementMeansThem) {
  const Json preview = paste(
      "日期\t资金帐号\t代码\t类型\t价格\t数量\t发生金额\n"
      "26-11-03\t账户乙\t601318\t买入\t\t100\t-4,800\n"        // cash out on a buy: the price from it
      "26/11/03\t账户乙\t601318\t卖出\t50\t-100\t5,000\n"      // shares out on a sale
      "11/02/26\t账户乙\t601318\t买入\t48\t100\t\n"             // 2011-02-26
      "1126-11-02\t账户乙\t601318\t买入\t48\t100\t\n"
      "1990-12-18\t账户乙\t601318\t买入\t48\t100\t\n"
      "1990-12-19\t账户乙\t600000\t买入\t48\t100\t\n"
      "2026-12-20\t账户乙\t601318\t买入\t48\t100\t\n"           // the day after the clock's
      "26.11.03\t账户乙\t601318\t买入\t48\t100\t\n"
      "2026-11-03\t账户乙\t601318\t买入\t48\t-100\t\n"          // a buy of minus 100 shares
      "2026-11-03\t账户乙\t601318\t卖出\t48\t100\t-4,800\n"     // cash paid out on a sale
      "2026-11-03\t账户乙\t601318\t现金分红\t\t\t-88\n");
  std::vector<std::string> got;
  for (const auto& r : preview["rows"]) {
    got.push_back(r["txnDate"].get<std::string>() + "|" + r["platformName"].get<std::string>() + "|" +
                  r["price"].get<std::string>() + "|" + std::to_string(r["quantity"].get<std::int64_t>()) + "|" +
                  (r["errorMsg"].is_null() ? std::string("valid") : r["errorMsg"].get<std::string>()));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "2026-11-03|账户乙|48|100|valid",
                     "2026-11-03|账户乙|50|100|valid",
                     "2011-02-26|账户乙|48|100|valid",
                     "1126-11-02|账户乙|48|100|成交日期超出范围",
                     "1990-12-18|账户乙|48|100|成交日期超出范围",
                     "1990-12-19|账户乙|48|100|valid",
                     "2026-12-20|账户乙|48|100|成交日期超出范围",
                     "|账户乙|48|100|未识别到有效交易日期",
                     "2026-11-03|账户乙|48|100|成交数量不能为负数",
                     "2026-11-03|账户乙|48|100|成交金额不能为负数",
                     "2026-11-03|账户乙|0|0|分红金额必须大于 0 | 分红数量必须大于 0 | 成交金额不能为负数",
                 }));

  // A crafted row that claims to be valid is refused on its date too, and nothing of it
  // is stored; a statement's floating-point fee is stored to the fen.
  Json row = preview["rows"][0];
  Json early = row;
  early["txnDate"] = "0026-11-03";
  Json noisy = row;
  noisy["feeTax"] = "2.6300000000000000001";
  noisy["feeCommission"] = "5";
  const Json result = execute(Json::array({early, noisy}));
  EXPECT_EQ(result["successCount"], 1) << result.dump();
  EXPECT_EQ(result["failedRows"][0]["reason"], "成交日期超出范围");
  EXPECT_EQ(query_rows(db(), "SELECT txn_date, price, fee_tax, fee_total FROM transactions"),
            std::vector<std::string>{"2026-11-03 00:00:00|48.0000|2.63|7.63"});
}

TEST_F(ImportCommandsTest, APastedLineOfMisreadTextIsFlagged) {
  // UTF-8 bytes read as Latin-1: the date, the code and the figures survive, the type
  // and the name do not.
  const std::string line = "2026-11-06 华泰证券 买入 600519 贵州茅台 1650.00 100";
  std::string misread;
  for (unsigned char c : line) {
    if (c < 0x80) {
      misread.push_back(static_cast<char>(c));
    } else {
      misread.push_back(static_cast<char>(0xC0 | (c >> 6)));
      misread.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  const Json preview = paste(line + "\n" + misread);
  EXPECT_TRUE(preview["rows"][0]["isValid"].get<bool>()) << preview.dump();
  EXPECT_EQ(preview["rows"][1]["errorMsg"], "文字无法识别（编码有误），未能读出证券与方向");
}

}  // namespace
}  // namespace vorlane
