/*
 * Turns text tables into an xlsx file that appears at its target path only when complete. The
 * sheets are built with libxlsxwriter under a temporary name in the target's folder, and cells of
 * number columns that parse as exact decimals are noted on the way. Once the writer has saved the
 * workbook, the file is reopened as a zip archive and the noted digits are put into the sheet XML,
 * then it is renamed onto the target. That order is fixed: the XML exists only after the save, and
 * the rename must come last. An early return leaves the target untouched, and the temporary file
 * is removed by its owner's destructor.
 */
#include "services/export/xlsx_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "core/decimal.hpp"
#include "db/unicode_text.hpp"

namespace vorlane {

namespace {

namespace fs = std::filesystem;

// Counted in decoded characters, not bytes, so 20,000 three-byte characters (60,000 bytes) still
// fit in one cell.
constexpr std::size_t kMaxCellCharacters = 32'767;

// Has no increment of pos of its own: next_utf8_char moves it past each character, and the loop
// counts the steps.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_utf8_char(text, pos);
  return count;
}

// The sheet name is used just in the two name messages; callers without a sheet at hand pass an
// empty one. Codes without a case here carry the library's own text.
AppError writer_error(lxw_error error, std::string_view sheet) {
  switch (error) {
    case LXW_ERROR_SHEETNAME_START_END_APOSTROPHE:
      return AppError::invalid_argument(
          fmt::format("Worksheet name '{}' cannot start or end with an apostrophe.", sheet));
    case LXW_ERROR_SHEETNAME_ALREADY_USED:
      return AppError::invalid_argument(
          fmt::format("Worksheet name '{}' has already been used in this workbook.", sheet));
    case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
      return AppError::invalid_argument("Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).");
    case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
      return AppError::invalid_argument("String exceeds Excel's limit of 32,767 characters.");
    default:
      return AppError::invalid_argument(lxw_strerror(error));
  }
}

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Row and col are zero-based, so the last valid pair is 1,048,575 and 16,383. This has to run
// before the casts to the writer's narrower index types: column 65,536 cast to lxw_col_t would
// become 0 and land in column A.
Status check_cell_index(std::string_view sheet_name, std::size_t row, std::size_t col) {
  if (row > LXW_ROW_MAX - 1 || col > LXW_COL_MAX - 1)
    return fail(writer_error(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE, sheet_name));
  return {};
}

// Empty text creates no cell and returns before the index check, so an empty value beyond the
// sheet's limits is not an error.
Status write_cell(lxw_worksheet* sheet, std::string_view sheet_name, std::size_t row, std::size_t col,
                  const std::string& text) {
  if (text.empty()) return {};
  if (auto s = check_cell_index(sheet_name, row, col); !s) return s;
  // A text never has more characters than bytes, so the cheap size test spares short texts the
  // decoding pass.
  if (text.size() > kMaxCellCharacters && scalar_count(text) > kMaxCellCharacters) {
    return fail(writer_error(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED, sheet_name));
  }
  const lxw_error e = worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                             text.c_str(), nullptr);
  if (e != LXW_NO_ERROR) return fail(writer_error(e, sheet_name));
  return {};
}

// A number cell whose stored digits are put in after the writer saved the workbook: the
// writer only takes a double, and a double's text ("9.949999999999999" for 9.95) is
// not the figure the ledger holds.
struct ExactNumber {
  // Zero-based sheet position with the header row counted, so the first data row is 1.
  std::size_t row;
  std::size_t col;
  // The value as stored in the XML, not as shown: a percentage is already divided by 100 here.
  std::string digits;
};

