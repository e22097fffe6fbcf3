// The Office Open XML reader (xlsx, xlsm, xlam): the first sheet of xl/workbook.xml,
// its shared strings without phonetic runs, and dates told by the cells' number
// formats. Every part is streamed; only cells with a value are held. The sheet is read
// before the shared strings, so a sheet over the value cap is refused before any string
// is held, and only the strings its cells name are kept.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "services/import/statement_sheet.hpp"
#include "services/import/statement_text.hpp"
#include "services/import/zip_xml.hpp"

namespace vorlane {

using Stage = ReaderFailure::Stage;

namespace {

struct SheetEntry {
  std::string name;
  std::string rel_id;
};

class WorkbookHandler : public XmlHandler {
 public:
  void start(std::string_view name, const char** attrs) override {
    if (name == "sheet") {
      const char* n = xml_attribute(attrs, "name");
      const char* id = xml_attribute(attrs, "id");
      sheets.push_back(SheetEntry{n ? n : "", id ? id : ""});
    } else if (name == "workbookPr") {
      const char* d = xml_attribute(attrs, "date1904");
      date1904 = d != nullptr && (std::string_view(d) == "1" || std::string_view(d) == "true");
    }
  }
  void end(std::string_view) override {}
  std::vector<SheetEntry> sheets;
  bool date1904 = false;
};

class StylesHandler : public XmlHandler {
 public:
  void start(std::string_view name, const char** attrs) override {
    if (name == "numFmt") {
      const char* id = xml_attribute(attrs, "numFmtId");
      const char* code = xml_attribute(attrs, "formatCode");
      if (id && code) custom[std::atoi(id)] = code;
    } else if (name == "cellXfs") {
      in_cell_xfs = true;
    } else if (name == "xf" && in_cell_xfs) {
      const char* id = xml_attribute(attrs, "numFmtId");
      xf_formats.push_back(id ? std::atoi(id) : 0);
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_cell_xfs = false;
  }
  std::map<int, std::string> custom;
  std::vector<int> xf_formats;
  bool in_cell_xfs = false;
};

// <si> items: the text of <t> elements outside phonetic runs (<rPh>), run by run. Only
// the items the sheet's cells name are kept, and the parse ends after the last of them.
class SharedStringsHandler : public XmlHandler {
 public:
  // `wanted`: the item numbers the sheet names, ascending, each once.
  explicit SharedStringsHandler(std::vector<std::uint64_t> wanted) : wanted_(std::move(wanted)) {
    if (wanted_.empty()) stop = true;
  }

  void start(std::string_view name, const char**) override {
    if (name == "si") {
      current.clear();
    } else if (name == "rPh") {
      ++phonetic_depth;
    } else if (name == "t") {
      in_text = phonetic_depth == 0;
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      if (next_ < wanted_.size() && wanted_[next_] == item_) {
        held_ += current.size();
        if (held_ > kMaxSheetTextBytes) {
          failed = true;
          failure = sheet_text_too_large_text();
          stop = true;
          return;
        }
        strings.emplace(item_, std::move(current));
        if (++next_ == wanted_.size()) stop = true;
      }
      current.clear();
      ++item_;
    } else if (name == "rPh") {
      --phonetic_depth;
    } else if (name == "t") {
      in_text = false;
    }
  }
  void text(std::string_view data) override {
    // Only a wanted item's text is held, and no more of it than a cell may hold.
    if (!in_text || next_ >= wanted_.size() || wanted_[next_] != item_) return;
    if (!append_cell_text(current, data)) {
      failed = true;
      failure = cell_too_long_text();
      stop = true;
    }
  }
  // Whether every wanted item was read.
  bool complete() const { return next_ == wanted_.size(); }

  std::map<std::uint64_t, std::string> strings;  // by item number
  std::string current;
  int phonetic_depth = 0;
  bool in_text = false;

