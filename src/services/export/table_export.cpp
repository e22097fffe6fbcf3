/*
 * Reads the tables of one or two SQLite databases into worksheets and writes them as one workbook.
 * write_export drives the work: it settles the target, loads the user's field mapping, calls
 * export_tables for each database in turn and writes once after all have been read, so an earlier
 * failure leaves an existing file untouched. export_tables takes table and column names from the
 * schema, has SQLite cast each value to text, and passes each cell through shown_text, while
 * column_kind decides per column whether the cells are numbers. The mapping changes only labels;
 * filters, kinds and code words go by stored names.
 */
#include "services/export/table_export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/file_io.hpp"
#include "db/securities_db.hpp"
#include "db/unicode_text.hpp"
#include "services/export/export_paths.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMappingFileName = "export_field_mapping.json";
// With both maps empty, tables and columns appear under their stored names. It must stay valid for
// ExportFieldMappingConfig, because it is also parsed directly when the disk is full.
constexpr std::string_view kDefaultMapping = "{\n  \"tables\": {},\n  \"columns\": {}\n}";

// Names enter SQL as text because they cannot be bound as parameters. A table or column that fails
// this test is left out of the export without an error.
bool is_identifier(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Does not escape, so `name` must hold no double quote; the names passed here have gone through
// is_identifier. The quotes let a keyword such as "order" serve as a name.
std::string sql_name(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

using Words = std::unordered_map<std::string_view, std::string_view>;

// The views point at string literals, which live as long as the program. Lookup is exact: "BUY"
// and "buy" are found, but "Buy" is shown as stored.
const Words& type_words() {
  static const Words words{
      {"BUY", "买入"},          {"buy", "买入"},          {"SELL", "卖出"},        {"sell", "卖出"},
      {"DIVIDEND", "分红"},     {"dividend", "分红"},     {"DEPOSIT", "入金"},     {"deposit", "入金"},
      {"WITHDRAW", "出金"},     {"withdraw", "出金"},     {"INTEREST", "利息"},    {"interest", "利息"},
      {"TAX", "税费"},          {"tax", "税费"},          {"FEE", "费用"},         {"fee", "费用"},
      {"INCOME", "收入"},       {"income", "收入"},       {"EXPENSE", "支出"},     {"expense", "支出"},
      {"TRANSFER", "转账"},     {"transfer", "转账"},     {"TRANSFER_IN", "转入"}, {"transfer_in", "转入"},
      {"TRANSFER_OUT", "转出"}, {"transfer_out", "转出"},
  };
  return words;
}

// The words of a column's stored codes, or null for a column shown as stored.
const Words* words_of_column(std::string_view column) {
  static const Words direction{{"INCOME", "收入"},  {"income", "收入"},   {"EXPENSE", "支出"},
                               {"expense", "支出"}, {"TRANSFER", "转账"}, {"transfer", "转账"}};
  static const Words status{
      {"OPEN", "持有中"}, {"open", "持有中"}, {"CLOSED", "已结清"}, {"closed", "已结清"}};
  static const Words reason{
      {"manual", "手动清算"}, {"MANUAL", "手动清算"}, {"flushed", "自动清算"}, {"FLUSHED", "自动清算"}};
  static const Words source{{"sse", "上交所"},        {"SSE", "上交所"}, {"szse", "深交所"},
                            {"SZSE", "深交所"},       {"bse", "北交所"}, {"BSE", "北交所"},
                            {"sina", "新浪"},         {"SINA", "新浪"},  {"eastmoney", "东方财富"},
                            {"EASTMONEY", "东方财富"}};
  static const Words sec_type{{"STOCK", "股票"},  {"Stock", "股票"},  {"stock", "股票"},  {"FUND", "基金"},
                              {"Fund", "基金"},   {"fund", "基金"},   {"BOND", "债券"},   {"Bond", "债券"},
                              {"bond", "债券"},   {"INDEX", "指数"},  {"Index", "指数"},  {"index", "指数"},
                              {"OPTION", "期权"}, {"Option", "期权"}, {"option", "期权"}, {"FUTURE", "期货"},
                              {"Future", "期货"}, {"future", "期货"}};
  // Chosen by column name alone, whatever the table, so a `type` column anywhere gets the
  // transaction words. A code without an entry in the chosen map is shown unchanged.
  if (column == "type" || column == "txn_type" || column == "flow_type") return &type_words();
  if (column == "direction") return &direction;
  if (column == "status") return &status;
  if (column == "reason" || column == "settlement_reason") return &reason;
  if (column == "source") return &source;
  if (column == "sec_type") return &sec_type;
  return nullptr;
}

std::string shown_text(std::string_view column, std::string text) {
  if (column == "occurred_at") {
    // Only the day is kept: "2024-03-05T09:30:00" and "2024-03-05 09:30:00" both give
    // "2024-03-05". Trimming comes first, as a leading space would otherwise cut the text to
    // nothing. Other date columns, such as created_at, keep their time.
    std::string_view t = trim_unicode_white_space(text);
    if (auto space = t.find(' '); space != std::string_view::npos) {
      t = t.substr(0, space);
    } else if (auto tee = t.find('T'); tee != std::string_view::npos) {
      t = t.substr(0, tee);
    }
    return std::string(t);
  }
  if (const Words* words = words_of_column(column)) {
    if (auto it = words->find(text); it != words->end()) return std::string(it->second);
  }
  return text;
}

// Whether a stored column holds figures, which the workbook keeps as number cells:
// integer and real columns (ids, quantities, counts, flags), and the decimal text columns
// of prices, amounts, fees, P&L and rates by their names' words ("fee_commission",
// "transfer_fee_rate_sh", "prev_close"). Codes, dates and names stay text.
CellKind column_kind(std::string_view column, std::string_view declared_type) {
  std::string type;
  // The cast matters: toupper is undefined for a negative char other than EOF, which a byte above
  // 127 can be.
  for (char c : declared_type) type += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A substring is enough, so "INTEGER", "bigint" and "DOUBLE PRECISION" all match. Other declared
  // types, TEXT and DECIMAL among them, are judged by the column's name.
  if (type.find("INT") != std::string::npos || type.find("REAL") != std::string::npos ||
      type.find("DOUBLE") != std::string::npos || type.find("FLOAT") != std::string::npos) {
    return CellKind::Number;
  }
  static constexpr std::string_view kFigureWords[] = {"amount", "cost",  "price", "balance", "fee",
                                                      "profit", "rate",  "ratio", "limit",   "line",
                                                      "inflow", "value", "asset", "revenue"};
  static constexpr std::string_view kPriceEnds[] = {"open", "high", "low", "close"};
  std::string_view last;
  // Compares whole words between underscores: "fee_commission" matches at "fee", while "deadline"
  // does not match "line". After the last word `end` is the size, so `start` moves past it and the
  // loop ends; `last` then holds the final word.
  for (std::size_t start = 0; start <= column.size();) {
    const std::size_t end = std::min(column.find('_', start), column.size());
    last = column.substr(start, end - start);
    if (std::find(std::begin(kFigureWords), std::end(kFigureWords), last) != std::end(kFigureWords)) {
      return CellKind::Number;
    }
    start = end + 1;
  }
  // These words count only at the end of a name: "prev_close" is a figure, but "open_date" ends in
  // "date" and stays text.
  return std::find(std::begin(kPriceEnds), std::end(kPriceEnds), last) != std::end(kPriceEnds) ? CellKind::Number
                                                                                              : CellKind::Text;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Steps by whole UTF-8 characters, so a Chinese label is not cut inside one. A shorter text comes
// back whole.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) next_utf8_char(text, pos);
  return std::string(text.substr(0, pos));
}

// The n-th sheet of a name becomes name_n (cut to fit 31 characters); a name already
// taken, compared without ASCII case as the writer does, moves on to the next n.
void make_names_unique(std::vector<ExportSheet>& sheets) {
  // `taken` holds the names given out, in lower case; `seen` counts how often each original name
  // has come up.
  std::set<std::string> taken;
  std::unordered_map<std::string, int> seen;
  for (ExportSheet& sheet : sheets) {
    const std::string key = lower_ascii(sheet.name);
    int& count = seen[key];
    ++count;
    // A first occurrence can still collide with a name made up earlier. "A", "A", "A_2" become
    // "A", "A_2" and "A_2_2": the second sheet has already taken the third one's name.
    if (count == 1 && !taken.contains(key)) {
      taken.insert(key);
      continue;
    }
    // Starting at the count skips suffixes that earlier sheets of the same name have tried.
    for (int n = std::max(count, 2);; ++n) {
      const std::string suffix = fmt::format("_{}", n);
      // "_2" leaves 29 characters of the name and "_10" leaves 28. The cut starts from the
      // unchanged name each time, so suffixes do not pile up.
      const std::string candidate = first_characters(sheet.name, 31 - suffix.size()) + suffix;
      if (!taken.contains(lower_ascii(candidate))) {
        sheet.name = candidate;
        taken.insert(lower_ascii(candidate));
        break;
      }
    }
  }
}

// Collects one named column over all rows, and fails on a NULL or any other value that is not
// text. The name is looked up only once a row is there, so an empty result gives an empty list.
Result<std::vector<std::string>> text_column(sqlite::Connection& conn, const std::string& sql,
                                             std::string_view column) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  std::vector<std::string> out;
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) return out;
    auto at = stmt->column_index(column);
    if (!at || stmt->column_type(*at) != sqlite::ColumnType::Text) {
      return fail(AppError::invalid_argument(fmt::format("column \"{}\" is not text", column)));
    }
    out.emplace_back(stmt->column_text(*at));
  }
}

