#include "services/ledger/transaction_query.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/date_time.hpp"
#include "core/enum_text.hpp"
#include "core/json_codec.hpp"
#include "core/utf8.hpp"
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

// Runs the list's query and hands each row's statement to on_row, which may fail.
template <class OnRow>
Status for_each_listed(sqlite::Connection& conn, const std::optional<TransactionQuery>& query, OnRow&& on_row) {
  FilteredSelect select(
      "SELECT t.id, t.platform_id, t.security_id, t.txn_date, t.txn_type, t.price, t.quantity, t.amount, "
      "t.fee_total, t.fee_commission, t.fee_tax, t.fee_transfer, t.fee_other, t.note, t.related_id, "
      "t.fee_misc FROM transactions t JOIN securities s ON s.id = t.security_id");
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
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) return {};
    if (auto handled = on_row(*stmt); !handled) return handled;
  }
}

// The columns of the list's SELECT, in its order.
enum ListColumn : int {
  kId, kPlatformId, kSecurityId, kTxnDate, kTxnType, kPrice, kQuantity, kAmount, kFeeTotal, kFeeCommission,
  kFeeTax, kFeeTransfer, kFeeOther, kNote, kRelatedId, kFeeMisc, kListColumns
};

// Reads a row through the record's decoder, as every other reader of a trade does.
class RowDecoder {
 public:
  Result<Transaction> decode(const sqlite::Statement& stmt) {
    if (!columns_) columns_ = row_detail::located_columns<TransactionRow>(stmt);
    auto row = row_detail::decode_located<TransactionRow>(stmt, *columns_);
    if (!row) return fail(row.error().to_app_error());
    return transaction_from_row(*row);
  }

 private:
  std::optional<std::vector<int>> columns_;
};

// The longest text a field of a stored row can have: a canonical decimal (a sign, 29
// digits and a point, or "0." and 28 places), an integer, the date or the type's name;
// and the longest key with its punctuation.
constexpr std::size_t kLongestFieldText = 32;
constexpr std::size_t kLongestKeyText = 32;

// The reply's keys in the record's field order, each with the punctuation before it, so
// a row can be written without building the record while its keys stay the table's.
constexpr std::size_t kTransactionFields = std::remove_cvref_t<decltype(kRecord<Transaction>)>::size;
static_assert(kTransactionFields == 18, "append_stored_row writes each of the record's fields");
const std::array<std::string, kTransactionFields>& reply_keys() {
  static const auto keys = [] {
    std::array<std::string, kTransactionFields> k;
    std::size_t i = 0;
    for_each_field<Transaction>([&](const auto& f) {
      k[i] = (i == 0 ? "{\"" : ",\"") + std::string(f.key) + "\":";
      // RowText is sized for keys of this length; a longer one must never be written.
      if (k[i].size() > kLongestKeyText) std::abort();
      ++i;
    });
    return k;
  }();
  return keys;
}

// A row's text up to its note, or after it, written without bounds checks: it holds the
// keys and every field but the note at their longest.
class RowText {
 public:
  void put(std::string_view text) {
    std::memcpy(data_.data() + size_, text.data(), text.size());
    size_ += text.size();
  }
  void quoted(std::string_view text) {
    data_[size_++] = '"';
    put(text);
    data_[size_++] = '"';
  }
  void integer(std::int64_t v) {
    size_ = static_cast<std::size_t>(std::to_chars(data_.data() + size_, data_.data() + data_.size(), v).ptr -
                                     data_.data());
  }
  // Moves what is written to `out` and starts again.
  void append_to(std::string& out) {
    out.append(data_.data(), size_);
    size_ = 0;
  }

 private:
  // Every key and field at its longest, quoted, and the closing brace.
  std::array<char, kTransactionFields * (kLongestKeyText + kLongestFieldText + 2) + 1> data_;
  std::size_t size_ = 0;
};

// The trade tax of a stored row as the record gives it: the tax less what was withheld,
// never below zero (then "0"), at the larger of the two scales. Most rows withhold
// nothing, or have no tax, and then the answer is one of the two stored texts, read off
// without parsing; every other pairing is computed as the record computes it. Both
// texts are canonical. None when the difference is out of range, a row the record
// refuses.
class TradeTaxText {
 public:
  static std::optional<TradeTaxText> of(std::string_view tax, std::string_view withheld) {
    const auto is_zero = [](std::string_view t) { return t.find_first_not_of("0.") == std::string_view::npos; };
    const auto scale = [](std::string_view t) {
      const std::size_t point = t.find('.');
      return point == std::string_view::npos ? std::size_t{0} : t.size() - point - 1;
    };
    if (is_zero(withheld)) {
      if (tax.starts_with('-')) return TradeTaxText("0");
      if (scale(withheld) <= scale(tax)) return TradeTaxText(tax);
    } else if (is_zero(tax)) {
      if (!withheld.starts_with('-')) return TradeTaxText("0");
      if (scale(tax) <= scale(withheld)) return TradeTaxText(withheld.substr(1));
    }
    const auto difference = *Decimal::parse(tax) - *Decimal::parse(withheld);
    if (!difference) return std::nullopt;
    TradeTaxText computed("0");
    if (!difference->is_negative()) computed.computed_ = difference->to_string();
    return computed;
  }

  std::string_view text() const { return computed_.empty() ? stored_ : std::string_view(computed_); }

 private:
  explicit TradeTaxText(std::string_view stored) : stored_(stored) {}
  std::string_view stored_;
  std::string computed_;
};

