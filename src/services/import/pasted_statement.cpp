#include "services/import/pasted_statement.hpp"

#include "core/local_time.hpp"
#include "core/utf8.hpp"
#include "services/import/cell_normalizers.hpp"
#include "services/import/header_mapping.hpp"
#include "services/import/import_preview.hpp"
#include "services/import/statement_rows.hpp"
#include "services/import/statement_text.hpp"

namespace vorlane {

using import_text::contains;
using import_text::trim;

namespace {

std::vector<std::string> split_at(std::string_view line, char sep) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t hit = line.find(sep, start);
    const std::string_view piece = line.substr(start, hit == std::string_view::npos ? line.size() - start : hit - start);
    cells.emplace_back(trim(piece));
    if (hit == std::string_view::npos) break;
    start = hit + 1;
  }
  return cells;
}

bool is_six_ascii_digits(std::string_view s) {
  if (s.size() != 6) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool has_cjk_ideograph(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto d = utf8::decode_next(s, pos);
    if (d.valid && d.code_point >= 0x4E00 && d.code_point <= 0x9FA5) return true;
    pos += d.length;
  }
  return false;
}

bool names_broker(std::string_view cell) {
  for (std::string_view w : {"证券", "同花顺", "东方财富", "华泰", "银河", "招商", "中信", "国泰", "广发", "海通", "申万"}) {
    if (contains(cell, w)) return true;
  }
  return false;
}

// The per-line guess of a line without header: which cell is what.
StatementRowTexts guess_line(const std::vector<std::string>& cells, std::string_view default_platform,
                             const std::string& today, bool& platform_found) {
  StatementRowTexts t;
  std::string date, type, code, name;
  std::string platform(default_platform);
  std::vector<std::string> numbers;
  for (const auto& raw : cells) {
    const std::string_view cell = trim(raw);
    if (cell.empty()) continue;
    if (date.empty()) {
      if (auto d = normalize_trade_date(cell); !d.empty()) {
        date = std::move(d);
        continue;
      }
    }
    if (type.empty() && !classify_trade_type(cell).first.empty()) {
      type = cell;
      continue;
    }
    if (code.empty()) {
      if (auto c = normalize_security_code(cell); is_six_ascii_digits(c)) {
        code = std::move(c);
        continue;
      }
    }
    if (names_broker(cell) && platform == default_platform) {
      platform = cell;
      continue;
    }
    const std::string plain = import_text::replace_all(cell, ",", "");
    if (!plain.empty() && Decimal::parse(plain)) {
      numbers.push_back(plain);
      continue;
    }
    if (name.empty() && has_cjk_ideograph(cell)) name = cell;
  }
  t.date = date.empty() ? today : date;
  t.type = type.empty() ? "买入" : type;
  t.code = code;
  t.name = name;
  t.platform = platform;
  platform_found = platform != default_platform;
  if (numbers.size() == 1) {
    t.quantity = numbers[0];
  } else if (numbers.size() >= 2) {
    const bool quantity_first = !contains(numbers[0], ".") && contains(numbers[1], ".");
    t.quantity = quantity_first ? numbers[0] : numbers[1];
    t.price = quantity_first ? numbers[1] : numbers[0];
    if (numbers.size() > 2) t.commission = numbers[2];
    if (numbers.size() > 3) t.tax = numbers[3];
    if (numbers.size() > 4) t.transfer = numbers[4];
    if (numbers.size() > 5) t.other = numbers[5];
  }
  return t;
}

}  // namespace

std::vector<std::string> split_statement_line(std::string_view line) {
  if (contains(line, "\t")) return split_at(line, '\t');
  if (contains(line, ",")) return split_at(line, ',');
  std::vector<std::string> words;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < line.size()) {
    const auto d = utf8::decode_next(line, pos);
    const bool space = d.valid && utf8::is_white_space(d.code_point);
    if (space && start != std::string_view::npos) {
      words.emplace_back(line.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += d.length;
  }
  if (start != std::string_view::npos) words.emplace_back(line.substr(start));
  return words;
}

Result<ImportPreview> parse_statement_text(std::string_view text, const std::optional<std::string>& default_platform,
                                           const DbPool& pool, const Clock& clock) {
  if (trim(text).empty()) return fail(AppError::invalid_argument("剪贴板内容为空"));
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::string_view raw = text.substr(start, lf == std::string_view::npos ? text.size() - start : lf - start);
    if (auto line = trim(raw); !line.empty()) lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  if (lines.empty()) return fail(AppError::invalid_argument("剪贴板中未提取到有效文本行"));

  auto keys = load_existing_trade_keys(pool);
  if (!keys) return fail(keys.error());

  const std::string fallback = default_platform ? *default_platform : std::string(kDefaultStatementPlatform);
  std::vector<std::vector<std::string>> candidates;
  for (std::size_t i = 0; i < lines.size() && i < 5; ++i) candidates.push_back(split_statement_line(lines[i]));
  const auto header = choose_header_row(candidates);
  const std::size_t first = header ? header->index + 1 : 0;
  const std::string today = local_time_text(clock, "%Y-%m-%d");

  ImportPreviewBuilder builder(*keys);
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::uint64_t row_index = i - first + 1;
    const auto cells = split_statement_line(lines[i]);
    if (cells.empty()) continue;
    StatementRowTexts texts;
    if (header) {
      texts = mapped_row_texts(cells, header->map);
    } else {
      bool platform_found = false;
      texts = guess_line(cells, fallback, today, platform_found);
    }
    const std::string_view platform = trim(texts.platform);
    add_statement_row(builder, row_index, texts, kPastedRowWording,
                      platform.empty() ? std::string_view(fallback) : platform);
  }
  return builder.take();
}

}  // namespace vorlane
