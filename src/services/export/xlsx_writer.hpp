// The one xlsx writer of the exports: worksheets of text and number cells (no dates,
// styles or widths beyond a percent's format), assembled in memory and saved once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vorlane {

// What the cells of one column are. Text cells hold their text as it stands (codes such
// as 000001, dates, names). A Number column holds figures: a cell whose text is a plain
// decimal ("-1234.50", "+3", "0.0003") is written as a number cell carrying exactly that
// decimal's digits (never a double's rounding of them), and one that ends in "%"
// ("12.34%") as the fraction it shows (0.1234) in a percent format with the text's own
// number of decimals. Any other text in a Number column ("-", "****", "") is written as
// text, as a Text column would.
enum class CellKind { Text, Number };

struct ExportSheet {
  std::string name;  // already through sanitize_sheet_name
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  // One per column; columns past its end, and the header row, are text.
  std::vector<CellKind> kinds = {};
};

// The decimal text a Number cell's text is written with ("+3" gives "3", "12.34%" gives
// "0.1234"), and the places of its percent format (-1: no percent); none for a text
// that is no figure.
struct NumberCell {
  std::string digits;
  int percent_places = -1;
  double nearest = 0;  // the double nearest to the digits, for readers that only look at values
};
std::optional<NumberCell> number_cell(std::string_view text);

// "sheet" for an empty text; each of * / : ? [ \ ] replaced by "_"; then the first 31
// characters (Unicode scalar values). Not made unique.
std::string sanitize_sheet_name(std::string_view name);

// Headers in row 0, data row k in row k + 1, cell j in column j; empty texts leave the
// cell blank and ragged rows stay ragged; cells of Number columns as number_cell says. The workbook is saved to a temporary beside
// `path` and renamed over it, so a failure leaves the old file intact and no partial
// one. Every failure is InvalidArgument: the writer's four refusals in their English
// texts (apostrophe, repeated name, beyond the sheet's limits, over 32,767 characters),
// else the system's or the writer's text. The folder must exist.
Status write_xlsx_sheets(const std::filesystem::path& path, const std::vector<ExportSheet>& sheets);

// The file a workbook is saved to before it takes its name: ".{name}.{pid}.{n}.tmp"
// beside the target, created here with O_EXCL and without following a link (so nothing
// planted at a predictable name is written through), mode 0644 less the umask. Removed
// on destruction unless installed.
class WorkbookTemp {
 public:
  // The error is the system's text.
  static Result<WorkbookTemp> create(const std::filesystem::path& target);
  WorkbookTemp(WorkbookTemp&& other) noexcept;
  WorkbookTemp& operator=(WorkbookTemp&&) = delete;
  WorkbookTemp(const WorkbookTemp&) = delete;
  ~WorkbookTemp();

  const std::filesystem::path& path() const { return temp_; }
  // Renames the saved file over the target; the error is the system's text.
  Status install();

 private:
  WorkbookTemp(std::filesystem::path temp, std::filesystem::path target)
      : temp_(std::move(temp)), target_(std::move(target)) {}
  std::filesystem::path temp_;
  std::filesystem::path target_;
};

}  // namespace vorlane
