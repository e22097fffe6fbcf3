/*
 * Turns pasted text into preview rows. The text is cut into non-blank lines and the first few are
 * searched for a header. With a header, each following line is read by column; without one, every
 * line is guessed cell by cell against the stored accounts and securities. Both ways end in the
 * same StatementRowTexts, which add_statement_row receives together with the builder. The stored
 * keys and names are loaded once, before the first row, and must outlive the builder.
 */
#include "services/import/pasted_statement.hpp"

#include <unordered_set>

#include "core/local_time.hpp"
#include "core/utf8.hpp"
#include "services/net/charset.hpp"
#include "services/import/cell_normalizers.hpp"
#include "services/import/header_mapping.hpp"
#include "services/import/import_preview.hpp"
#include "services/import/statement_rows.hpp"
#include "services/import/statement_text.hpp"

namespace vorlane {

using import_text::contains;
using import_text::trim;

namespace {

// Empty pieces are kept so that later cells stay in their columns: "a,,b" gives three cells, and a
// trailing separator gives an empty last one.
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

// Looks for one character from U+4E00 to U+9FA5. Bytes that do not decode are stepped over and do
// not end the search.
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

// Whether a word is UTF-8 text read as Latin-1 (贵州茅台 as "è´µå·..."): every
// character is below U+0100, some above U+007F, and those characters taken as bytes
// are UTF-8 of characters past U+007F. No statement's own word looks like that.
bool is_misread_utf8(std::string_view word) {
  std::string bytes;
  bool high = false;
  std::size_t pos = 0;
  while (pos < word.size()) {
    const auto d = utf8::decode_next(word, pos);
    // A character past U+00FF, as in correctly read Chinese, settles it at once.
    if (!d.valid || d.code_point > 0xFF) return false;
    high = high || d.code_point > 0x7F;
    bytes.push_back(static_cast<char>(d.code_point));
    pos += d.length;
  }
  // Both conditions are needed. A plain ASCII word is valid UTF-8 too but has no high character,
  // and a lone "é" is high but its single byte E9 is not valid UTF-8.
  return high && is_valid_utf8_text(bytes);
}

// The line's fault when a word of it is misread text: its security and type cannot be
// read, whatever the guess made of the rest.
std::optional<std::string_view> misread_line_problem(const std::vector<std::string>& cells) {
  for (const auto& cell : cells) {
    if (is_misread_utf8(cell)) return std::string_view("文字无法识别（编码有误），未能读出证券与方向");
  }
  return std::nullopt;
}

// What a pasted line's words are compared with: the user's accounts and the listed
// securities with their names.
struct KnownNames {
  // Held by reference, so the loaded securities must outlive this struct. The two sets are its own
  // copies.
  const ListedSecurities& listed;
  std::unordered_set<std::string> security_names;
  std::unordered_set<std::string> accounts;
};

Result<std::unordered_set<std::string>> load_account_names(const DbPool& pool) {
  return pool.with_connection([](sqlite::Connection& conn) -> Result<std::unordered_set<std::string>> {
    auto stmt = conn.prepare("SELECT name FROM platforms");
    if (!stmt) return fail(stmt.error());
    std::unordered_set<std::string> names;
    while (true) {
      auto step = stmt->step();
      if (!step) return fail(step.error());
      if (*step == sqlite::Step::Done) return names;
      // Names are trimmed because they are compared with trimmed cells. Blank ones are left out.
      if (auto name = trim(stmt->column_text(0)); !name.empty()) names.emplace(name);
    }
  });
}

// The stored name of the line's first six-digit code, or none when that code is not
// listed (or the line has none).
std::optional<std::string_view> listed_name_of_line(const std::vector<std::string>& cells, const KnownNames& known) {
  bool date_seen = false;
  for (const auto& raw : cells) {
    const std::string_view cell = trim(raw);
    // The first cell that reads as a date is passed over, so its digits are not tried as a
    // security code. guess_line also takes the date first, which keeps the two in step.
    if (!date_seen && !normalize_trade_date(cell).empty()) {
      date_seen = true;
      continue;
    }
    if (auto c = normalize_security_code(cell); is_six_ascii_digits(c)) {
      const auto it = known.listed.find(c);
      // The first code found decides: if it is not listed, no later cell is tried.
      if (it == known.listed.end()) return std::nullopt;
      return std::string_view(it->second);
    }
  }
  return std::nullopt;
}

// A word holding a broker's name is the account unless it names the line's security (a
// bank or broker stock such as 招商银行 or 中信证券): a bank (no broker is one), the
// stored name of the line's code, or, when that code is not listed, any listed
// security's name.
bool reads_as_broker(std::string_view cell, std::optional<std::string_view> line_security, bool code_listed,
                     const KnownNames& known) {
  // Example: on a line whose code is listed under the name 中信证券, that word is the security. If the
  // code is listed under another name, the same word is the account. If the code is not listed,
  // the word is the account only when no listed security bears that name.
  if (!names_broker(cell) || contains(cell, "银行")) return false;
  if (line_security && *line_security == cell) return false;
  return code_listed || !known.security_names.contains(std::string(cell));
}

// The per-line guess of a line without header: which cell is what.
StatementRowTexts guess_line(const std::vector<std::string>& cells, std::string_view default_platform,
                             const std::string& today, const KnownNames& known) {
  // Each cell goes to the first role that accepts it and is still open, in this order: date, time,
  // account, type, code, broker, number, name. The order matters because a cell can fit several: a
  // six-digit word is also a number, and an account name may hold a broker's name. A cell that
  // fits nothing is dropped.
  StatementRowTexts t;
  std::string date, time, type, code, name;
  std::string platform(default_platform);
  std::vector<std::string> numbers;
  // Worked out over the whole line beforehand, since the security's name may stand before its
  // code.
  const auto line_security = listed_name_of_line(cells, known);
  const bool code_listed = line_security.has_value();
  for (const auto& raw : cells) {
    const std::string_view cell = trim(raw);
    if (cell.empty()) continue;
    if (date.empty()) {
      if (auto d = normalize_trade_date(cell); !d.empty()) {
        date = std::move(d);
        continue;
      }
    }
    // The time of a date-time written with a blank ("2026-11-06 14:30").
    if (!date.empty() && time.empty() && contains(cell, ":")) {
      if (auto clock = normalize_trade_time(cell); !clock.empty()) {
        time = std::move(clock);
        continue;
      }
    }
    // Equality with the default stands for "no account found yet". A known account is matched by
    // its exact name, before the looser tests for type and broker.
    if (platform == default_platform && known.accounts.contains(std::string(cell))) {
      platform = cell;
      continue;
    }
    if (type.empty() && !classify_trade_type(cell).first.empty()) {
      type = cell;
      continue;
    }
    // Once a code is set, a further six-digit cell falls through to the numbers, so a quantity of
    // 100000 after the code is kept as a quantity.
    if (code.empty()) {
      if (auto c = normalize_security_code(cell); is_six_ascii_digits(c)) {
        code = std::move(c);
        continue;
      }
    }
    if (platform == default_platform && reads_as_broker(cell, line_security, code_listed, known)) {
      platform = cell;
      continue;
    }
    // Thousands separators are removed first, so "1,650.00" from a tab-separated line becomes
    // 1650.00.
    const std::string plain = import_text::replace_all(cell, ",", "");
    if (!plain.empty() && Decimal::parse(plain)) {
      numbers.push_back(plain);
      continue;
    }
    // Tried last, so the name is the first Chinese word that no other role took.
    if (name.empty() && has_cjk_ideograph(cell)) name = cell;
  }
  // A line without a date is dated today, and one without a type counts as a buy.
  t.date = date.empty() ? today : date;
  t.time = time;
  t.type = type.empty() ? "买入" : type;
  t.code = code;
  t.name = name;
  t.platform = platform;
  // A single number is the quantity, and the price stays empty.
  if (numbers.size() == 1) {
    t.quantity = numbers[0];
  } else if (numbers.size() >= 2) {
    // The price comes first unless only the second number has a decimal point. "100 1650.00" gives
    // quantity 100 and price 1650.00; "1650.00 100" and "1650 100" both take the first number as
    // the price.
    const bool quantity_first = !contains(numbers[0], ".") && contains(numbers[1], ".");
    t.quantity = quantity_first ? numbers[0] : numbers[1];
    t.price = quantity_first ? numbers[1] : numbers[0];
    // Further numbers are fees by position: commission, tax, transfer, other. "1650.00 100 5.00
    // 1.65" gives commission 5.00 and tax 1.65.
    if (numbers.size() > 2) t.commission = numbers[2];
    if (numbers.size() > 3) t.tax = numbers[3];
    if (numbers.size() > 4) t.transfer = numbers[4];
    if (numbers.size() > 5) t.other = numbers[5];
  }
  return t;
}

}  // namespace

// Tabs win over commas, so a tab-separated line keeps "1,650.00" in one cell. Only a line with
// neither is split at white space, where a run of blanks is one break and no empty cell arises.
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
  // The last word has no blank after it to close it.
  if (start != std::string_view::npos) words.emplace_back(line.substr(start));
  return words;
}

