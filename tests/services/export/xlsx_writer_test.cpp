#include "services/export/xlsx_writer.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/executable_path.hpp"
#include "core/file_io.hpp"
#include "services/export/custom_table_export.hpp"
#include "services/import/zip_xml.hpp"
#include "services/ledger/ledger_test_support.hpp"
#include "support/scoped_zone.hpp"
#include "support/soffice_csv.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

TEST(SanitizeSheetName, ReplacesForbiddenCharactersAndKeepsThirtyOneCharacters) {
  const std::string han31 = [] {
    std::string s;
    for (int i = 0; i < 31; ++i) s += "汇";
    return s;
  }();
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "sheet"},      {"持仓[汇总]", "持仓_汇总_"}, {"a*b/c:d?e\\f", "a_b_c_d_e_f"},
      {" 'x' ", " 'x' "},  // spaces and apostrophes stay
      {han31, han31},     {han31 + "汇", han31},        {std::string(40, 'x'), std::string(31, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_sheet_name(c.in), c.out);
  }
}

TEST(XlsxWriter, RefusalsInTheWritersOwnTextsLeaveTheOldFileAndNoTemporary) {
  testing::TempDir dir;
  const fs::path target = dir / "book.xlsx";
  ASSERT_TRUE(write_text_file_replacing(target, "old"));
  std::vector<std::vector<std::string>> tall(1'048'575);
  tall.push_back({"x"});
  struct Case {
    std::vector<ExportSheet> sheets;
    std::string message;
  };
  const Case cases[] = {
      {{{"'a", {}, {}}}, "Worksheet name ''a' cannot start or end with an apostrophe."},
      {{{"a'", {}, {}}}, "Worksheet name 'a'' cannot start or end with an apostrophe."},
      {{{"Data", {}, {}}, {"data", {}, {}}}, "Worksheet name 'data' has already been used in this workbook."},
      {{{"s", {std::string(32'768, 'x')}, {}}}, "String exceeds Excel's limit of 32,767 characters."},
      {{{"s", {}, tall}}, "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384)."},
      {{{"s", std::vector<std::string>(16'385, "h"), {}}},
       "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto written = write_xlsx_sheets(target, c.sheets);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), AppError::invalid_argument(c.message));
  }
  // A folder in the way is the system's text.
  auto into_folder = write_xlsx_sheets(dir.path(), {{"s", {"a"}, {}}});
  ASSERT_FALSE(into_folder);
  EXPECT_EQ(into_folder.error().kind(), AppError::Kind::InvalidArgument);
  EXPECT_EQ(read_text_file(target), "old");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"book.xlsx"});
}

// Every workbook is read back by one LibreOffice run with a private profile: the first
// sheet as CSV, UTF-8, every text cell quoted, so "0012" shows it stayed text. The books
// are checked in one test: ctest runs each test in a process of its own, and a start of
// LibreOffice per book took most of the suite's time on a loaded machine.
TEST(XlsxReadBack, EveryBookComesBackCellForCell) {
  if (!testing::soffice_available()) GTEST_SKIP() << "LibreOffice (soffice) is needed to read workbooks back";
  testing::TempDir dir;
  const std::string long_cell(32'767, 'y');
  struct Case {
    std::string name;
    ExportSheet sheet;
    std::string csv;
  };
  const std::vector<Case> cases = {
      // Text cells cell for cell, with blanks and ragged rows.
      {"ragged",
       {sanitize_sheet_name("持仓[汇总]"),
        {"代码", "名称", ""},
        {{"0012", "", "x"}, {}, {"a", "b", "c", "extra"}, {"only"}, {" 空格 ", "1.50", "=1+1"}}},
       "\"代码\",\"名称\",,\n"
       "\"0012\",,\"x\",\n"
       ",,,\n"
       "\"a\",\"b\",\"c\",\"extra\"\n"
       "\"only\",,,\n"
       "\" 空格 \",\"1.50\",\"=1+1\",\n"},
      // A sheet without cells is one empty line.
      {"empty", {"sheet", {}, {}}, "\n"},
      {"long", {std::string(31, 'n'), {"h"}, {{long_cell}}}, "\"h\"\n\"" + long_cell + "\"\n"},
      // Figures come back as numbers and percents as they were shown.
      {"figures",
       {"s",
        {"代码", "价格", "收益率"},
        {{"000001", "9.95", "12.34%"}, {"600519", "-1700.50", "-"}},
        {CellKind::Text, CellKind::Number, CellKind::Number}},
       "\"代码\",\"价格\",\"收益率\"\n"
       "\"000001\",9.95,12.34%\n"
       "\"600519\",-1700.5,\"-\"\n"},
  };
  std::vector<fs::path> files;
  for (const Case& c : cases) {
    files.push_back(dir.path() / (c.name + ".xlsx"));
    auto written = write_xlsx_sheets(files.back(), {c.sheet});
    ASSERT_TRUE(written) << c.name << ": " << written.error().detail();
  }
  ASSERT_TRUE(testing::convert_workbooks_to_csv(files, dir.path()));
  for (const Case& c : cases) {
    EXPECT_EQ(testing::read_csv(dir.path(), c.name + "-" + c.sheet.name), c.csv) << c.name;
  }
}

// The cells of one saved sheet: reference to its type attribute ("" for a number), its
// style attribute and its value text.
struct SavedCell {
  std::string type;
  std::string style;
  std::string value;
  bool operator==(const SavedCell&) const = default;
};

std::map<std::string, SavedCell> saved_cells(const fs::path& book) {
  struct Cells final : XmlHandler {
    std::map<std::string, SavedCell> out;
    std::string at;
    bool in_value = false;
    void start(std::string_view name, const char** attrs) override {
      if (name == "c") {
        at = xml_attribute(attrs, "r");
        const char* t = xml_attribute(attrs, "t");
        const char* st = xml_attribute(attrs, "s");
        out[at] = SavedCell{t ? t : "", st ? st : "", ""};
      }
      in_value = name == "v";
    }
    void end(std::string_view) override { in_value = false; }
    void text(std::string_view data) override {
      if (in_value) out[at].value.append(data);
    }
  } cells;
  auto zip = ZipArchive::open(book);
  EXPECT_TRUE(zip) << zip.error();
  if (!zip) return {};
  auto parsed = parse_xml_entry(*zip, "xl/worksheets/sheet1.xml", cells);
  EXPECT_TRUE(parsed) << parsed.error();
  return cells.out;
}

TEST(XlsxWriter, NumberColumnsHoldTheDecimalsOwnDigitsAndEverythingElseStaysText) {
  testing::TempDir dir;
  const fs::path book = dir / "figures.xlsx";
  // A double would write 9.949999999999999 for 9.95, and drop the 28 places of a rate.
  const ExportSheet sheet{"s",
                          {"代码", "数额"},
                          {{"000001", "9.95"},
                           {"600036", "0.1234567890123456789012345678"},
                           {"x", "-1234.50"},
                           {"x", "+3"},
                           {"x", "12345678901234567890.12"},
                           {"x", "12.5%"},
                           {"x", "-0.05%"},
                           {"x", "--"},
                           {"x", "1e5"},
                           {"x", "1,000"},
                           {"x", ".5"},
                           {"x", "0.12345678901234567890123456789"},
                           {"x", ""},
                           {"0012", "0012"}},
                          {CellKind::Text, CellKind::Number}};
  ASSERT_TRUE(write_xlsx_sheets(book, {sheet}));
  const auto cells = saved_cells(book);
  struct Case {
    const char* ref;
    const char* value;  // nullptr: a text cell
    bool percent = false;
  };
  const Case cases[] = {
      {"B2", "9.95"}, {"B3", "0.1234567890123456789012345678"}, {"B4", "-1234.50"}, {"B5", "3"},
      {"B6", "12345678901234567890.12"}, {"B7", "0.125", true}, {"B8", "-0.0005", true},
      {"B9", nullptr},  // a dash is no figure
      {"B10", nullptr}, {"B11", nullptr}, {"B12", nullptr},
      {"B13", nullptr},  // 29 places cannot be held digit for digit
      {"B15", "12"},     // a figure column reads its figure; the code column keeps the zeros
      {"A15", nullptr}, {"A2", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    ASSERT_TRUE(cells.contains(c.ref));
    const SavedCell& cell = cells.at(c.ref);
    if (c.value == nullptr) {
      EXPECT_EQ(cell.type, "s");
      continue;
    }
    EXPECT_EQ(cell.type, "");
    EXPECT_EQ(cell.value, c.value);
    EXPECT_EQ(!cell.style.empty(), c.percent);
  }
  EXPECT_FALSE(cells.contains("B14"));  // an empty text leaves the cell blank
  // Headers stay text whatever their column holds.
  EXPECT_EQ(cells.at("B1").type, "s");
}

class CustomTableExportTest : public testing::LedgerAppTest {
 protected:
  Reply export_table(const Json& input) {
    return call("export_custom_table_data", Json{{"input", input}}.dump());
  }
  testing::ScopedZone zone{"VLT+05"};
};

TEST_F(CustomTableExportTest, TargetsAndRefusals) {
  // A picked path in new folders wins over the file name.
  const std::string picked = (dir / "a" / "b" / "out.xlsx").string();
  const Json to_picked{{"sheetName", "交易记录"},
                       {"fileName", "ignored"},
                       {"exportPath", picked},
                       {"columns", {"c"}},
                       {"rows", Json::array({Json::array({"v"})})}};
  EXPECT_EQ(export_table(to_picked), (Reply{true, Json(picked).dump()}));
  EXPECT_TRUE(fs::is_regular_file(picked));

  // The default name carries the unsanitised sheet name and the local time; a given name
  // is used exactly, without an extension added.
  const fs::path exports = current_executable()->parent_path() / "exports";
  const fs::path by_default = exports / "持仓[汇总]_20240607_210000.xlsx";
  const fs::path named = exports / "持仓";
  const Json unnamed{{"sheetName", "持仓[汇总]"}, {"columns", Json::array()}, {"rows", Json::array()}};
  EXPECT_EQ(export_table(unnamed), (Reply{true, Json(by_default.string()).dump()}));
  Json with_name = unnamed;
  with_name["fileName"] = "持仓";
  EXPECT_EQ(export_table(with_name), (Reply{true, Json(named.string()).dump()}));
  std::error_code ec;
  EXPECT_TRUE(fs::remove(by_default, ec));
  EXPECT_TRUE(fs::remove(named, ec));

  const Json apostrophe{{"sheetName", "'x"},
                        {"exportPath", (dir / "x.xlsx").string()},
                        {"columns", Json::array()},
                        {"rows", Json::array()}};
  EXPECT_EQ(
      export_table(apostrophe),
      (Reply{false,
             R"({"code":"INVALID_ARGUMENT","detail":"参数错误: Worksheet name ''x' cannot start or end )"
             R"(with an apostrophe.","message":"参数错误"})"}));
  EXPECT_FALSE(fs::exists(dir / "x.xlsx"));
  const Json escaping{
      {"sheetName", "s"}, {"fileName", "../x.xlsx"}, {"columns", Json::array()}, {"rows", Json::array()}};
  EXPECT_EQ(
      export_table(escaping),
      (Reply{
          false,
          R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 导出文件名非法: ../x.xlsx","message":"参数错误"})"}));
  const Json number_cell{
      {"sheetName", "s"}, {"columns", Json::array()}, {"rows", Json::array({Json::array({5})})}};
  Reply r = export_table(number_cell);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json.rfind("\"invalid args `input` for command `export_custom_table_data`: ", 0), 0u) << r.json;
}

}  // namespace
}  // namespace vorlane
