// The ledger's filtered lists: the transaction list (get_transactions), and the
// statement builder it shares with the fund-flow list.
//
// Every filter value reaches SQL as a bound parameter, never as text of the statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "domain/models/fund_inputs.hpp"
#include "domain/models/ledger.hpp"

namespace vorlane {

// A SELECT built filter by filter. Each value is kept with the placeholder written for
// it, so the statement text and its parameters cannot drift apart.
class FilteredSelect {
 public:
  using Param = std::variant<std::int64_t, std::string>;

  explicit FilteredSelect(std::string_view base) : sql_(base) {}

  // " WHERE " before the first filter and " AND " before the others, then the fragment,
  // the placeholder of `value` and the suffix.
  void where(std::string_view fragment, Param value, std::string_view suffix = {});
  void append(std::string_view text) { sql_ += text; }
  // The text followed by the placeholder of `value`.
  void append(std::string_view text, Param value);

  const std::string& sql() const { return sql_; }
  // Prepared on the connection with every parameter bound.
  Result<sqlite::Statement> prepare(sqlite::Connection& conn) const;

 private:
  std::string sql_;
  std::vector<Param> params_;
  bool filtered_ = false;
};

// Newest first (txn_date, then id, both descending), every filter combined with AND,
// the limit counting matching rows only (negative: no bound). The dates compare by
// calendar day, a bound the date function cannot read matching nothing; the prices
// compare by exact decimal value. DbError for any database failure or a row that does
// not decode, including a stored price that is not a decimal.
Result<std::vector<Transaction>> list_transactions(const DbPool& pool,
                                                   const std::optional<TransactionQuery>& query);

// The same list as the reply's JSON text (an array of Transaction objects, exactly as
// write_json writes the records), written row by row into one buffer reserved up front
// instead of being held as records first.
Result<RawJson> list_transactions_json(const DbPool& pool, const std::optional<TransactionQuery>& query);

}  // namespace vorlane
