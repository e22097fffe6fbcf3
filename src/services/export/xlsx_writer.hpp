// The one xlsx writer of the exports: worksheets of text cells, nothing else (no
// numbers, dates, styles or widths), assembled in memory and saved once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vorlane {

struct ExportSheet {
  std::string name;  // already through sanitize_sheet_name
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
};

// "sheet" for an empty text; each of * / : ? [ \ ] replaced by "_"; then the first 31
// characters (Unicode scalar values). Not made unique.
std::string sanitize_sheet_name(std::string_view name);

// Headers in row 0, data row k in row k + 1, cell j in column j; empty texts leave the
// cell blank and ragged rows stay ragged. The workbook is saved to a temporary beside
// `path` and renamed over it, so a failure leaves the old file intact and no partial
// one. Every failure is InvalidArgument: the writer's four refusals in their English
// texts (apostrophe, repeated name, beyond the sheet's limits, over 32,767 characters),
// else the system's or the writer's text. The folder must exist.
Status write_xlsx_sheets(const std::filesystem::path& path, const std::vector<ExportSheet>& sheets);

}  // namespace vorlane