// Column letters are base 26 without a zero digit, hence the col + 1 at the start and the c - 1 in
// each step. Row 0, column 27 gives c = 28, which puts in 'B', then c = 1, which puts 'A' before
// it: "AB1".
std::string cell_reference(std::size_t row, std::size_t col) {
  std::string letters;
  for (std::size_t c = col + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return fmt::format("{}{}", letters, row + 1);
}

// The sheet's XML with the value of each listed cell replaced by its digits. The cells
// are listed in the order they were written (row by row, left to right), which is the
// order the writer saves them in; a cell that is not found fails.
std::expected<std::string, std::string> with_exact_numbers(std::string_view xml,
                                                           const std::vector<ExactNumber>& numbers) {
  std::string out;
  out.reserve(xml.size() + numbers.size() * 8);
  std::size_t pos = 0;
  for (const ExactNumber& n : numbers) {
    // The closing quote belongs to the search text; without it "A1" would also match "A10".
    const std::string open = fmt::format("<c r=\"{}\"", cell_reference(n.row, n.col));
    const std::size_t cell = xml.find(open, pos);
    const std::size_t value = cell == std::string_view::npos ? cell : xml.find("<v>", cell);
    const std::size_t close = value == std::string_view::npos ? value : xml.find("</v>", value);
    const std::size_t cell_end = cell == std::string_view::npos ? cell : xml.find("</c>", cell);
    // A value that closes after the cell's own end belongs to a later cell, so the listed cell has
    // none and the whole sheet is refused rather than the wrong cell changed.
    if (close == std::string_view::npos || cell_end == std::string_view::npos || close > cell_end) {
      return std::unexpected(fmt::format("number cell {} not found in the saved sheet", cell_reference(n.row, n.col)));
    }
    // Copies everything up to and including "<v>", then the digits, and resumes at "</v>", which
    // drops the writer's value. The next search starts there too, so the sheet is passed over
    // once, however many cells are listed.
    out.append(xml.substr(pos, value + 3 - pos));
    out.append(n.digits);
    pos = close;
  }
  out.append(xml.substr(pos));
  return out;
}

// The text comes from the archive handle, so it has to be built before zip_discard frees that
// handle. The calls to refuse do so, since their argument is evaluated first.
std::string zip_failure(zip_t* archive) { return fmt::format("xlsx: {}", zip_strerror(archive)); }

// Puts the exact digits into the saved workbook's sheets (sheet k of the list is the
// entry "xl/worksheets/sheet{k+1}.xml").
Status put_exact_numbers(const fs::path& file, const std::vector<std::vector<ExactNumber>>& per_sheet) {
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), 0, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(AppError::invalid_argument(fmt::format("xlsx: {}", text)));
  }
  // The replaced texts must outlive zip_close, which reads them.
  std::vector<std::string> replaced;
  // Needed for correctness, not just speed: libzip keeps pointers into these strings, and a
  // reallocation could move the bytes of a short one. At most one string per sheet is added, so
  // the reserved room is enough.
  replaced.reserve(per_sheet.size());
  // Drops all pending replacements and frees the archive, leaving the file as the writer saved it.
  // It also serves a failed zip_close, which does not free the handle.
  auto refuse = [&](std::string text) {
    zip_discard(archive);
    return fail(AppError::invalid_argument(std::move(text)));
  };
  // Sheets without number cells keep their place in the list, as k gives the entry's number, but
  // their XML is not read or replaced.
  for (std::size_t k = 0; k < per_sheet.size(); ++k) {
    if (per_sheet[k].empty()) continue;
    const std::string entry = fmt::format("xl/worksheets/sheet{}.xml", k + 1);
    const zip_int64_t index = zip_name_locate(archive, entry.c_str(), 0);
    zip_file_t* in = index < 0 ? nullptr : zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (in == nullptr) return refuse(zip_failure(archive));
    std::string xml;
    char buffer[1 << 16];
    zip_int64_t got = 0;
    while ((got = zip_fread(in, buffer, sizeof buffer)) > 0) xml.append(buffer, static_cast<std::size_t>(got));
    const bool read_failed = got < 0;
    // Taken before zip_fclose, which frees the handle that holds the error.
    std::string read_error = read_failed ? fmt::format("xlsx: {}", zip_file_strerror(in)) : std::string();
    zip_fclose(in);
    if (read_failed) return refuse(std::move(read_error));
    auto patched = with_exact_numbers(xml, per_sheet[k]);
    if (!patched) return refuse(std::move(patched.error()));
    replaced.push_back(std::move(*patched));
    // The last argument 0 leaves the buffer's ownership here, so libzip will not free the string's
    // memory.
    zip_source_t* source = zip_source_buffer(archive, replaced.back().data(), replaced.back().size(), 0);
    if (source == nullptr) return refuse(zip_failure(archive));
    // On success the archive takes over the source; on failure it is still ours and must be freed.
    if (zip_file_replace(archive, static_cast<zip_uint64_t>(index), source, 0) < 0) {
      zip_source_free(source);
      return refuse(zip_failure(archive));
    }
  }
  if (zip_close(archive) < 0) return refuse(zip_failure(archive));
  return {};
}

struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const {
    // A workbook that was not saved is freed without writing (close would save it).
    if (wb != nullptr) lxw_workbook_free(wb);
  }
};

}  // namespace

// Accepts plain digits with an optional sign, fraction and trailing "%". Anything else, such as
// "", ".5", "5.", "1e5" or "1,000", gives nullopt, and the caller writes it as text.
std::optional<NumberCell> number_cell(std::string_view text) {
  std::string_view body = text;
  const bool percent = !body.empty() && body.back() == '%';
  if (percent) body.remove_suffix(1);
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  const std::string_view unsigned_part = !body.empty() && body.front() == '-' ? body.substr(1) : body;
  const std::size_t point = unsigned_part.find('.');
  const std::string_view whole = unsigned_part.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : unsigned_part.substr(point + 1);
  auto digits_only = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || !digits_only(whole) || !digits_only(fraction) ||
      (point != std::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  auto value = Decimal::parse(body);
  // A figure the decimal cannot hold digit for digit stays text rather than be rounded.
  if (!value || value->scale() != fraction.size()) return std::nullopt;
  if (!percent) return NumberCell{value->to_string(), -1, value->to_double()};
  // Raising the scale by two divides by 100 without touching a digit: "12.50%" has mantissa 1250
  // and scale 2, becomes 1250 at scale 4, that is 0.1250, and is shown with two places. For plain
  // numbers the places are -1, because 0 is a real count ("5%").
  auto shown = Decimal::from_parts(value->mantissa(), value->scale() + 2, value->is_negative());
  if (!shown) return std::nullopt;
  return NumberCell{shown->to_string(), static_cast<int>(fraction.size()), shown->to_double()};
}

// Keeps at most 31 characters, copying multi-byte ones whole so that the cut never splits one;
// "a/b" becomes "a_b". Two long names can become equal here, and apostrophes pass through.
std::string sanitize_sheet_name(std::string_view name) {
  if (name.empty()) return "sheet";
  std::string out;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < name.size() && count < 31; ++count) {
    const std::size_t start = pos;
    const char32_t cp = next_utf8_char(name, pos);
    switch (cp) {
      case '*':
      case '/':
      case ':':
      case '?':
      case '[':
      case '\\':
      case ']':
        out += '_';
        break;
      default:
        out.append(name.substr(start, pos - start));
    }
  }
  return out;
}

// The temporary file sits beside the target so that the later rename stays within one file system.
// Process id and counter keep simultaneous exports to the same target apart, and O_EXCL refuses a
// name that already exists.
Result<WorkbookTemp> WorkbookTemp::create(const fs::path& target) {
  static std::atomic<unsigned> sequence{0};
  fs::path temp = target.parent_path() / fmt::format(".{}.{}.{}.tmp", target.filename().string(), getpid(),
                                                     sequence.fetch_add(1));
  // Made first so that a folder that cannot take the file reports the system's reason.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(AppError::invalid_argument(errno_text(errno)));
  ::close(fd);
  return WorkbookTemp(std::move(temp), target);
}

// An empty temp_ means nothing to delete. The exchange guarantees that state in the source, whose
// destructor would otherwise unlink the file now owned here.
WorkbookTemp::WorkbookTemp(WorkbookTemp&& other) noexcept
    : temp_(std::exchange(other.temp_, {})), target_(std::move(other.target_)) {}

WorkbookTemp::~WorkbookTemp() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

// The rename replaces an existing target in one step. Clearing temp_ afterwards ends the
// ownership; if the rename fails it stays set and the destructor removes the file.
Status WorkbookTemp::install() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(AppError::invalid_argument(errno_text(errno)));
  temp_.clear();
  return {};
}