// Writes a row as its record's reply text straight from the columns, when every column
// holds what this program stores: integers as integers, figures and the date in the
// exact text the record would print, a known type, and valid UTF-8 in the note. Then the
// stored texts are the reply's texts and nothing needs parsing but the two taxes. Any
// other row (a hand-edited or foreign file) is left to the record's decoder, which
// converts or refuses it as everywhere else. Returns whether the row was written.
bool append_stored_row(std::string& out, const sqlite::Statement& stmt) {
  using sqlite::ColumnType;
  std::array<sqlite::Statement::Stored, kListColumns> column;
  for (int i = 0; i < kListColumns; ++i) column[static_cast<std::size_t>(i)] = stmt.column_stored(i);
  const auto stored = [&](int i) -> const sqlite::Statement::Stored& { return column[static_cast<std::size_t>(i)]; };
  for (const int i : {kId, kPlatformId, kSecurityId, kQuantity}) {
    if (stored(i).type != ColumnType::Integer) return false;
  }
  for (const int i : {kTxnDate, kTxnType, kPrice, kAmount, kFeeTotal, kFeeCommission, kFeeTax, kFeeTransfer,
                      kFeeOther, kFeeMisc}) {
    if (stored(i).type != ColumnType::Text) return false;
  }
  for (const int i : {kPrice, kAmount, kFeeTotal, kFeeCommission, kFeeTax, kFeeTransfer, kFeeOther, kFeeMisc}) {
    if (!Decimal::is_canonical_text(stored(i).text)) return false;
  }
  const std::string_view date = stored(kTxnDate).text;
  if (!is_stored_date_time_text(date)) return false;
  const auto type = enum_from_db_text<TransactionType>(stored(kTxnType).text);
  if (!type) return false;
  const ColumnType note_type = stored(kNote).type;
  if (note_type != ColumnType::Null && (note_type != ColumnType::Text || !utf8::is_valid(stored(kNote).text))) {
    return false;
  }
  const ColumnType related_type = stored(kRelatedId).type;
  if (related_type != ColumnType::Null && related_type != ColumnType::Integer) return false;
  const auto trade_tax = TradeTaxText::of(stored(kFeeTax).text, stored(kFeeOther).text);
  if (!trade_tax) return false;

  // Everything but the note has a bounded length, so it is put together in a buffer on
  // the stack and appended in two pieces rather than forty.
  RowText row;
  const auto& key = reply_keys();
  row.put(key[0]);
  row.integer(stored(kId).integer);
  row.put(key[1]);
  row.integer(stored(kPlatformId).integer);
  row.put(key[2]);
  row.integer(stored(kSecurityId).integer);
  row.put(key[3]);
  row.put("\"");
  row.put(date.substr(0, 10));
  row.put("T");
  row.put(date.substr(11));
  row.put("\"");
  row.put(key[4]);
  row.quoted(enum_json_text(*type));
  row.put(key[5]);
  row.quoted(stored(kPrice).text);
  row.put(key[6]);
  row.integer(stored(kQuantity).integer);
  // The figures from the amount on, in the record's order: the withholding tax is the
  // stored fee_other, which the record also gives as feeOther.
  const std::string_view withheld = stored(kFeeOther).text;
  const std::array<std::string_view, 9> figures = {stored(kAmount).text,       stored(kFeeTotal).text,
                                                   stored(kFeeCommission).text, stored(kFeeTax).text,
                                                   trade_tax->text(),           withheld,
                                                   stored(kFeeTransfer).text,   withheld,
                                                   stored(kFeeMisc).text};
  for (std::size_t f = 0; f < figures.size(); ++f) {
    row.put(key[7 + f]);
    row.quoted(figures[f]);
  }
  row.put(key[16]);
  if (note_type == ColumnType::Null) {
    row.put("null");
  } else {
    row.append_to(out);
    append_json_string(out, stored(kNote).text);
  }
  row.put(key[17]);
  if (related_type == ColumnType::Null) {
    row.put("null");
  } else {
    row.integer(stored(kRelatedId).integer);
  }
  row.put("}");
  row.append_to(out);
  return true;
}

// About what one row of the reply takes as text, to reserve the reply once.
constexpr std::size_t kReplyBytesPerRow = 400;
constexpr std::size_t kMaxReservedReply = std::size_t{64} << 20;

}  // namespace

Result<std::vector<Transaction>> list_transactions(const DbPool& pool,
                                                   const std::optional<TransactionQuery>& query) {
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<Transaction>> {
    std::vector<Transaction> out;
    RowDecoder decoder;
    auto listed = for_each_listed(conn, query, [&](const sqlite::Statement& stmt) -> Status {
      auto t = decoder.decode(stmt);
      if (!t) return fail(std::move(t.error()));
      out.push_back(std::move(*t));
      return {};
    });
    if (!listed) return fail(std::move(listed.error()));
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
    std::string out;
    out.reserve(std::min(kMaxReservedReply, 2 + rows * kReplyBytesPerRow));
    out += '[';
    RowDecoder decoder;
    auto listed = for_each_listed(conn, query, [&](const sqlite::Statement& stmt) -> Status {
      if (out.size() > 1) out += ',';
      if (append_stored_row(out, stmt)) return {};
      auto t = decoder.decode(stmt);
      if (!t) return fail(std::move(t.error()));
      out += to_json_text(*t);
      return {};
    });
    if (!listed) return fail(std::move(listed.error()));
    out += ']';
    return RawJson{std::move(out)};
  });
}

}  // namespace vorlane
