// The OpenDocument reader: the first table of content.xml, streamed. Repeated rows and
// columns without a value only move the position, so the million-row tail a
// spreadsheet program writes costs nothing; repeated values count against the limit.
#include <charconv>
#include <cstdlib>

#include "services/import/statement_sheet.hpp"
#include "services/import/statement_text.hpp"
#include "services/import/zip_xml.hpp"

namespace vorlane {

using Stage = ReaderFailure::Stage;

namespace {

// How often a row, cell or blank is repeated. A missing attribute, zero, a negative number or text
// that is no number all count as 1, so an element never disappears or moves the position
// backwards.
std::uint64_t repeat_count(const char** attrs, std::string_view name) {
  const char* r = xml_attribute(attrs, name);
  if (r == nullptr) return 1;
  const long long n = std::atoll(r);
  return n > 0 ? static_cast<std::uint64_t>(n) : 1;
}

// Follows the XML events of one table. A cell's start resets the cell state, text events fill it,
// and its end turns it into a run in row_cells_. The row's end then expands those runs into the
// collector, because the row's repeat applies to all its cells together. Positions are zero-based
// and advance only at the end of a cell or row. One handler serves one parse, since nothing resets
// done_.
class ContentHandler : public XmlHandler {
 public:
  void start(std::string_view name, const char** attrs) override {
    if (done_) return;
    // The depth counts nested tables too, so a table inside a cell neither starts a new sheet nor
    // ends the outer one. Its content is passed over by the depth check below.
    if (name == "table" && depth_tables_++ == 0) {
      ++tables;
      row_ = 0;
      return;
    }
    if (depth_tables_ != 1) return;
    // Inside a comment each start adds a level and each end takes one off, so the comment's own
    // paragraphs do not reach the cell text.
    if (annotation_depth_ > 0) {
      ++annotation_depth_;
      return;
    }
    if (name == "table-row") {
      row_repeat_ = repeat_count(attrs, "number-rows-repeated");
      row_cells_.clear();
      row_values_ = 0;
      column_ = 0;
    } else if (name == "table-cell" || name == "covered-table-cell") {
      in_cell_ = true;
      cell_repeat_ = repeat_count(attrs, "number-columns-repeated");
      cell_text_.clear();
      paragraphs_ = 0;
      value_.clear();
      const char* type = xml_attribute(attrs, "value-type");
      // A cell without a type keeps an empty one and so has no value, whatever text it shows.
      type_ = type ? type : "";
      auto attr = [&](std::string_view n) {
        const char* v = xml_attribute(attrs, n);
        return std::string(v ? v : "");
      };
      if (type_ == "float" || type_ == "percentage" || type_ == "currency") {
        value_ = attr("value");
      } else if (type_ == "boolean") {
        value_ = attr("boolean-value");
      } else if (type_ == "date") {
        value_ = attr("date-value");
      } else if (type_ == "time") {
        value_ = attr("time-value");
      } else if (type_ == "string") {
        // Remembers that the attribute is present, even if empty, because it then takes the place
        // of the paragraphs.
        string_value_ = xml_attribute(attrs, "string-value") != nullptr;
        value_ = attr("string-value");
      }
    } else if (in_cell_ && name == "annotation") {
      annotation_depth_ = 1;
    } else if (in_cell_ && name == "p") {
      // Paragraphs after the first start on a new line, so a cell of two paragraphs "a" and "b"
      // reads "a\nb".
      if (paragraphs_++ > 0) add_text("\n");
      in_paragraph_ = true;
    } else if (in_paragraph_ && name == "s") {
      // A run of blanks by its count, which the file gives: held only up to a cell's cap.
      const std::uint64_t blanks = repeat_count(attrs, "c");
      // The count is compared with the cap before the string of blanks is built, so a huge count
      // allocates nothing.
      if (blanks > kMaxCellBytes || !append_cell_text(cell_text_, std::string(blanks, ' '))) {
        return fail_with(cell_too_long_text());
      }
    } else if (in_paragraph_ && name == "tab") {
      add_text("\t");
    } else if (in_paragraph_ && name == "line-break") {
      add_text("\n");
    }
  }