Status write_xlsx_sheets(const fs::path& path, const std::vector<ExportSheet>& sheets) {
  auto made = WorkbookTemp::create(path);
  if (!made) return fail(std::move(made.error()));
  const fs::path temp = made->path();

  std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(workbook_new(temp.c_str()));
  if (!workbook) {
    return fail(AppError::invalid_argument(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  }
  // One entry per sheet, in sheet order, even when it stays empty: put_exact_numbers finds the zip
  // entry by this index.
  std::vector<std::vector<ExactNumber>> exact;
  // One percent format per count of decimals shown, made when first needed.
  std::map<int, lxw_format*> percent_formats;
  // Two places give "0.00%", none gives "0%". The formats belong to the workbook and are freed
  // with it.
  auto percent_format = [&](int places) {
    lxw_format*& made = percent_formats[places];
    if (made == nullptr) {
      made = workbook_add_format(workbook.get());
      if (made == nullptr) return made;
      const std::string zeros(static_cast<std::size_t>(places), '0');
      format_set_num_format(made, zeros.empty() ? "0%" : ("0." + zeros + "%").c_str());
    }
    return made;
  };
  for (const ExportSheet& sheet : sheets) {
    // Checked first because workbook_add_worksheet returns just a null pointer, which would not
    // tell a bad or taken name from lack of memory.
    if (const lxw_error e = workbook_validate_sheet_name(workbook.get(), sheet.name.c_str());
        e != LXW_NO_ERROR) {
      return fail(writer_error(e, sheet.name));
    }
    lxw_worksheet* ws = workbook_add_worksheet(workbook.get(), sheet.name.c_str());
    if (ws == nullptr) {
      return fail(AppError::invalid_argument(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
    }
    for (std::size_t col = 0; col < sheet.headers.size(); ++col) {
      if (auto s = write_cell(ws, sheet.name, 0, col, sheet.headers[col]); !s) {
        return s;
      }
    }
    std::vector<ExactNumber>& numbers = exact.emplace_back();
    for (std::size_t row = 0; row < sheet.rows.size(); ++row) {
      for (std::size_t col = 0; col < sheet.rows[row].size(); ++col) {
        const std::string& text = sheet.rows[row][col];
        std::optional<NumberCell> number;
        // A column beyond the end of kinds counts as text, and so does a value in a number column
        // that number_cell turns down.
        if (col < sheet.kinds.size() && sheet.kinds[col] == CellKind::Number) number = number_cell(text);
        if (!number) {
          if (auto s = write_cell(ws, sheet.name, row + 1, col, text); !s) return s;
          continue;
        }
        if (auto s = check_cell_index(sheet.name, row + 1, col); !s) return s;
        lxw_format* format = nullptr;
        if (number->percent_places >= 0) {
          format = percent_format(number->percent_places);
          if (format == nullptr) return fail(AppError::invalid_argument(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
        }
        const lxw_error e = worksheet_write_number(ws, static_cast<lxw_row_t>(row + 1),
                                                   static_cast<lxw_col_t>(col), number->nearest, format);
        if (e != LXW_NO_ERROR) return fail(writer_error(e, sheet.name));
        // Cells are added row by row and left to right, the order with_exact_numbers relies on for
        // its single forward search.
        numbers.push_back(ExactNumber{row + 1, col, std::move(number->digits)});
      }
    }
  }
  // Successful calls do not reset errno, so a leftover value could otherwise be reported as the
  // reason for a failed save.
  errno = 0;
  // workbook_close frees the workbook even when it fails, so the pointer must be released first or
  // it would be freed twice.
  const lxw_error closed = workbook_close(workbook.release());
  if (closed != LXW_NO_ERROR) {
    const int err = errno;
    if (closed == LXW_ERROR_CREATING_XLSX_FILE && err != 0)
      return fail(AppError::invalid_argument(errno_text(err)));
    return fail(writer_error(closed, {}));
  }
  // Without number cells the saved file is already final, and the archive is not opened again.
  if (std::any_of(exact.begin(), exact.end(), [](const auto& n) { return !n.empty(); })) {
    if (auto s = put_exact_numbers(temp, exact); !s) return s;
  }
  return made->install();
}

}  // namespace vorlane
