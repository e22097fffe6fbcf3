// A table exactly as the front end shows it (header and cell texts already formatted),
// written to one worksheet of an xlsx workbook.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "services/system/data_dir.hpp"

namespace vorlane {

struct CustomExportTableInput {
  std::string sheet_name;
  std::optional<std::string> file_name;
  std::optional<std::string> export_path;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

template <>
inline constexpr auto kRecord<CustomExportTableInput> = record<CustomExportTableInput>(
    "CustomExportTableInput", field("sheetName", &CustomExportTableInput::sheet_name),
    field("fileName", &CustomExportTableInput::file_name),
    field("exportPath", &CustomExportTableInput::export_path),
    field("columns", &CustomExportTableInput::columns), field("rows", &CustomExportTableInput::rows));

// The target as for every export ("{sheetName}_{local time}.xlsx" by default, the name
// unsanitised); the worksheet named by sanitize_sheet_name. Returns the written path.
Result<std::string> export_custom_table_data(const KnownFolders& folders, const Clock& clock,
                                             const CustomExportTableInput& input);

}  // namespace vorlane
