/*
 * Writes a small workbook from a fixed column table: a bold header row, then a buy and a sale
 * under it. The library writes into a temporary file, which takes the target's place only after
 * the workbook has closed without error. The order of create, fill, close and install therefore
 * matters, and each step returns early on failure.
 */
#include "services/import/import_template.hpp"

#include <xlsxwriter.h>

#include <array>
#include <system_error>

#include "services/export/xlsx_writer.hpp"
#include "services/import/statement_text.hpp"

namespace vorlane {

namespace {

// One column of the sheet: its header and the cells of the two sample rows, top to bottom.
struct TemplateColumn {
  const char* header;
  const char* buy;
  const char* sell;
  double width;  // 0: the default width
};

// The order here is the column order in the sheet. The array size is spelled out, so a column
// added or removed needs the 12 changed with it.
constexpr std::array<TemplateColumn, 12> kColumns = {{
    {"交易日期*", "2025-01-10", "2025-01-15", 15},
    {"券商平台*", "华泰证券", "华泰证券", 15},
    {"证券代码*", "600519", "600519", 12},
    {"证券名称", "贵州茅台", "贵州茅台", 14},
    {"交易类型*", "买入", "卖出", 12},
    {"成交单价*", "1650.00", "1700.00", 12},
    {"成交数量*", "100", "100", 12},
    {"佣金", "5.00", "5.00", 0},
    {"印花税", "1.65", "1.70", 0},
    {"过户费", "0.33", "0.34", 0},
    {"其他费用", "0.00", "0.00", 0},
    {"备注", "建仓买入示例", "止盈卖出示例", 0},
}};

AppError writer_error(lxw_error e) { return AppError::invalid_argument(lxw_strerror(e)); }

}  // namespace

Status write_import_template(const std::filesystem::path& path) {
  // Built in a private temporary beside the target, as every export is, and renamed
  // over it, so a failed save leaves nothing behind and an existing file is replaced whole.
  auto temporary = WorkbookTemp::create(path);
  if (!temporary) {
    return fail(AppError::invalid_argument(import_text::concat({"保存模板文件失败: ", temporary.error().detail()})));
  }
  lxw_workbook* workbook = workbook_new(temporary->path().c_str());
  if (workbook == nullptr) return fail(AppError::invalid_argument("保存模板文件失败: could not create the workbook"));
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, kImportTemplateSheetName);
  // The writer has no way to drop a workbook unsaved: closing writes the temporary,
  // which is removed again.
  auto discard = [&] { lxw_workbook_free(workbook); };
  // From here until workbook_close, an early return has to free the workbook itself.
  if (sheet == nullptr) {
    discard();
    return fail(AppError::invalid_argument("could not add the worksheet"));
  }
  lxw_format* header = workbook_add_format(workbook);
  format_set_bold(header);
  format_set_align(header, LXW_ALIGN_CENTER);
  format_set_border(header, LXW_BORDER_THIN);
  for (lxw_col_t c = 0; c < kColumns.size(); ++c) {
    const auto& col = kColumns[c];
    // The null format is cast so that the three tuples have one type, which the braced list needs.
    // Row 0 gets the header format, rows 1 and 2 the default.
    for (auto [row, text, format] : {std::tuple{lxw_row_t{0}, col.header, header},
                                     std::tuple{lxw_row_t{1}, col.buy, static_cast<lxw_format*>(nullptr)},
                                     std::tuple{lxw_row_t{2}, col.sell, static_cast<lxw_format*>(nullptr)}}) {
      // Written as strings, so "1650.00" keeps its two decimals and the dates stay plain text.
      if (lxw_error e = worksheet_write_string(sheet, row, c, text, format); e != LXW_NO_ERROR) {
        discard();
        return fail(writer_error(e));
      }
    }
    if (col.width > 0) worksheet_set_column(sheet, c, c, col.width, nullptr);
  }
  // Closing writes the file and frees the workbook even when it fails, so discard must not be
  // called after this.
  if (lxw_error e = workbook_close(workbook); e != LXW_NO_ERROR) {
    return fail(AppError::invalid_argument(import_text::concat({"保存模板文件失败: ", lxw_strerror(e)})));
  }
  // Installed last, once the workbook is completely written.
  if (auto installed = temporary->install(); !installed) {
    return fail(AppError::invalid_argument(import_text::concat({"保存模板文件失败: ", installed.error().detail()})));
  }
  return {};
}

}  // namespace vorlane
