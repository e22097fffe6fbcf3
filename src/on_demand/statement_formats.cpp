// The libraries of the statement readers and the xlsx writer, loaded when an import or
// an export first needs them (see on_demand.hpp).
#include <freexl.h>
#include <xlsxwriter.h>
#include <zip.h>

#include "on_demand/on_demand.hpp"

// libzip
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, zip_t*, zip_open, (const char* path, int flags, int* error), (path, flags, error))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, void, zip_discard, (zip_t * archive), (archive))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, const char*, zip_strerror, (zip_t * archive), (archive))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, zip_int64_t, zip_name_locate, (zip_t * archive, const char* name, zip_flags_t flags),
                  (archive, name, flags))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, zip_file_t*, zip_fopen, (zip_t * archive, const char* name, zip_flags_t flags),
                  (archive, name, flags))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t bytes),
                  (file, buffer, bytes))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, int, zip_fclose, (zip_file_t * file), (file))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, const char*, zip_file_strerror, (zip_file_t * file), (file))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, void, zip_error_init_with_code, (zip_error_t * error, int code), (error, code))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, const char*, zip_error_strerror, (zip_error_t * error), (error))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, void, zip_error_fini, (zip_error_t * error), (error))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, zip_source_t*, zip_source_buffer,
                  (zip_t * archive, const void* data, zip_uint64_t length, int freep), (archive, data, length, freep))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, void, zip_source_free, (zip_source_t * source), (source))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, int, zip_file_replace,
                  (zip_t * archive, zip_uint64_t index, zip_source_t* source, zip_flags_t flags),
                  (archive, index, source, flags))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, int, zip_close, (zip_t * archive), (archive))
VORLANE_ON_DEMAND(VORLANE_SONAME_ZIP, zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                  (archive, index, flags))

// FreeXL (legacy binary workbooks)
VORLANE_ON_DEMAND(VORLANE_SONAME_FREEXL, int, freexl_open, (const char* path, const void** handle), (path, handle))
VORLANE_ON_DEMAND(VORLANE_SONAME_FREEXL, int, freexl_close, (const void* handle), (handle))
VORLANE_ON_DEMAND(VORLANE_SONAME_FREEXL, int, freexl_get_info, (const void* handle, unsigned short what, unsigned int* info),
                  (handle, what, info))
VORLANE_ON_DEMAND(VORLANE_SONAME_FREEXL, int, freexl_select_active_worksheet, (const void* handle, unsigned short sheet),
                  (handle, sheet))
VORLANE_ON_DEMAND(VORLANE_SONAME_FREEXL, int, freexl_worksheet_dimensions,
                  (const void* handle, unsigned int* rows, unsigned short* columns), (handle, rows, columns))
VORLANE_ON_DEMAND(VORLANE_SONAME_FREEXL, int, freexl_get_cell_value,
                  (const void* handle, unsigned int row, unsigned short column, FreeXL_CellValue* value),
                  (handle, row, column, value))

// libxlsxwriter
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, lxw_workbook*, workbook_new, (const char* filename), (filename))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, lxw_worksheet*, workbook_add_worksheet,
                  (lxw_workbook * workbook, const char* sheetname), (workbook, sheetname))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, lxw_format*, workbook_add_format, (lxw_workbook * workbook), (workbook))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, lxw_error, workbook_validate_sheet_name,
                  (lxw_workbook * workbook, const char* sheetname), (workbook, sheetname))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, lxw_error, workbook_close, (lxw_workbook * workbook), (workbook))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, void, lxw_workbook_free, (lxw_workbook * workbook), (workbook))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, char*, lxw_strerror, (lxw_error error), (error))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, lxw_error, worksheet_write_string,
                  (lxw_worksheet * sheet, lxw_row_t row, lxw_col_t col, const char* text, lxw_format* format),
                  (sheet, row, col, text, format))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, lxw_error, worksheet_set_column,
                  (lxw_worksheet * sheet, lxw_col_t first, lxw_col_t last, double width, lxw_format* format),
                  (sheet, first, last, width, format))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, lxw_error, worksheet_write_number,
                  (lxw_worksheet * sheet, lxw_row_t row, lxw_col_t col, double number, lxw_format* format),
                  (sheet, row, col, number, format))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, void, format_set_num_format, (lxw_format * format, const char* num_format),
                  (format, num_format))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, void, format_set_bold, (lxw_format * format), (format))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, void, format_set_align, (lxw_format * format, uint8_t alignment),
                  (format, alignment))
VORLANE_ON_DEMAND(VORLANE_SONAME_XLSXWRITER, void, format_set_border, (lxw_format * format, uint8_t style), (format, style))
