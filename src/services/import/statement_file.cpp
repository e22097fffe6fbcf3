/*
 * Reads a statement file into sparse rows and builds the import preview from them. The extension
 * picks the reader, and files with an unknown extension are offered to the workbook readers one
 * after another. Reader failures carry a stage, which decides both the message shown and whether
 * another reader is tried. The preview step finds the header among the first rows, loads the
 * stored trade keys and securities, then passes each non-blank row below the header to the shared
 * row builder.
 */
#include "services/import/statement_file.hpp"

#include "core/local_time.hpp"
#include "services/import/header_mapping.hpp"
#include "services/import/import_preview.hpp"
#include "services/import/statement_rows.hpp"
#include "services/import/statement_text.hpp"

namespace vorlane {

namespace {

enum class WorkbookKind { Xls, Xlsx, Xlsb, Ods };

SheetResult read_workbook(WorkbookKind kind, const std::filesystem::path& path) {
  switch (kind) {
    case WorkbookKind::Xls: return read_xls_statement(path);
    case WorkbookKind::Xlsx: return read_xlsx_statement(path);
    case WorkbookKind::Xlsb: return read_xlsb_statement(path);
    case WorkbookKind::Ods: return read_ods_statement(path);
  }
  // Reached only if kind holds a value outside the enum. Having no default in the switch lets the
  // compiler warn when a new kind is not handled.
  return reader_failure(ReaderFailure::Stage::Open, "Cannot detect file format");
}

// A workbook that does not open reads as damaged in the user's words (the archive and
// format libraries' own texts are English and name their internals); only a file no
// reader recognises says so.
AppError workbook_error(const ReaderFailure& f) {
  switch (f.stage) {
    case ReaderFailure::Stage::Open: {
      // These two texts are recognised by their exact wording, so a reader that rewords one of
      // them would have its file reported as damaged instead.
      const bool undetected = f.text == "Cannot detect file format" || f.text == kWebPageTableText;
      return AppError::invalid_argument(
          import_text::concat({"打开 Excel 文件失败: ", undetected ? std::string_view(f.text) : kDamagedWorkbookText}));
    }
    case ReaderFailure::Stage::NoSheet: return AppError::invalid_argument("Excel 中未找到有效工作表");
    case ReaderFailure::Stage::Read: break;
  }
  return AppError::invalid_argument(import_text::concat({"读取工作表失败: ", f.text}));
}

// The text after the file name's last ".", lower-cased; ".." has none.
std::string extension_of(const std::filesystem::path& path) {
  // "report.CSV" gives "csv", "report." gives the empty text, and a leading dot counts too, so
  // ".csv" gives "csv".
  const std::string name = path.filename().string();
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return import_text::to_lower(std::string_view(name).substr(dot + 1));
}

}  // namespace

Result<StatementSheet> read_statement_rows(const std::filesystem::path& path) {
  std::error_code ec;
  // With an error_code these calls do not throw. A path that does not exist passes both this test
  // and the size test, and is left for the readers below to fail on.
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return fail(AppError::invalid_argument("不是普通文件: " + path.string()));
  }
  if (const auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxStatementFileBytes) {
    return fail(AppError::invalid_argument("文件过大"));
  }
  const std::string ext = extension_of(path);
  if (ext == "csv") {
    auto sheet = read_csv_statement(path);
    if (!sheet) return fail(AppError::invalid_argument(import_text::concat({"打开 CSV 失败: ", sheet.error().text})));
    return std::move(*sheet);
  }
  std::optional<WorkbookKind> kind;
  if (ext == "xls" || ext == "xla") kind = WorkbookKind::Xls;
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") kind = WorkbookKind::Xlsx;
  if (ext == "xlsb") kind = WorkbookKind::Xlsb;
  if (ext == "ods") kind = WorkbookKind::Ods;
  // An xls name does not settle what the file holds, so the content is looked at first. A web page
  // table is refused, separated text is read as text, and anything else goes on to the workbook
  // reader below.
  if (kind == WorkbookKind::Xls) {
    if (is_web_page_table(path)) return fail(workbook_error(ReaderFailure{ReaderFailure::Stage::Open, std::string(kWebPageTableText)}));
    // A broker's "xls" export is often tab-separated text under a workbook's name.
    if (auto separator = legacy_workbook_text_separator(path)) {
      auto sheet = read_delimited_statement(path, *separator);
      if (!sheet) return fail(workbook_error(sheet.error()));
      return std::move(*sheet);
    }
  }
  if (kind) {
    auto sheet = read_workbook(*kind, path);
    if (!sheet) return fail(workbook_error(sheet.error()));
    return std::move(*sheet);
  }
  // Only an Open failure moves on to the next reader. A reader that got past opening has
  // recognised the format, so its NoSheet or Read failure is the answer, and going on would
  // replace it with a vaguer message.
  for (auto k : {WorkbookKind::Xls, WorkbookKind::Xlsx, WorkbookKind::Xlsb, WorkbookKind::Ods}) {
    auto sheet = read_workbook(k, path);
    if (sheet) return std::move(*sheet);
    if (sheet.error().stage != ReaderFailure::Stage::Open) return fail(workbook_error(sheet.error()));
  }
  return fail(workbook_error(ReaderFailure{ReaderFailure::Stage::Open, "Cannot detect file format"}));
}

