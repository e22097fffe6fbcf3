/*
 * Gathers raw cells into a compact sheet, and writes numbers, dates and durations as plain text.
 * Cells go through SheetCollector::add, which returns false and sets an error at a broken limit,
 * so an oversized sheet can be abandoned while it is still being read. finish then sorts what was
 * kept and renumbers rows and columns from the first used ones. The text functions do not depend
 * on the collector and share only the small day and clock formatters.
 */
#include "services/import/statement_sheet.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace vorlane {

void StatementSheet::dense(const SheetRow& row, std::size_t width, std::vector<std::string>& out) {
  out.assign(width, std::string());
  for (const auto& cell : row.cells) {
    // Stopping here relies on cells being in rising column order, as finish leaves them. Columns
    // without a cell stay empty.
    if (cell.column >= width) break;
    out[cell.column] = cell.text;
  }
}

std::string too_many_values_text() {
  std::string text = "the sheet holds more than ";
  text += std::to_string(kMaxSheetValues);
  text += " values";
  return text;
}

std::string cell_too_long_text() {
  return "单元格内容过长（超过 " + std::to_string(kMaxCellBytes / 1024) + " KiB），文件不是有效的交割单";
}

std::string sheet_text_too_large_text() {
  return "表格文字总量超过 " + std::to_string(kMaxSheetTextBytes / (1024 * 1024)) + " MiB，文件不是有效的交割单";
}

std::string too_many_fields_text() {
  return "一行的字段超过 " + std::to_string(kMaxSheetColumns) + " 个，文件不是有效的交割单";
}

std::string position_out_of_range_text() { return std::string(kDamagedWorkbookText) + "（单元格位置超出表格范围）"; }

bool append_cell_text(std::string& cell, std::string_view data) {
  // The min keeps the unsigned subtraction from wrapping when the cell is already over the limit:
  // the room left is then 0. On false the cell is unchanged.
  if (data.size() > kMaxCellBytes - std::min(cell.size(), kMaxCellBytes)) return false;
  cell.append(data);
  return true;
}

bool SheetCollector::add(std::uint64_t row, std::uint64_t column, std::string text) {
  // Tested before the casts to 32 bits below, so an oversized position is refused rather than cut
  // down to a smaller one.
  if (row >= kMaxSheetRows || column >= kMaxSheetColumns) {
    error_ = position_out_of_range_text();
    return false;
  }
  if (count() >= kMaxSheetValues) {
    error_ = too_many_values_text();
    return false;
  }
  // The total grows even when the text is then refused, so once the sheet limit is passed later
  // calls keep failing.
  text_bytes_ += text.size();
  if (text.size() > kMaxCellBytes || text_bytes_ > kMaxSheetTextBytes) {
    error_ = text.size() > kMaxCellBytes ? cell_too_long_text() : sheet_text_too_large_text();
    return false;
  }
  // When counting, the same limits apply but the text is thrown away.
  if (counting_) return ++counted_, true;
  cells_.push_back(Entry{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column), std::move(text)});
  return true;
}

StatementSheet SheetCollector::finish() {
  StatementSheet sheet;
  // Empty texts go first so that they do not stretch the used range. It also means an empty text
  // given later for a position does not erase the earlier value.
  std::erase_if(cells_, [](const Entry& e) { return e.text.empty(); });
  if (cells_.empty()) return sheet;
  auto before = [](const Entry& a, const Entry& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; };
  // The sort must be stable: cells at one position stay in arrival order, which the last-value
  // rule below depends on.
  if (!std::is_sorted(cells_.begin(), cells_.end(), before)) std::stable_sort(cells_.begin(), cells_.end(), before);
  std::uint32_t first_column = cells_.front().column;
  for (const auto& e : cells_) first_column = std::min(first_column, e.column);
  const std::uint32_t first_row = cells_.front().row;
  for (auto& e : cells_) {
    // Positions count from 1 at the first used row, and gaps remain: cells in rows 3 and 5 get
    // positions 1 and 3, and row_count is 3 though two rows are stored.
    if (sheet.rows.empty() || sheet.rows.back().position != std::uint64_t{e.row} - first_row + 1) {
      sheet.rows.push_back(SheetRow{std::uint64_t{e.row} - first_row + 1, {}});
    }
    auto& cells = sheet.rows.back().cells;
    // A position given twice keeps its last value.
    if (!cells.empty() && cells.back().column == e.column - first_column) {
      cells.back().text = std::move(e.text);
    } else {
      cells.push_back(SheetCell{e.column - first_column, std::move(e.text)});
    }
  }
  sheet.row_count = std::uint64_t{cells_.back().row} - first_row + 1;
  cells_.clear();
  cells_.shrink_to_fit();
  return sheet;
}

