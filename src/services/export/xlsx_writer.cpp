#include "services/export/xlsx_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "db/unicode_text.hpp"

namespace vorlane {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxCellCharacters = 32'767;

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_utf8_char(text, pos);
  return count;
}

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

Status write_cell(lxw_worksheet* sheet, std::string_view sheet_name, std::size_t row, std::size_t col,
                  const std::string& text) {
  if (text.empty()) return {};
  if (row > LXW_ROW_MAX - 1 || col > LXW_COL_MAX - 1)
    return fail(writer_error(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE, sheet_name));
  if (text.size() > kMaxCellCharacters && scalar_count(text) > kMaxCellCharacters) {
    return fail(writer_error(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED, sheet_name));
  }
  const lxw_error e = worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                             text.c_str(), nullptr);
  if (e != LXW_NO_ERROR) return fail(writer_error(e, sheet_name));
  return {};
}

struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const {
    // A workbook that was not saved is freed without writing (close would save it).
    if (wb != nullptr) lxw_workbook_free(wb);
  }
};

}  // namespace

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

WorkbookTemp::WorkbookTemp(WorkbookTemp&& other) noexcept
    : temp_(std::exchange(other.temp_, {})), target_(std::move(other.target_)) {}

WorkbookTemp::~WorkbookTemp() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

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
  for (const ExportSheet& sheet : sheets) {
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
    for (std::size_t row = 0; row < sheet.rows.size(); ++row) {
      for (std::size_t col = 0; col < sheet.rows[row].size(); ++col) {
        if (auto s = write_cell(ws, sheet.name, row + 1, col, sheet.rows[row][col]); !s) {
          return s;
        }
      }
    }
  }
  errno = 0;
  const lxw_error closed = workbook_close(workbook.release());
  if (closed != LXW_NO_ERROR) {
    const int err = errno;
    if (closed == LXW_ERROR_CREATING_XLSX_FILE && err != 0)
      return fail(AppError::invalid_argument(errno_text(err)));
    return fail(writer_error(closed, {}));
  }
  return made->install();
}

}  // namespace vorlane
