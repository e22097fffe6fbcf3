/*
 * Turns trades into comparable text keys and finishes preview rows with them. Stored transactions
 * and statement rows both pass through price_key and join_key, so a trade gets the same key from
 * either side as long as its fields agree. The stored keys are loaded first and handed to the
 * builder, which looks each row up as it is added. An added row's key does not join that set, so
 * two equal rows of one statement do not mark each other.
 */
#include "services/import/import_preview.hpp"

#include "core/enum_text.hpp"
#include "domain/models/enums.hpp"
#include "services/import/cell_normalizers.hpp"
#include "services/import/statement_text.hpp"

namespace vorlane {

namespace {

std::string join_key(std::string_view date, std::string_view platform, std::string_view code,
                     std::string_view type, std::string_view price, std::int64_t quantity) {
  std::string key;
  // The 26 covers five separators and an int64 of up to 20 characters, so the key is built in one
  // allocation.
  key.reserve(date.size() + platform.size() + code.size() + type.size() + price.size() + 26);
  key.append(date).push_back('_');
  key.append(platform).push_back('_');
  key.append(code).push_back('_');
  key.append(type).push_back('_');
  key.append(price).push_back('_');
  key.append(std::to_string(quantity));
  return key;
}

// One text for every spelling of a price's value.
std::string price_key(const Decimal& price) { return price.normalize().to_string(); }

}  // namespace

std::string trade_duplicate_key(const ImportParsedRow& row) {
  // Without a blank, find gives npos and substr keeps the whole text: "2025-01-10 09:31" and
  // "2025-01-10" both give "2025-01-10".
  const std::string_view date = std::string_view(row.txn_date).substr(0, row.txn_date.find(' '));
  return join_key(date, row.platform_name, row.security_code, row.txn_type, price_key(row.price),
                  row.quantity);
}

Result<TradeKeySet> load_existing_trade_keys(const DbPool& pool) {
  return pool.with_connection([](sqlite::Connection& conn) -> Result<TradeKeySet> {
    auto stmt = conn.prepare(
        "SELECT t.txn_date, p.name AS platform_name, s.code AS security_code, t.txn_type, t.price, t.quantity "
        "FROM transactions t JOIN platforms p ON t.platform_id = p.id JOIN securities s ON t.security_id = s.id");
    if (!stmt) return fail(stmt.error());
    TradeKeySet keys;
    while (true) {
      auto step = stmt->step();
      if (!step) return fail(step.error());
      if (*step == sqlite::Step::Done) break;
      auto type = enum_from_db_text<TransactionType>(stmt->column_text(3));
      if (!type || stmt->column_type(5) != sqlite::ColumnType::Integer) continue;
      const std::string date = normalize_trade_date(stmt->column_text(0));
      const std::string platform(import_text::trim(stmt->column_text(1)));
      const std::string code(stmt->column_text(2));
      auto price = Decimal::parse(stmt->column_text(4));
      // A stored price that cannot be parsed is keyed as "0", so the trade still gets a key.
      const std::string price_text = price ? price_key(*price) : "0";
      keys.insert(join_key(date, platform, code, enum_json_text(*type), price_text, stmt->column_i64(5)));
    }
    return keys;
  });
}

void ImportPreviewBuilder::add(ImportParsedRow row, const std::vector<std::string>& messages) {
  // The lookup comes first because it needs the row's fields, which are moved away at the end.
  row.is_duplicate = keys_.contains(trade_duplicate_key(row));
  row.is_valid = messages.empty();
  if (messages.empty()) {
    row.error_msg.reset();
  } else {
    std::string joined;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (i > 0) joined += " | ";
      joined += messages[i];
    }
    row.error_msg = std::move(joined);
  }
  ++preview_.total_rows;
  if (row.is_valid) {
    ++preview_.valid_count;
    // Duplicates are counted among valid rows alone, though an invalid row still carries its flag.
    // Three rows, one invalid and one valid duplicate, give total 3, valid 2, invalid 1, duplicate
    // 1.
    if (row.is_duplicate) ++preview_.duplicate_count;
  } else {
    ++preview_.invalid_count;
  }
  preview_.rows.push_back(std::move(row));
}

}  // namespace vorlane
