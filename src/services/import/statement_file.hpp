// A broker statement file (csv, or an xlsx, xlsm, xls, xlsb or ods workbook) turned
// into the import preview. The file is read whole and closed before rows are built;
// the database is only read, once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/analysis.hpp"
#include "services/import/statement_sheet.hpp"

namespace vorlane {

inline constexpr std::string_view kNoHeaderMessage =
    "未能在文件中识别出有效表头（请包含证券代码/成交日期/单价/数量等列名）";

// The largest statement file read: far past any broker's export, and small enough to be
// read whole.
inline constexpr std::uintmax_t kMaxStatementFileBytes = 128ull * 1024 * 1024;

// The rows of a CSV file, or of the first sheet of a workbook, by the file name's
// extension (lower-cased; an unknown one tries xls, xlsx, xlsb and ods in turn).
// Before anything is read, a file past kMaxStatementFileBytes is refused with "文件过大"
// and one that is not a regular file (a FIFO would block the read) with "不是普通文件: {path}".
// InvalidArgument with the parse's texts ("打开 CSV 失败: {}", "打开 Excel 文件失败: {}",
// "Excel 中未找到有效工作表", "读取工作表失败: {}").
Result<StatementSheet> read_statement_rows(const std::filesystem::path& path);

// The preview of a statement already read. A trade dated after the clock's day (or
// before the exchanges' first) is invalid. `default_platform`, when given and not
// blank, is the account of every row whose account cell is empty (a broker's own
// statement names no account, or only some rows do).
Result<ImportPreview> build_file_preview(const StatementSheet& sheet, const DbPool& pool, const Clock& clock,
                                         const std::optional<std::string>& default_platform = std::nullopt);

// read_statement_rows then build_file_preview.
Result<ImportPreview> parse_statement_file(const std::filesystem::path& path, const DbPool& pool, const Clock& clock,
                                           const std::optional<std::string>& default_platform = std::nullopt);

}  // namespace vorlane