Result<ImportPreview> parse_statement_text(std::string_view text, const std::optional<std::string>& default_platform,
                                           const DbPool& pool, const Clock& clock) {
  if (trim(text).empty()) return fail(AppError::invalid_argument("剪贴板内容为空"));
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The bound includes text.size(), so text ending in a line feed yields one last empty piece,
  // which is dropped like any blank line.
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
  auto listed = load_listed_securities(pool);
  if (!listed) return fail(listed.error());
  auto accounts = load_account_names(pool);
  if (!accounts) return fail(accounts.error());
  KnownNames known{*listed, {}, std::move(*accounts)};
  // The names are also kept as a set, so a broker-like word can be checked when the line's code is
  // not listed.
  for (const auto& [code, name] : *listed) known.security_names.insert(name);

  const std::string fallback = default_platform ? *default_platform : std::string(kDefaultStatementPlatform);
  std::vector<std::vector<std::string>> candidates;
  // A header is looked for in the first five non-blank lines only.
  for (std::size_t i = 0; i < lines.size() && i < 5; ++i) candidates.push_back(split_statement_line(lines[i]));
  const auto header = choose_header_row(candidates);
  // Lines above the header, such as a title, are skipped with it. With the header at index 1,
  // reading starts at index 2.
  const std::size_t first = header ? header->index + 1 : 0;
  const std::string today = local_time_text(clock, "%Y-%m-%d");

  ImportPreviewBuilder builder(*keys, *listed, today);
  for (std::size_t i = first; i < lines.size(); ++i) {
    // Numbered from 1 at the first line after the header. Blank lines were removed earlier and
    // take no number.
    const std::uint64_t row_index = i - first + 1;
    const auto cells = split_statement_line(lines[i]);
    if (cells.empty()) continue;
    StatementRowTexts texts;
    if (header) {
      texts = mapped_row_texts(cells, header->map);
    } else {
      texts = guess_line(cells, fallback, today, known);
    }
    const std::string_view platform = trim(texts.platform);
    // The fallback platform also fills in where a mapped row has a blank platform. The misread
    // check looks at all cells of the line, so garbled text is reported even if other cells were
    // understood.
    add_statement_row(builder, row_index, texts, kPastedRowWording,
                      platform.empty() ? std::string_view(fallback) : platform, misread_line_problem(cells));
  }
  return builder.take();
}

}  // namespace vorlane
