// What the statement readers hand to the file parser: the rows of the first sheet's
// used range (or of a CSV file), holding only the cells that have a value, so memory
// follows the values and not the range (a lone value at XFD1048576 is one cell).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

struct SheetCell {
  std::uint32_t column = 0;  // 0-based, from the range's first column
  std::string text;
};

struct SheetRow {
  std::uint64_t position = 0;   // 1-based, from the range's first row
  std::vector<SheetCell> cells;  // ascending columns
};

struct StatementSheet {
  std::uint64_t row_count = 0;  // rows of the range, blank ones included
  std::vector<SheetRow> rows;   // the rows holding at least one cell

  // The cells of a row as texts, columns 0 .. width - 1 (missing ones empty).
  static void dense(const SheetRow& row, std::size_t width, std::vector<std::string>& out);
};

struct ReaderFailure {
  enum class Stage { Open, NoSheet, Read };
  Stage stage = Stage::Read;
  std::string text;
};
using SheetResult = std::expected<StatementSheet, ReaderFailure>;

inline std::unexpected<ReaderFailure> reader_failure(ReaderFailure::Stage stage, std::string text) {
  return std::unexpected(ReaderFailure{stage, std::move(text)});
}

// The most values a sheet may hold and the most bytes one archive entry may inflate to.
inline constexpr std::uint64_t kMaxSheetValues = 5'000'000;
inline constexpr std::uint64_t kMaxEntryBytes = 256ull * 1024 * 1024;
// The longest cell text (a statement's longest cell is a note of a few lines) and the
// most text all of a sheet's values may hold, so that what a statement costs follows
// its rows and not its largest cell, nor a cell repeated over a whole range.
inline constexpr std::size_t kMaxCellBytes = 32 * 1024;
inline constexpr std::uint64_t kMaxSheetTextBytes = 64ull * 1024 * 1024;
// The rows and columns a sheet may have: a position past them is a damaged file.
inline constexpr std::uint64_t kMaxSheetRows = 1'048'576;
inline constexpr std::uint64_t kMaxSheetColumns = 16'384;

// The readers' texts for a file that cannot be a sound statement.
std::string too_many_values_text();
std::string cell_too_long_text();
std::string sheet_text_too_large_text();
std::string position_out_of_range_text();
std::string too_many_fields_text();
// What a workbook that does not open or whose parts contradict each other reads as.
inline constexpr std::string_view kDamagedWorkbookText = "文件已损坏或不是有效的 Excel 文件";

// Appends `data` to a cell's text; false (the text unchanged) when that would pass
// kMaxCellBytes.
bool append_cell_text(std::string& cell, std::string_view data);

// Gathers values at absolute 0-based positions in any order and builds the used range
// from the first value's row and column.
class SheetCollector {
 public:
  // False, with the reason in error(), once the sheet holds too many values or too much
  // text, or for a position past the sheet's rows and columns.
  bool add(std::uint64_t row, std::uint64_t column, std::string text);
  const std::string& error() const { return error_; }
  std::uint64_t count() const { return counting_ ? counted_ : cells_.size(); }
  // From now on values are only counted, not held: a reader's first pass, so that a
  // sheet over the cap is refused before any of its values takes memory.
  void count_only() { counting_ = true; }
  // Hands every value's text to `rewrite`, in add order; a text left empty drops the
  // value from the sheet.
  template <class Rewrite>
  void for_each_text(Rewrite&& rewrite) {
    for (auto& e : cells_) rewrite(e.text);
  }
  StatementSheet finish();

 private:
  struct Entry {
    std::uint32_t row;
    std::uint32_t column;
    std::string text;
  };
  std::vector<Entry> cells_;
  bool counting_ = false;
  std::uint64_t counted_ = 0;
  std::uint64_t text_bytes_ = 0;
  std::string error_;
};

// The cell texts of the spreadsheet kinds.
// A floating-point value as its shortest round-trip decimal, without exponent and
// without a trailing ".0".
std::string number_cell_text(double value);

enum class DateCellKind { Date, Time };
// A serial day number (days since 1899-12-30, or since 1904-01-01 in the 1904 system)
// as "%Y-%m-%d", with " %H:%M:%S" when it holds a time of day; a time cell as
// "%H:%M:%S". Seconds are rounded to the nearest.
std::string serial_date_text(double serial, DateCellKind kind, bool date1904);

// Whether a number format shows a date or a time: the built-in ids of dates and times
// (the Chinese ones among them) and custom codes by their y, m, d, h and s outside
// quotes and brackets; none for every other format.
std::optional<DateCellKind> number_format_date_kind(int id, std::string_view custom_code);

// An ISO date or date-time ("2024-01-15", "2024-01-15T09:30:00[.5]") in the same form,
// or "" when it is not one.
std::string iso_date_text(std::string_view iso);
// An ISO duration "PT09H30M00S" as "%H:%M:%S", or "".
std::string iso_duration_text(std::string_view iso);

// The readers, by workbook kind.
SheetResult read_csv_statement(const std::filesystem::path& path);
// The same reader with another separator (a tab for text saved as .xls).
SheetResult read_delimited_statement(const std::filesystem::path& path, char separator);
// Whether a file named as a legacy workbook is text instead: it does not start with the
// compound-document signature and its first 64 KiB hold no NUL byte. Such a file (a
// broker's "xls" export is often tab-separated text) is read as delimited text, tabs
// when those 64 KiB hold one, else commas.
std::optional<char> legacy_workbook_text_separator(const std::filesystem::path& path);
// Whether a file named as a legacy workbook is a web page's table (what a broker's web
// pages export as "xls"): its first 64 KiB start with markup and hold an html or table
// tag.
bool is_web_page_table(const std::filesystem::path& path);
inline constexpr std::string_view kWebPageTableText = "这是网页表格，请在表格软件中另存为 xlsx 或 csv 后再导入";
SheetResult read_xlsx_statement(const std::filesystem::path& path);
SheetResult read_xlsb_statement(const std::filesystem::path& path);
SheetResult read_ods_statement(const std::filesystem::path& path);
SheetResult read_xls_statement(const std::filesystem::path& path);

}  // namespace vorlane