// Trimmed "YYYY-MM" texts of months 1 to 12, unique and ascending; none when none is left.
std::optional<std::vector<std::string>> month_list(const std::optional<FinanceExportFilter>& filter) {
  if (!filter) return std::nullopt;
  std::set<std::string> kept;
  for (const std::string& raw : filter->months) {
    const std::string_view m = trim_unicode_white_space(raw);
    auto digit = [&](std::size_t i) { return m[i] >= '0' && m[i] <= '9'; };
    // The length test must stay first, since the digit tests index up to 6. " 2024-03 " is kept as
    // "2024-03"; "2024-3" and "2024-13" are dropped.
    if (m.size() != 7 || !digit(0) || !digit(1) || !digit(2) || !digit(3) || m[4] != '-' || !digit(5) ||
        !digit(6)) {
      continue;
    }
    const int month = (m[5] - '0') * 10 + (m[6] - '0');
    if (month >= 1 && month <= 12) kept.emplace(m);
  }
  // An empty list must not get out: export_tables would build "WHERE ()" from it, which SQLite
  // rejects. No value means no filter, so a filter without a usable month exports everything.
  if (kept.empty()) return std::nullopt;
  return std::vector<std::string>(kept.begin(), kept.end());
}

}  // namespace

Result<ExportFieldMappingConfig> load_export_field_mapping(const KnownFolders& folders,
                                                           std::optional<std::string_view> user_id) {
  auto dir = resolve_user_data_dir(folders, user_id);
  if (!dir) return fail(std::move(dir.error()));
  const fs::path file = *dir / kMappingFileName;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(AppError::invalid_argument(ec.message()));
    // A disk without room still exports (to another disk) with the default mapping; the
    // file is written by a later export once there is room.
    if (auto written = write_text_file_replacing(file, kDefaultMapping); !written) {
      // Any other write failure, such as a missing permission, stops the export.
      if (!written.error().no_space()) return fail(AppError::invalid_argument(written.error().text));
      auto config = read_json_text<ExportFieldMappingConfig>(kDefaultMapping);
      if (!config) return fail(AppError::invalid_argument("字段映射配置格式非法: " + config.error().text()));
      return std::move(*config);
    }
  }
  // A default written just now is read back here, so a first export takes the same way as later
  // ones. The file is read anew each time, and an edit counts from the next export on.
  auto text = read_text_file(file);
  if (!text) return fail(AppError::invalid_argument("读取字段映射配置失败: " + text.error()));
  auto config = read_json_text<ExportFieldMappingConfig>(*text);
  if (!config) return fail(AppError::invalid_argument("字段映射配置格式非法: " + config.error().text()));
  return std::move(*config);
}