std::string number_cell_text(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  // This also catches negative zero, which would otherwise come out as "-0".
  if (value == 0) return "0";
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double, so
  // 0.1 gains no tail of stray digits.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return {};
  // d.ddddde±x: digits and a decimal exponent, written out plainly.
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is left for it to
  // read.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // 0.0015 is 1.5e-03: digits 15 and point -2 give "0.", two zeros, then 15. 1200 is 1.2e+03:
  // point 4 against two digits adds two zeros. 12.5 is 1.25e+01: point 2 splits the digits after
  // 12.
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

namespace {

std::string two(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u", v % 100);
  return b;
}

std::string day_text(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return b;
}

// Expects 0 to 86399 seconds; the callers bring their value below one day first.
std::string clock_text(long long seconds) {
  std::string out = two(static_cast<unsigned>(seconds / 3600));
  out.push_back(':');
  out += two(static_cast<unsigned>(seconds / 60 % 60));
  out.push_back(':');
  out += two(static_cast<unsigned>(seconds % 60));
  return out;
}

}  // namespace

std::string serial_date_text(double serial, DateCellKind kind, bool date1904) {
  // A serial that is not finite or lies outside the range is written as a number, so the cell
  // keeps its value and the integer cast below cannot overflow.
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return number_cell_text(serial);
  long long days = static_cast<long long>(std::floor(serial));
  long long seconds = std::llround((serial - static_cast<double>(days)) * 86400.0);
  // Rounding to whole seconds can fill the day: 45000.999999 rounds to 86400 seconds and becomes
  // day 45001 at midnight, not 24:00:00.
  if (seconds >= 86400) {
    ++days;
    seconds -= 86400;
  }
  // A time drops its whole days, so 1.5 gives 12:00:00.
  if (kind == DateCellKind::Time) return clock_text(seconds);
  using namespace std::chrono;
  // The 1900 system counts a 29 February 1900 that never was: serials below 60 are one
  // day later than the epoch of 30 December 1899 gives.
  sys_days epoch = date1904 ? sys_days(year{1904} / 1 / 1) : sys_days(year{1899} / 12 / 30);
  // Serial 1 thus gives 1900-01-01 and 59 gives 1900-02-28, while 61, on the plain epoch, gives
  // 1900-03-01.
  if (!date1904 && days < 60) epoch += std::chrono::days(1);
  std::string out = day_text(epoch + std::chrono::days(days));
  // Midnight is written as a bare date: 45000 gives 2023-03-15 and 45000.5 gives 2023-03-15
  // 12:00:00.
  if (seconds != 0) {
    out.push_back(' ');
    out += clock_text(seconds);
  }
  return out;
}

namespace {

bool digits_at(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<DateCellKind> number_format_date_kind(int id, std::string_view custom_code) {
  // The id decides only when there is no custom code; an id in neither list is not a date.
  if (custom_code.empty()) {
    if ((id >= 18 && id <= 21) || (id >= 32 && id <= 35) || (id >= 45 && id <= 47) || id == 55 || id == 56) {
      return DateCellKind::Time;
    }
    if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 54) ||
        id == 57 || id == 58) {
      return DateCellKind::Date;
    }
    return std::nullopt;
  }
  bool date = false, time = false, month = false;
  // Only the first section (positive numbers) decides.
  for (std::size_t i = 0; i < custom_code.size(); ++i) {
    const char c = custom_code[i];
    if (c == ';') break;
    if (c == '"') {
      const auto close = custom_code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    // Each of these takes the next character as a literal, a width or a fill, so that character
    // must not count as a date letter.
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    // Other bracketed parts are skipped whole; otherwise the d in [Red] would turn a plain number
    // format into a date.
    if (c == '[') {
      const auto close = custom_code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inside = custom_code.substr(i + 1, close - i - 1);
      // Elapsed hours, minutes or seconds: [h], [mm], [ss].
      if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) time = true;
      i = close;
      continue;
    }
    switch (c) {
      case 'y': case 'Y': case 'd': case 'D': date = true; break;
      case 'h': case 'H': case 's': case 'S': time = true; break;
      case 'm': case 'M': month = true; break;
      default: break;
    }
  }
  // An m may be a month or minutes, so it decides last: "mm:ss" is a time through its s, "mmm"
  // alone is a date, and "yyyy-mm-dd hh:mm" is a date that keeps its time.
  if (date) return DateCellKind::Date;
  if (time) return DateCellKind::Time;
  if (month) return DateCellKind::Date;
  return std::nullopt;
}

std::string iso_date_text(std::string_view iso) {
  if (!digits_at(iso, 0, 4) || iso.size() < 10 || iso[4] != '-' || !digits_at(iso, 5, 2) || iso[7] != '-' ||
      !digits_at(iso, 8, 2)) {
    return {};
  }
  std::string out(iso.substr(0, 10));
  // A time part that does not fit is ignored and the date still stands. Fractions and zone marks
  // after the seconds are dropped, so "2024-03-05T09:30:00.5" gives "2024-03-05 09:30:00".
  if (iso.size() >= 19 && iso[10] == 'T' && digits_at(iso, 11, 2) && iso[13] == ':' && digits_at(iso, 14, 2) &&
      iso[16] == ':' && digits_at(iso, 17, 2)) {
    const std::string_view time = iso.substr(11, 8);
    if (time != "00:00:00") {
      out.push_back(' ');
      out += time;
    }
  }
  return out;
}

std::string iso_duration_text(std::string_view iso) {
  // PnYnMnDTnHnMn.nS, of which a time cell uses the hours, minutes and seconds.
  if (iso.empty()) return {};
  std::size_t pos = 0;
  if (iso[pos] == '-') return {};
  if (iso[pos++] != 'P') return {};
  double total = 0;
  bool in_time = false;
  while (pos < iso.size()) {
    if (iso[pos] == 'T') {
      in_time = true;
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < iso.size() && ((iso[end] >= '0' && iso[end] <= '9') || iso[end] == '.')) ++end;
    if (end == pos || end == iso.size()) return {};
    double v = 0;
    std::from_chars(iso.data() + pos, iso.data() + end, v);
    switch (iso[end]) {
      case 'D': total += v * 86400; break;
      case 'H': total += v * 3600; break;
      case 'M':
        // Before the T an M means months, which have no fixed length in seconds, so the text is
        // refused.
        if (!in_time) return {};
        total += v * 60;
        break;
      case 'S': total += v; break;
      default: return {};
    }
    pos = end + 1;
  }
  // Whole days fall away, as they do for a serial time: "PT25H30M" totals 91800 seconds and gives
  // 01:30:00.
  return clock_text(std::llround(total) % 86400);
}

}  // namespace vorlane
