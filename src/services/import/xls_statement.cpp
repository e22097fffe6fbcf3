// The legacy binary reader (xls, xla) over libfreexl. freexl counts rows and columns
// from A1; the collector starts the range at the first value as the other kinds do.
#include <freexl.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "services/import/statement_sheet.hpp"
#include "services/import/statement_text.hpp"

namespace vorlane {

using Stage = ReaderFailure::Stage;

namespace {

// A code without its own case keeps its number in the text, so the failure can still be told
// apart.
std::string freexl_text(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND: return "file not found or not readable";
    case FREEXL_INSUFFICIENT_MEMORY: return "out of memory";
    case FREEXL_INVALID_CFBF_HEADER: return "not a compound document (no valid header)";
    case FREEXL_CFBF_READ_ERROR: return "read error";
    case FREEXL_CFBF_SEEK_ERROR: return "seek error";
    case FREEXL_BIFF_INVALID_BOF: return "invalid BIFF record";
    case FREEXL_BIFF_INVALID_SST: return "invalid shared string table";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "no workbook stream";
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX: return "no such worksheet";
    default: return import_text::concat({"damaged legacy workbook (freexl error ", std::to_string(code), ")"});
  }
}

// Closes the workbook on every return path of the reader. It must not be copied, since each copy
// would close the same handle.
class Handle {
 public:
  ~Handle() {
    if (h != nullptr) freexl_close(h);
  }
  const void* h = nullptr;
};

// freexl gives "YYYY-MM-DD HH:MM:SS" for every date-time cell; midnight reads as the day.
std::string date_time_text(const char* text) {
  std::string t = text ? text : "";
  // Only the full 19-character form is cut: "2024-01-15 00:00:00" becomes "2024-01-15", while
  // "2024-01-15 09:30:00" stays whole.
  if (t.size() == 19 && t.ends_with(" 00:00:00")) t.resize(10);
  return t;
}

constexpr std::array<unsigned char, 8> kCompoundSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

}  // namespace

bool is_web_page_table(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer leaves its tail as NUL bytes, so the text is cut to the bytes
  // really read.
  head.resize(static_cast<std::size_t>(in.gcount()));
  std::string_view rest = head;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' || rest.front() == '\n')) {
    rest.remove_prefix(1);
  }
  // Markup must come first, so a delimited file that merely mentions "<table" in a note is not
  // taken for a web page.
  if (!rest.starts_with("<")) return false;
  // The tags below are in lower case, so the text is lowered first and "<HTML" or "<Table" match
  // as well.
  const std::string lower = import_text::to_lower(rest);
  for (std::string_view tag : {"<html", "<table", "<!doctype html"}) {
    if (lower.find(tag) != std::string::npos) return true;
  }
  return false;
}

std::optional<char> legacy_workbook_text_separator(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.empty()) return std::nullopt;
  // The size is tested first because std::equal reads eight bytes of `head`. The comparison goes
  // through unsigned char: where char is signed, a byte such as 0xD0 would be negative and never
  // equal.
  if (head.size() >= kCompoundSignature.size() &&
      std::equal(kCompoundSignature.begin(), kCompoundSignature.end(), head.begin(),
                 [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
    return std::nullopt;
  }
  // This also turns away UTF-16 text, whose ASCII characters each carry a zero byte. A NUL behind
  // the first 64 KiB is not noticed.
  if (head.find('\0') != std::string::npos) return std::nullopt;
  // A single tab anywhere in the head decides for tabs, even when commas are there too.
  return head.find('\t') != std::string::npos ? '\t' : ',';
}

SheetResult read_xls_statement(const std::filesystem::path& path) {
  Handle handle;
  if (int rc = freexl_open(path.c_str(), &handle.h); rc != FREEXL_OK) {
    // The pointer is cleared so that the destructor does not hand freexl_close whatever the failed
    // call left in it.
    handle.h = nullptr;
    return reader_failure(Stage::Open, freexl_text(rc));
  }
  unsigned int sheets = 0;
  if (int rc = freexl_get_info(handle.h, FREEXL_BIFF_SHEET_COUNT, &sheets); rc != FREEXL_OK) {
    return reader_failure(Stage::Open, freexl_text(rc));
  }
  if (sheets == 0) return reader_failure(Stage::NoSheet, "no sheet");
  // freexl reads dimensions and cells from the active worksheet, so the first sheet has to be
  // selected before the calls below.
  if (int rc = freexl_select_active_worksheet(handle.h, 0); rc != FREEXL_OK) {
    return reader_failure(Stage::Read, freexl_text(rc));
  }
  unsigned int rows = 0;
  unsigned short columns = 0;
  if (int rc = freexl_worksheet_dimensions(handle.h, &rows, &columns); rc != FREEXL_OK) {
    return reader_failure(Stage::Read, freexl_text(rc));
  }
  SheetCollector collector;
  for (unsigned int r = 0; r < rows; ++r) {
    for (unsigned short c = 0; c < columns; ++c) {
      FreeXL_CellValue cell;
      // A cell that cannot be fetched is passed over like a blank one, and the rest of the sheet
      // is still read.
      if (freexl_get_cell_value(handle.h, r, c, &cell) != FREEXL_OK) continue;
      std::string text;
      switch (cell.type) {
        case FREEXL_CELL_INT: text = std::to_string(cell.value.int_value); break;
        case FREEXL_CELL_DOUBLE: text = number_cell_text(cell.value.double_value); break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
          // Text is trimmed before the emptiness test below, so a cell holding only white space
          // counts as blank.
          text = std::string(import_text::trim(cell.value.text_value ? cell.value.text_value : ""));
          break;
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_TIME: text = cell.value.text_value ? cell.value.text_value : ""; break;
        case FREEXL_CELL_DATETIME: text = date_time_text(cell.value.text_value); break;
        default: break;
      }
      // Blank cells, and types without a case above, end up here with no text. Skipping them keeps
      // them out of the value count and stops them from widening the used range.
      if (text.empty()) continue;
      // The collector refuses a value past its limits, and the whole read then fails with its
      // reason instead of returning part of a sheet.
      if (!collector.add(r, c, std::move(text))) return reader_failure(Stage::Read, collector.error());
    }
  }
  return collector.finish();
}

}  // namespace vorlane