Result<std::vector<ExportSheet>> export_tables(const DbPool& pool, std::string_view database_key,
                                               const ExportFieldMappingConfig& mapping,
                                               const std::optional<std::vector<std::string>>& months) {
  // Any key other than "sec" gets the finance prefix.
  const std::string_view prefix = database_key == "sec" ? "证券库" : "理财库";
  auto sheets = pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<ExportSheet>> {
    // One read transaction: every table of the workbook from the same moment.
    if (auto begun = conn.exec("BEGIN"); !begun) return fail(std::move(begun.error()));
    // The reading sits in its own lambda so that each early return inside it still reaches the
    // statement that ends the transaction.
    auto read_all = [&]() -> Result<std::vector<ExportSheet>> {
      auto tables = text_column(
          conn,
          "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
          "name");
      if (!tables) return fail(std::move(tables.error()));
      std::vector<ExportSheet> out;
      for (const std::string& table : *tables) {
        if (!is_identifier(table)) continue;
        // The list of tables to leave out applies to the securities database only; a finance table
        // of the same name is exported.
        if (database_key == "sec" && std::ranges::find(kUnexportedSecuritiesTables, table) !=
                                         std::end(kUnexportedSecuritiesTables)) {
          continue;
        }
        // Run twice, for names and for types. Both runs list the columns in the same order, so
        // entry i of one belongs to entry i of the other.
        const std::string info = "PRAGMA table_info(" + sql_name(table) + ")";
        auto all_columns = text_column(conn, info, "name");
        if (!all_columns) return fail(std::move(all_columns.error()));
        auto all_types = text_column(conn, info, "type");
        if (!all_types) return fail(std::move(all_types.error()));
        std::vector<std::string> columns;
        std::vector<CellKind> kinds;
        for (std::size_t i = 0; i < all_columns->size(); ++i) {
          std::string& c = (*all_columns)[i];
          if (!is_identifier(c)) continue;
          // Must come before the next line, which moves the name away. Names and kinds are added
          // together, so a skipped column leaves no gap between the two lists.
          kinds.push_back(column_kind(c, i < all_types->size() ? (*all_types)[i] : std::string()));
          columns.push_back(std::move(c));
        }
        // Without any column the statement would read "SELECT  FROM", which does not parse.
        if (columns.empty()) continue;

        std::string sql = "SELECT ";
        for (std::size_t i = 0; i < columns.size(); ++i) {
          if (i) sql += ", ";
          // The cast makes integers and reals arrive as text, 100 as "100", while NULL stays NULL.
          // A value that is not text further down is therefore a NULL.
          sql += "CAST(" + sql_name(columns[i]) + " AS TEXT) AS " + sql_name(columns[i]);
        }
        sql += " FROM " + sql_name(table);
        std::optional<std::string> date_column;
        if (months) {
          // The order of this list decides, not that of the table: with both occurred_at and
          // created_at present, occurred_at filters. A table with none of the four is exported
          // whole even when months are given.
          for (const char* candidate : {"occurred_at", "trade_date", "date", "created_at"}) {
            if (std::find(columns.begin(), columns.end(), candidate) != columns.end()) {
              date_column = candidate;
              break;
            }
          }
        }
        // Compares the first seven characters, so "2024-03-05" matches "2024-03". Two months give
        // two substr tests joined by OR, with one mark each.
        if (date_column) {
          sql += " WHERE (";
          for (std::size_t i = 0; i < months->size(); ++i)
            sql += std::string(i ? " OR " : "") + "substr(" + *date_column + ", 1, 7) = ?";
          sql += ")";
        }
        auto stmt = conn.prepare(sql);
        if (!stmt) return fail(std::move(stmt.error()));
        // Marks exist only when a date column was found. SQLite numbers them from 1, hence the
        // added one.
        if (date_column) {
          for (std::size_t i = 0; i < months->size(); ++i) {
            if (auto b = stmt->bind_text(static_cast<int>(i) + 1, (*months)[i]); !b)
              return fail(std::move(b.error()));
          }
        }

        ExportSheet sheet;
        sheet.kinds = std::move(kinds);
        // Looked up by the stored table name, then the stored column name; where either is
        // missing, the header is the column's own name.
        const auto table_columns = mapping.columns.find(table);
        for (const std::string& c : columns) {
          std::string label = c;
          if (table_columns != mapping.columns.end()) {
            if (auto it = table_columns->second.find(c); it != table_columns->second.end())
              label = it->second;
          }
          sheet.headers.push_back(std::move(label));
        }
        for (;;) {
          auto step = stmt->step();
          if (!step) return fail(std::move(step.error()));
          if (*step == sqlite::Step::Done) break;
          std::vector<std::string> row;
          row.reserve(columns.size());
          for (std::size_t i = 0; i < columns.size(); ++i) {
            const int at = static_cast<int>(i);
            // A NULL becomes an empty text, so each row keeps one cell per header.
            std::string text =
                stmt->column_type(at) == sqlite::ColumnType::Text ? std::string(stmt->column_text(at)) : "";
            row.push_back(shown_text(columns[i], std::move(text)));
          }
          sheet.rows.push_back(std::move(row));
        }
        const auto label = mapping.tables.find(table);
        sheet.name = sanitize_sheet_name(
            fmt::format("{}_{}", prefix, label != mapping.tables.end() ? label->second : table));
        // A table without rows, or with none in the chosen months, still gives a sheet with its
        // headers.
        out.push_back(std::move(sheet));
      }
      return out;
    };
    // A failed read rolls back, a good one commits. The transaction must end either way before the
    // connection is used again, since SQLite refuses a BEGIN inside an open one.
    auto result = read_all();
    (void)conn.exec(result ? "COMMIT" : "ROLLBACK");
    return result;
  });
  if (!sheets) return sheets;
  // Works within one database; across the two, the prefixes set the names apart.
  make_names_unique(*sheets);
  return sheets;
}

