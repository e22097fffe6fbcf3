// A table exactly as the front end shows it (header and cell texts already formatted),
// written to one worksheet of an xlsx workbook; the columns the page names as figures
// become number cells.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/enum_text.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "services/export/xlsx_writer.hpp"
#include "services/system/data_dir.hpp"

namespace vorlane {

template <>
inline constexpr auto kEnumTexts<CellKind> =
    EnumTexts<CellKind, 2>{"CellKind", {{{CellKind::Text, "TEXT", ""}, {CellKind::Number, "NUMBER", ""}}}};

struct CustomExportTableInput {
  std::string sheet_name;
  std::optional<std::string> file_name;
  std::optional<std::string> export_path;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  // One per column, "TEXT" or "NUMBER"; absent or null, and columns past its end: text.
  std::optional<std::vector<CellKind>> column_kinds;
};

template <>
inline constexpr auto kRecord<CustomExportTableInput> = record<CustomExportTableInput>(
    "CustomExportTableInput", field("sheetName", &CustomExportTableInput::sheet_name),
    field("fileName", &CustomExportTableInput::file_name),
    field("exportPath", &CustomExportTableInput::export_path),
    field("columns", &CustomExportTableInput::columns), field("rows", &CustomExportTableInput::rows),
    field("columnKinds", &CustomExportTableInput::column_kinds));

// The target as for every export ("{sheetName}_{local time}.xlsx" by default, the name
// unsanitised); the worksheet named by sanitize_sheet_name. Returns the written path.
Result<std::string> export_custom_table_data(const KnownFolders& folders, const Clock& clock,
                                             const CustomExportTableInput& input);

}  // namespace vorlane
