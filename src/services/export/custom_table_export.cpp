/*
 * Writes one table sent by the front end to a single-sheet workbook, passing columns and rows on
 * unchanged and leaving path rules to prepare_export_target and cell output to write_xlsx_sheets.
 */
#include "services/export/custom_table_export.hpp"

#include <utility>

#include "services/export/export_paths.hpp"
#include "services/export/xlsx_writer.hpp"

namespace vorlane {

Result<std::string> export_custom_table_data(const KnownFolders& folders, const Clock& clock,
                                             const CustomExportTableInput& input) {
  // Settled before the sheet is built, so a refused path costs no copy of the rows.
  auto target = prepare_export_target(folders, clock, input.export_path, input.file_name,
                                      input.sheet_name + "_", ".xlsx");
  if (!target) return fail(std::move(target.error()));
  const std::vector<ExportSheet> sheets{
      ExportSheet{sanitize_sheet_name(input.sheet_name), input.columns, input.rows,
                  input.column_kinds.value_or(std::vector<CellKind>{})}};
  if (auto written = write_xlsx_sheets(*target, sheets); !written) return fail(std::move(written.error()));
  return path_text(*target);
}

}  // namespace vorlane
