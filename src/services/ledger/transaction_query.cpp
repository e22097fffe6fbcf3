#include "services/ledger/transaction_query.hpp"

#include <sqlite3.h>

#include <algorithm>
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

// Runs the list's query and hands each row, in reply form, to on_row.
template <class OnRow>
Status for_each_listed(sqlite::Connection& conn, const std::optional<TransactionQuery>& query, OnRow&& on_row) {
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

  if (query && (query->price_min || query->price_max)) {
    if (auto defined = conn.define_function(kDecimalCmp, 2, decimal_cmp); !defined) return defined;
  }
  auto stmt = select.prepare(conn);
  if (!stmt) return fail(std::move(stmt.error()));
  std::optional<std::vector<int>> columns;
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) return {};
    if (!columns) columns = row_detail::locate_columns<TransactionRow>(*stmt);
    auto row = row_detail::decode_located<TransactionRow>(*stmt, *columns);
    if (!row) return fail(row.error().to_app_error());
    auto t = transaction_from_row(*row);
    if (!t) return fail(std::move(t.error()));
    on_row(*t);
  }
}

// About what one row of the reply takes as text, to reserve the reply once.
constexpr std::size_t kReplyBytesPerRow = 400;
constexpr std::size_t kMaxReservedReply = std::size_t{64} << 20;

}  // namespace

Result<std::vector<Transaction>> list_transactions(const DbPool& pool,
                                                   const std::optional<TransactionQuery>& query) {
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<Transaction>> {
    std::vector<Transaction> out;
    if (auto listed = for_each_listed(conn, query, [&](Transaction& t) { out.push_back(std::move(t)); }); !listed)
      return fail(std::move(listed.error()));
    return out;
  });
}

Result<RawJson> list_transactions_json(const DbPool& pool, const std::optional<TransactionQuery>& query) {
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<RawJson> {
    // The highest id bounds the number of rows; with the limit, it sizes the buffer.
    std::size_t rows = 0;
    if (auto highest = conn.prepare("SELECT max(id) FROM transactions"); highest) {
      if (auto step = highest->step(); step && *step == sqlite::Step::Row)
        rows = static_cast<std::size_t>(std::max<std::int64_t>(highest->column_i64(0), 0));
    }
    if (query && query->limit && *query->limit >= 0)
      rows = std::min(rows, static_cast<std::size_t>(*query->limit));
    JsonOut out;
    out.reserve(std::min(kMaxReservedReply, 2 + rows * kReplyBytesPerRow));
    out.begin_array();
    if (auto listed = for_each_listed(conn, query, [&](const Transaction& t) { write_json(out, t); }); !listed)
      return fail(std::move(listed.error()));
    out.end_array();
    return RawJson{out.take()};
  });
}

}  // namespace vorlane