 private:
  std::vector<std::uint64_t> wanted_;
  std::size_t next_ = 0;
  std::uint64_t item_ = 0;
  std::uint64_t held_ = 0;
};

// "AB12" as 0-based column and row.
bool read_cell_reference(std::string_view ref, std::uint64_t& column, std::uint64_t& row) {
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    c = c * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    if (c > 16384) return false;
    ++i;
  }
  if (i == 0) return false;
  std::uint64_t r = 0;
  auto [ptr, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  if (ec != std::errc() || ptr != ref.data() + ref.size() || r == 0 || r > 1048576) return false;
  column = c - 1;
  row = r - 1;
  return true;
}

class SheetHandler : public XmlHandler {
 public:
  SheetHandler(const std::vector<std::optional<DateCellKind>>& xf_dates, bool date1904)
      : xf_dates_(xf_dates), date1904_(date1904) {}

  // A shared-string cell holds this mark and the item's number until the strings are
  // read: a control character no cell text keeps, since texts are trimmed.
  static constexpr char kSharedMark = '\x01';
  bool has_shared = false;

  void start(std::string_view name, const char** attrs) override {
    if (name == "row") {
      const char* r = xml_attribute(attrs, "r");
      std::uint64_t number = 0;
      if (r != nullptr) {
        const std::string_view rv(r);
        auto [ptr, ec] = std::from_chars(rv.data(), rv.data() + rv.size(), number);
        if (ec != std::errc() || ptr != rv.data() + rv.size()) number = 0;
      }
      if (r != nullptr && (number == 0 || number > kMaxSheetRows)) return damaged(position_out_of_range_text());
      row_ = number > 0 ? number - 1 : next_row_;
      next_row_ = row_ + 1;
      next_column_ = 0;
    } else if (name == "c") {
      in_cell_ = true;
      value_.clear();
      inline_.clear();
      const char* ref = xml_attribute(attrs, "r");
      std::uint64_t column = next_column_, row = row_;
      if (ref != nullptr && !read_cell_reference(ref, column, row)) return damaged(position_out_of_range_text());
      column_ = column;
      cell_row_ = row;
      next_column_ = column + 1;
      const char* t = xml_attribute(attrs, "t");
      type_ = t ? t : "n";
      const char* s = xml_attribute(attrs, "s");
      style_ = s ? static_cast<std::size_t>(std::atoll(s)) : 0;
    } else if (in_cell_ && name == "v") {
      target_ = &value_;
    } else if (in_cell_ && name == "rPh") {
      ++phonetic_depth_;
    } else if (in_cell_ && name == "t" && phonetic_depth_ == 0) {
      target_ = &inline_;
    }
  }
  void end(std::string_view name) override {
    if (name == "v" || name == "t") {
      target_ = nullptr;
    } else if (name == "rPh") {
      --phonetic_depth_;
    } else if (name == "c") {
      in_cell_ = false;
      std::string text = cell_text();
      if (!text.empty() && !collector.add(cell_row_, column_, std::move(text))) damaged(collector.error());
    }
  }
  void text(std::string_view data) override {
    if (target_ != nullptr && !append_cell_text(*target_, data)) damaged(cell_too_long_text());
  }

  SheetCollector collector;

 private:
  void damaged(std::string why) {
    if (failed) return;
    failed = true;
    failure = std::move(why);
    stop = true;
  }

  std::string cell_text() {
    if (type_ == "s") {
      const std::string_view v = import_text::trim(value_);
      if (v.empty()) return {};
      std::uint64_t index = 0;
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
      if (ec != std::errc() || ptr != v.data() + v.size()) {
        damaged(std::string(kDamagedWorkbookText) + "（共享字符串编号无效）");
        return {};
      }
      has_shared = true;
      return kSharedMark + std::to_string(index);  // counted now, read once the sheet passed the cap
    }
    if (type_ == "inlineStr") return std::string(import_text::trim(inline_));
    if (type_ == "str") return std::string(import_text::trim(value_));
    if (type_ == "b") return import_text::trim(value_) == "1" ? "true" : "false";
    if (type_ == "e") return {};
    if (type_ == "d") return iso_date_text(import_text::trim(value_));
    const std::string_view v = import_text::trim(value_);
    if (v.empty()) return {};
    double number = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
    if (ec != std::errc() || ptr != v.data() + v.size()) return {};
    if (style_ < xf_dates_.size() && xf_dates_[style_]) return serial_date_text(number, *xf_dates_[style_], date1904_);
    return number_cell_text(number);
  }