namespace {

// The target is settled before any table is read, so a refused path fails early; its folder may
// therefore exist even when the export fails later.
Result<std::string> write_export(const KnownFolders& folders, const Clock& clock,
                                 std::optional<std::string_view> user_id,
                                 const std::optional<std::string>& export_path, std::string_view prefix,
                                 const std::vector<std::pair<const DbPool*, std::string_view>>& databases,
                                 const std::optional<std::vector<std::string>>& months,
                                 std::string_view none_found) {
  auto target = prepare_export_target(folders, clock, export_path, std::nullopt, prefix, ".xlsx");
  if (!target) return fail(std::move(target.error()));
  auto mapping = load_export_field_mapping(folders, user_id);
  if (!mapping) return fail(std::move(mapping.error()));
  std::vector<ExportSheet> sheets;
  // Sheets follow the order of `databases`. Each database is read in a transaction of its own, so
  // two of them need not show the same moment.
  for (const auto& [pool, key] : databases) {
    auto part = export_tables(*pool, key, *mapping, months);
    if (!part) return fail(std::move(part.error()));
    for (auto& s : *part) sheets.push_back(std::move(s));
  }
  // Reached only when no table qualified at all, because empty tables still give sheets.
  if (sheets.empty()) return fail(AppError::not_found(std::string(none_found)));
  if (auto written = write_xlsx_sheets(*target, sheets); !written) return fail(std::move(written.error()));
  return path_text(*target);
}

}  // namespace

Result<std::string> export_all_system_data(const KnownFolders& folders, const Clock& clock,
                                           std::optional<std::string_view> user_id, const DbPool& securities,
                                           const DbPool& finance,
                                           const std::optional<std::string>& export_path) {
  // Securities sheets come first, then finance. No month list is passed, so every row is taken.
  return write_export(folders, clock, user_id, export_path, "全量数据_",
                      {{&securities, "sec"}, {&finance, "fin"}}, std::nullopt, "未发现可导出的数据表");
}

Result<std::string> export_finance_system_data(const KnownFolders& folders, const Clock& clock,
                                               std::optional<std::string_view> user_id, const DbPool& finance,
                                               const std::optional<std::string>& export_path,
                                               const std::optional<FinanceExportFilter>& filter) {
  // An absent filter and one without a valid month both export all rows.
  return write_export(folders, clock, user_id, export_path, "理财数据_", {{&finance, "fin"}},
                      month_list(filter), "未发现可导出的理财数据表");
}

}  // namespace vorlane
