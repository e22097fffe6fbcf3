// The CSV reader (and the reader of tab-separated text saved under a workbook's name):
// comma- (or tab-) separated records, double quotes for quoting ("" inside a quoted
// field), records ending at CR, LF or CR LF, empty lines giving no record. A file that
// is not UTF-8 is a legacy Chinese export and is read as GB18030; a UTF-8 byte-order
// mark is dropped. A record of another length than the first is kept as it is: the
// header decides which columns matter, and a cell missing at the end reads as empty.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "services/import/statement_sheet.hpp"
#include "services/import/statement_text.hpp"
#include "services/net/charset.hpp"

namespace vorlane {

namespace {

// The longest record read: a statement line is a few hundred bytes.
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;

}  // namespace

SheetResult read_csv_statement(const std::filesystem::path& path) { return read_delimited_statement(path, ','); }

SheetResult read_delimited_statement(const std::filesystem::path& path, char separator) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return reader_failure(ReaderFailure::Stage::Open, std::strerror(errno));
  std::string bytes;
  {
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return reader_failure(ReaderFailure::Stage::Open, std::strerror(errno));
    bytes = std::move(buf).str();
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (!is_valid_utf8_text(bytes)) bytes = decode_gb18030(bytes);

  StatementSheet sheet;
  std::uint64_t values = 0;
  bool too_many = false;
  std::size_t record_bytes = 0;  // of the current record, separators included
  std::vector<std::string> fields;
  std::string field;
  bool field_started = false;  // a quoted field was opened: later quotes are literal
  bool in_record = false;  // a character of the current record has been seen
  std::uint64_t position = 0;
  // A cell past kMaxCellBytes, a record past kMaxRecordBytes or one with more fields
  // than a sheet has columns ends the reading at once: one long line (an unclosed quote
  // runs to the end of the file) must not be gathered whole.
  std::string refused;
  auto take = [&](char ch) {
    if (field.size() >= kMaxCellBytes || ++record_bytes > kMaxRecordBytes) {
      refused = cell_too_long_text();
      return false;
    }
    field.push_back(ch);
    return true;
  };
  auto end_field = [&] {
    if (fields.size() >= kMaxSheetColumns) {
      refused = too_many_fields_text();
      return false;
    }
    fields.emplace_back(import_text::trim(field));
    field.clear();
    field_started = false;
    return true;
  };
  auto end_record = [&] {
    if (!end_field()) return;
    record_bytes = 0;
    ++position;
    SheetRow row{position, {}};
    for (std::size_t c = 0; c < fields.size(); ++c) {
      if (fields[c].empty()) continue;
      if (++values > kMaxSheetValues) too_many = true;
      row.cells.push_back(SheetCell{static_cast<std::uint32_t>(c), std::move(fields[c])});
    }
    if (!row.cells.empty()) sheet.rows.push_back(std::move(row));
    fields.clear();
    in_record = false;
  };

  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = bytes[i];
    if (c == '"' && field.empty() && !field_started) {
      // A quoted field: up to the closing quote, "" standing for one quote; whatever
      // follows the closing quote up to the separator is kept as written.
      in_record = true;
      ++i;
      while (i < n) {
        if (bytes[i] == '"') {
          if (i + 1 < n && bytes[i + 1] == '"') {
            if (!take('"')) return reader_failure(ReaderFailure::Stage::Read, refused);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (!take(bytes[i++])) return reader_failure(ReaderFailure::Stage::Read, refused);
      }
      field_started = true;
      continue;
    }
    if (c == separator) {
      if (!end_field() || ++record_bytes > kMaxRecordBytes) {
        return reader_failure(ReaderFailure::Stage::Read, refused.empty() ? cell_too_long_text() : refused);
      }
      in_record = true;
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (in_record) end_record();
      if (!refused.empty()) return reader_failure(ReaderFailure::Stage::Read, refused);
      // Refused as soon as the count passes the cap, as the workbook readers do.
      if (too_many) return reader_failure(ReaderFailure::Stage::Read, too_many_values_text());
      i += (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    in_record = true;
    if (!take(c)) return reader_failure(ReaderFailure::Stage::Read, refused);
    ++i;
  }
  if (in_record) end_record();
  if (!refused.empty()) return reader_failure(ReaderFailure::Stage::Read, refused);
  if (too_many) return reader_failure(ReaderFailure::Stage::Read, too_many_values_text());
  sheet.row_count = position;
  return sheet;
}

}  // namespace vorlane