  const std::vector<std::optional<DateCellKind>>& xf_dates_;
  bool date1904_;
  std::uint64_t row_ = 0, next_row_ = 0, column_ = 0, cell_row_ = 0, next_column_ = 0;
  bool in_cell_ = false;
  int phonetic_depth_ = 0;
  std::string type_;
  std::size_t style_ = 0;
  std::string value_, inline_;
  std::string* target_ = nullptr;
};

}  // namespace

SheetResult read_xlsx_statement(const std::filesystem::path& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return reader_failure(Stage::Open, zip.error());
  if (!zip->has("xl/workbook.xml")) return reader_failure(Stage::Open, "not an Office Open XML workbook");
  WorkbookHandler workbook;
  if (auto parsed = parse_xml_entry(*zip, "xl/workbook.xml", workbook); !parsed) {
    return reader_failure(Stage::Open, parsed.error());
  }
  if (workbook.sheets.empty()) return reader_failure(Stage::NoSheet, "no sheet");
  auto rels = read_relationships(*zip, "xl/_rels/workbook.xml.rels", "xl/");
  if (!rels) return reader_failure(Stage::Open, rels.error());

  std::string sheet_entry = relationship_target(*rels, workbook.sheets.front().rel_id);
  if (sheet_entry.empty()) sheet_entry = "xl/worksheets/sheet1.xml";

  StylesHandler styles;
  if (zip->has("xl/styles.xml")) {
    if (auto parsed = parse_xml_entry(*zip, "xl/styles.xml", styles); !parsed) {
      return reader_failure(Stage::Read, parsed.error());
    }
  }
  std::vector<std::optional<DateCellKind>> xf_dates;
  for (int id : styles.xf_formats) {
    auto custom = styles.custom.find(id);
    xf_dates.push_back(number_format_date_kind(id, custom == styles.custom.end() ? "" : custom->second));
  }

  // The sheet first, counted before it is held, so that one over the value cap is
  // refused before any of its values or strings takes memory; then only the strings its
  // cells name.
  SheetHandler counting(xf_dates, workbook.date1904);
  counting.collector.count_only();
  if (auto parsed = parse_xml_entry(*zip, sheet_entry, counting); !parsed) return reader_failure(Stage::Read, parsed.error());
  SheetHandler sheet(xf_dates, workbook.date1904);
  if (auto parsed = parse_xml_entry(*zip, sheet_entry, sheet); !parsed) {
    return reader_failure(Stage::Read, parsed.error());
  }
  const auto shared_item = [](const std::string& text) -> std::optional<std::uint64_t> {
    if (text.empty() || text.front() != SheetHandler::kSharedMark) return std::nullopt;
    return static_cast<std::uint64_t>(std::strtoull(text.c_str() + 1, nullptr, 10));
  };
  // The item numbers the cells name, each once: as many as the cells at most, whatever
  // the numbers are.
  std::vector<std::uint64_t> wanted;
  sheet.collector.for_each_text([&](std::string& text) {
    if (const auto item = shared_item(text)) wanted.push_back(*item);
  });
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  SharedStringsHandler strings(std::move(wanted));
  std::string strings_entry = "xl/sharedStrings.xml";
  for (const auto& [rid, target] : *rels) {
    if (target.ends_with("sharedStrings.xml")) strings_entry = target;
  }
  if (sheet.has_shared) {
    if (!zip->has(strings_entry)) {
      return reader_failure(Stage::Read, std::string(kDamagedWorkbookText) + "（缺少共享字符串）");
    }
    if (auto parsed = parse_xml_entry(*zip, strings_entry, strings); !parsed) {
      return reader_failure(Stage::Read, parsed.error());
    }
    // A cell naming an item past the strings the file holds: the sheet is damaged.
    if (!strings.complete()) {
      return reader_failure(Stage::Read, std::string(kDamagedWorkbookText) + "（共享字符串编号超出文件所含的字符串）");
    }
  }
  sheet.collector.for_each_text([&](std::string& text) {
    const auto item = shared_item(text);
    if (!item) return;
    const auto it = strings.strings.find(*item);
    text = it == strings.strings.end() ? std::string() : std::string(import_text::trim(it->second));
  });
  return sheet.collector.finish();
}

}  // namespace vorlane