Result<ImportPreview> build_file_preview(const StatementSheet& sheet, const DbPool& pool, const Clock& clock,
                                         const std::optional<std::string>& default_platform) {
  if (sheet.row_count == 0) return fail(AppError::invalid_argument("导入文件内容为空"));
  // The candidates: the first five rows of the range, blank ones included.
  std::vector<std::vector<std::string>> candidates(std::min<std::uint64_t>(5, sheet.row_count));
  for (const auto& row : sheet.rows) {
    // Rows come in rising position order, so the first one past the candidates ends the loop. A
    // position without a row leaves its candidate empty, which keeps index and position in step:
    // rows at 1 and 3 fill candidates 0 and 2.
    if (row.position > candidates.size()) break;
    const std::size_t width = row.cells.empty() ? 0 : row.cells.back().column + 1;
    StatementSheet::dense(row, width, candidates[row.position - 1]);
  }
  const auto header = choose_header_row(candidates);
  if (!header) return fail(AppError::invalid_argument(std::string(kNoHeaderMessage)));

  // The stored data is loaded only once a header is found, so a file without one fails before the
  // pool is used.
  auto keys = load_existing_trade_keys(pool);
  if (!keys) return fail(keys.error());
  auto listed = load_listed_securities(pool);
  if (!listed) return fail(listed.error());

  // Candidates count from 0 and positions from 1: a header at index 1 is position 2, and data
  // starts at position 3.
  const std::uint64_t header_position = header->index + 1;
  const std::size_t width = header->map.width();
  ImportPreviewBuilder builder(*keys, *listed, local_time_text(clock, "%Y-%m-%d"));
  // A view into default_platform, which outlives the loop. A blank default leaves it empty, and
  // rows without an account then get the missing-platform message.
  const std::string_view fallback =
      default_platform ? import_text::trim(*default_platform) : std::string_view();
  std::vector<std::string> cells;
  for (const auto& row : sheet.rows) {
    if (row.position <= header_position) continue;
    // Blank rows are skipped but keep their place in the numbering: with data at positions 3 and 5
    // and a blank row at 4, the preview rows are numbered 3 and 5.
    bool blank = true;
    for (const auto& c : row.cells) {
      if (!import_text::is_blank(c.text)) {
        blank = false;
        break;
      }
    }
    if (blank) continue;
    // Cells beyond the header map's width are dropped. The buffer is refilled from empty each
    // time, so no text carries over from the row before.
    StatementSheet::dense(row, width, cells);
    const StatementRowTexts texts = mapped_row_texts(cells, header->map);
    std::optional<std::string_view> platform;
    if (!fallback.empty() && import_text::is_blank(texts.platform)) platform = fallback;
    add_statement_row(builder, row.position, texts, kFileRowWording, platform);
  }
  return builder.take();
}

Result<ImportPreview> parse_statement_file(const std::filesystem::path& path, const DbPool& pool, const Clock& clock,
                                           const std::optional<std::string>& default_platform) {
  auto sheet = read_statement_rows(path);
  if (!sheet) return fail(sheet.error());
  return build_file_preview(*sheet, pool, clock, default_platform);
}

}  // namespace vorlane