  void end(std::string_view name) override {
    if (done_) return;
    if (name == "table") {
      // The first outer table is finished: later events are ignored and the parser is asked to
      // stop.
      if (--depth_tables_ == 0) {
        done_ = true;
        stop = true;
      }
      return;
    }
    if (depth_tables_ != 1) return;
    if (annotation_depth_ > 0) {
      --annotation_depth_;
      return;
    }
    if (name == "p") {
      in_paragraph_ = false;
    } else if (name == "table-cell" || name == "covered-table-cell") {
      in_cell_ = false;
      const std::string text = cell_value();
      if (!text.empty()) {
        // Counted by repeat and not by run: one value repeated three times and one single value
        // make 4. The check at each cell stops the row before its runs are expanded.
        row_values_ += cell_repeat_;
        if (row_values_ > kMaxSheetValues) return fail_limit();
        row_cells_.push_back({column_, cell_repeat_, text});
      }
      // Empty cells move the column too. After an empty cell repeated twice, a value repeated
      // twice lands in columns 2 and 3.
      column_ += cell_repeat_;
    } else if (name == "table-row") {
      if (!row_cells_.empty()) {
        // The repeats say how many values are coming before one is added.
        if (row_repeat_ > kMaxSheetValues || collector.count() + row_repeat_ * row_values_ > kMaxSheetValues) {
          return fail_limit();
        }
        for (std::uint64_t k = 0; k < row_repeat_; ++k) {
          for (const auto& [first, repeat, text] : row_cells_) {
            for (std::uint64_t col = first; col < first + repeat; ++col) {
              if (!collector.add(row_ + k, col, text)) return fail_with(collector.error());
            }
          }
        }
      }
      row_ += row_repeat_;
    }
  }

  // Text outside a paragraph, such as indentation between elements, is dropped. The parser may
  // deliver one paragraph in several pieces, so each piece is appended.
  void text(std::string_view data) override {
    if (!done_ && in_paragraph_ && annotation_depth_ == 0) add_text(data);
  }

  SheetCollector collector;
  // Outer tables entered, which tells the caller whether a parse failed before or after reaching a
  // sheet.
  int tables = 0;

 private:
  void fail_limit() { fail_with(too_many_values_text()); }
  void fail_with(std::string why) {
    // The first failure is kept; a later one does not overwrite its text.
    if (failed) return;
    failed = true;
    failure = std::move(why);
    stop = true;
    done_ = true;
  }
  void add_text(std::string_view data) {
    if (!append_cell_text(cell_text_, data)) fail_with(cell_too_long_text());
  }

  // Takes numbers, booleans, dates and times from the typed attribute, not from the displayed
  // paragraphs. A price shown as "1,650.00" with value "1650" is therefore read as 1650,
  // independent of the cell's format. An unreadable number gives an empty text, which counts as no
  // value.
  std::string cell_value() const {
    if (type_ == "float" || type_ == "percentage" || type_ == "currency") {
      double v = 0;
      // from_chars ignores the locale, so the decimal point is always a dot.
      auto [ptr, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), v);
      if (ec != std::errc()) return {};
      return number_cell_text(v);
    }
    if (type_ == "boolean") return value_ == "true" || value_ == "1" ? "true" : "false";
    if (type_ == "date") return iso_date_text(value_);
    if (type_ == "time") return iso_duration_text(value_);
    if (type_ == "string") return std::string(import_text::trim(string_value_ ? value_ : cell_text_));
    return {};
  }

  int depth_tables_ = 0;
  bool done_ = false;
  std::uint64_t row_ = 0, row_repeat_ = 1, column_ = 0, cell_repeat_ = 1;
  // The row's values as runs: first column, repeat, text.
  struct Run {
    std::uint64_t first, repeat;
    std::string text;
  };
  // Holds non-empty cells alone and is cleared at each row start. If it is empty at the row's end,
  // the row just advances the position.
  std::vector<Run> row_cells_;
  std::uint64_t row_values_ = 0;
  bool in_cell_ = false, in_paragraph_ = false, string_value_ = false;
  int annotation_depth_ = 0;
  int paragraphs_ = 0;
  std::string type_, value_, cell_text_;
};

}  // namespace

// Checks the package, then parses content.xml twice with a fresh handler each time: once to count,
// once to keep the values. Each failure carries the stage it belongs to.
SheetResult read_ods_statement(const std::filesystem::path& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return reader_failure(Stage::Open, zip.error());
  if (!zip->has("content.xml")) return reader_failure(Stage::Open, "not an OpenDocument spreadsheet");
  if (zip->has("mimetype")) {
    // The mimetype entry is optional. It refuses the file only when it can be read and names
    // another format.
    auto mime = zip->read_all("mimetype");
    if (mime && !mime->starts_with("application/vnd.oasis.opendocument.spreadsheet")) {
      return reader_failure(Stage::Open, "not an OpenDocument spreadsheet");
    }
  }
  // Counted first, holding nothing: a table over the value cap is refused before any
  // of its values takes memory.
  ContentHandler counting;
  counting.collector.count_only();
  // Only the handler's own refusals, a cap or a collector error, end the work here. Other parse
  // errors are left to the second pass, which picks the stage for them.
  if (auto counted = parse_xml_entry(*zip, "content.xml", counting); !counted && counting.failed) {
    return reader_failure(Stage::Read, counted.error());
  }
  ContentHandler content;
  auto parsed = parse_xml_entry(*zip, "content.xml", content);
  // An error before any table was reached means the file could not be opened as a sheet; after
  // that it is a reading error.
  if (!parsed) return reader_failure(content.tables == 0 ? Stage::Open : Stage::Read, parsed.error());
  if (content.tables == 0) return reader_failure(Stage::NoSheet, "no sheet");
  return content.collector.finish();
}

}  // namespace vorlane
