#include "services/ledger/transaction_query.hpp"

#include <sqlite3.h>

#include <utility>

#include "core/enum_text.hpp"
#include "db/row.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

void FilteredSelect::where(std::string_view fragment, Param value, std::string_view suffix) {
  sql_ += filtered_ ? " AND " : " WHERE ";
  filtered_ = true;
  sql_ += fragment;
  append("", std::move(value));
  sql_ += suffix;
}

void FilteredSelect::append(std::string_view text, Param value) {
  sql_ += text;
  sql_ += '?';
  params_.push_back(std::move(value));
}

Result<sqlite::Statement> FilteredSelect::prepare(sqlite::Connection& conn) const {
  auto stmt = conn.prepare(sql_);
  if (!stmt) return fail(std::move(stmt.error()));
  int index = 0;
  for (const Param& p : params_) {
    ++index;
    auto bound = std::visit([&](const auto& v) { return ledger_sql::bind_value(*stmt, index, v); }, p);
    if (!bound) return fail(std::move(bound.error()));
  }
  return std::move(*stmt);
}

namespace {

// decimal_cmp(a, b): -1, 0 or 1 as the decimal texts compare by value (9.5 < 10 = 10.00),
// NULL when either is NULL. A text that is not a decimal fails the statement, so a
// corrupt stored price is a database error rather than a row silently filtered out.
// The second argument is the bound of the filter, the same on every row: it is parsed
// once per statement and kept as the argument's auxiliary data.
constexpr const char* kDecimalCmp = "vorlane_decimal_cmp";

void decimal_cmp(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  auto read = [](sqlite3_value* v) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
    const int size = sqlite3_value_bytes(v);
    return Decimal::parse(std::string_view(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(size)));
  };
  const auto* bound = static_cast<const Decimal*>(sqlite3_get_auxdata(ctx, 1));
  Decimal fresh;
  if (bound == nullptr) {
    auto parsed = read(argv[1]);
    if (!parsed) {
      sqlite3_result_error(ctx, "decimal_cmp: the bound is not a decimal", -1);
      return;
    }
    fresh = *parsed;
    bound = &fresh;
    // SQLite may free it at once; this row uses its own copy either way.
    sqlite3_set_auxdata(ctx, 1, new Decimal(fresh), [](void* p) { delete static_cast<Decimal*>(p); });
  }
  auto value = read(argv[0]);
  if (!value) {
    sqlite3_result_error(ctx, "decimal_cmp: a stored price is not a decimal", -1);
    return;
  }
  const auto order = *value <=> *bound;
  sqlite3_result_int(ctx, order < 0 ? -1 : (order > 0 ? 1 : 0));
}

Status register_decimal_cmp(sqlite::Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.handle(), kDecimalCmp, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            nullptr, decimal_cmp, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    return fail(AppError::db(std::string("registering decimal_cmp: ") + sqlite3_errstr(rc)));
  return {};
}

}  // namespace

Result<std::vector<Transaction>> list_transactions(const DbPool& pool,
                                                   const std::optional<TransactionQuery>& query) {
  FilteredSelect select(
      "SELECT t.id, t.platform_id, t.security_id, t.txn_date, t.txn_type, t.price, t.quantity, t.amount, "
      "t.fee_total, t.fee_commission, t.fee_tax, t.fee_transfer, t.fee_other, t.note, t.related_id "
      "FROM transactions t JOIN securities s ON s.id = t.security_id");
  if (query) {
    if (query->platform_id) select.where("t.platform_id = ", *query->platform_id);
    if (query->security_id) select.where("t.security_id = ", *query->security_id);
    if (query->txn_type) select.where("t.txn_type = ", std::string(enum_db_text(*query->txn_type)));
    if (query->sec_type) select.where("s.sec_type = ", std::string(enum_db_text(*query->sec_type)));
    // Both sides through date(): a bound that is a day or a date-time covers its whole
    // day, and one the function cannot read is NULL and so matches nothing.
    if (query->start_date) select.where("date(t.txn_date) >= date(", *query->start_date, ")");
    if (query->end_date) select.where("date(t.txn_date) <= date(", *query->end_date, ")");
    if (query->price_min)
      select.where(std::string(kDecimalCmp) + "(t.price, ", query->price_min->to_string(), ") >= 0");
    if (query->price_max)
      select.where(std::string(kDecimalCmp) + "(t.price, ", query->price_max->to_string(), ") <= 0");
  }
  select.append(" ORDER BY t.txn_date DESC, t.id DESC");
  if (query && query->limit) select.append(" LIMIT ", *query->limit);

  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<Transaction>> {
    if (query && (query->price_min || query->price_max)) {
      if (auto registered = register_decimal_cmp(conn); !registered)
        return fail(std::move(registered.error()));
    }
    auto stmt = select.prepare(conn);
    if (!stmt) return fail(std::move(stmt.error()));
    // Each row goes straight into its reply form, so the list is held once, not twice.
    std::vector<Transaction> out;
    std::optional<std::vector<int>> columns;
    for (;;) {
      auto step = stmt->step();
      if (!step) return fail(std::move(step.error()));
      if (*step == sqlite::Step::Done) break;
      if (!columns) columns = row_detail::locate_columns<TransactionRow>(*stmt);
      auto row = row_detail::decode_located<TransactionRow>(*stmt, *columns);
      if (!row) return fail(row.error().to_app_error());
      auto t = transaction_from_row(*row);
      if (!t) return fail(std::move(t.error()));
      out.push_back(std::move(*t));
    }
    return out;
  });
}

}  // namespace vorlane
