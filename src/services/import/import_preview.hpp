// The preview rows both statement parsers answer with: the stored trades' duplicate
// keys and the completion of a row (validity, messages, duplicate flag, counters).
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/analysis.hpp"
#include "services/import/row_checks.hpp"

namespace vorlane {

using TradeKeySet = std::unordered_set<std::string>;

// date_platform_code_type_price_quantity, the date without its time. The price is
// compared by value: its text without trailing fractional zeros, so 1650.00 from a text
// file and 1650 from a workbook cell are one trade, as are 10.5 and 10.50.
std::string trade_duplicate_key(const ImportParsedRow& row);

// The keys of every stored transaction, in one query. A stored row whose type or
// quantity cannot be read gives no key. DbError on a query failure.
Result<TradeKeySet> load_existing_trade_keys(const DbPool& pool);

// Collects the rows of one preview. Its keys and securities must stay alive while it is
// used.
class ImportPreviewBuilder {
 public:
  // `today`: the last day a trade may be dated, "%Y-%m-%d".
  ImportPreviewBuilder(const TradeKeySet& stored_keys, const ListedSecurities& listed, std::string today)
      : keys_(stored_keys), listed_(listed), today_(std::move(today)) {}

  const ListedSecurities& listed() const { return listed_; }
  const std::string& today() const { return today_; }

  // Sets isValid, errorMsg and isDuplicate from the row's own fields and messages, then
  // counts and appends it.
  void add(ImportParsedRow row, const std::vector<std::string>& messages);

  ImportPreview take() { return std::move(preview_); }

 private:
  const TradeKeySet& keys_;
  const ListedSecurities& listed_;
  std::string today_;
  ImportPreview preview_;
};

}  // namespace vorlane
