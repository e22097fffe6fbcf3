/*
 * Reads, creates and edits platform rows and moves the default flag between them. Creates and
 * edits first pass check_platform_input, then write through one shared binder whose value order
 * has to match both SQL statements. Single-row reads go through load_on, which takes a connection,
 * so it serves a plain lookup as well as a read in the middle of a transaction. Besides the row
 * itself, a non-zero opening balance or a changed balance adds a row to platform_balance_edits in
 * the same transaction, so the two are stored together or not at all.
 */
#include "services/ledger/platforms.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/row.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/value_checks.hpp"

namespace vorlane {

using ledger_sql::prepare_bound;
using ledger_sql::checked;
using ledger_sql::run_bound;

namespace {

constexpr std::string_view kSelectPlatforms =
    "SELECT id, name, commission_rate_stock, commission_rate_fund, tax_rate, transfer_fee_rate_sh, "
    "transfer_fee_rate_sz, min_fee, balance, enable_margin, margin_rate, margin_ratio, margin_limit, "
    "used_margin_limit, single_stock_limit, force_liquidation_line, warning_line, is_default, updated_at, note "
    "FROM platforms";

// Both strings are built at program start from kSelectPlatforms, which is constexpr and therefore
// ready before them. The leading spaces keep the appended clause apart from the table name.
const std::string kListSql = std::string(kSelectPlatforms) + " ORDER BY id";
const std::string kLoadSql = std::string(kSelectPlatforms) + " WHERE id = ?";

// The placeholders are filled by position from bind_platform_values, so a column added or moved
// here has to change there and in kUpdateSql as well.
constexpr std::string_view kInsertSql =
    "INSERT INTO platforms (name, commission_rate_stock, commission_rate_fund, tax_rate, transfer_fee_rate_sh, "
    "transfer_fee_rate_sz, min_fee, balance, enable_margin, margin_rate, margin_ratio, margin_limit, "
    "used_margin_limit, single_stock_limit, force_liquidation_line, warning_line, is_default, updated_at, note) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Placeholders 1 to 19 follow the insert's column order; the id in the WHERE clause is the 20th
// and is bound separately.
constexpr std::string_view kUpdateSql =
    "UPDATE platforms SET name = ?, commission_rate_stock = ?, commission_rate_fund = ?, tax_rate = ?, "
    "transfer_fee_rate_sh = ?, transfer_fee_rate_sz = ?, min_fee = ?, balance = ?, enable_margin = ?, "
    "margin_rate = ?, margin_ratio = ?, margin_limit = ?, used_margin_limit = ?, single_stock_limit = ?, "
    "force_liquidation_line = ?, warning_line = ?, is_default = ?, updated_at = ?, note = ? WHERE id = ?";

// A create default: a decimal with its own scale, stored as exactly this text.
Decimal default_of(std::string_view text) { return *Decimal::parse(text); }

AppError platform_not_found(std::int64_t id) { return AppError::not_found("平台 " + std::to_string(id)); }

// Opens no transaction of its own, so on a writer's connection it also sees that transaction's
// uncommitted rows. The outer Result carries database errors, while an empty inner optional means
// no row matched and becomes NotFound.
Result<Platform> load_on(sqlite::Connection& conn, std::int64_t id) {
  auto stmt = prepare_bound(conn, kLoadSql, id);
  if (!stmt) return fail(stmt.error());
  auto row = read_first_row<Platform>(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return fail(platform_not_found(id));
  return std::move(**row);
}

// The 19 values of the insert and the edit, in their shared column order.
Status bind_platform_values(sqlite::Statement& stmt, const Platform& p) {
  return ledger_sql::bind_all(stmt, p.name, p.commission_rate_stock, p.commission_rate_fund, p.tax_rate,
                              p.transfer_fee_rate_sh, p.transfer_fee_rate_sz, p.min_fee, p.balance,
                              p.enable_margin, p.margin_rate, p.margin_ratio, p.margin_limit, p.used_margin_limit,
                              p.single_stock_limit, p.force_liquidation_line, p.warning_line, p.is_default,
                              p.updated_at, p.note);
}

// Presence decides, not the value: a given 0 or false overwrites what is stored, and only an
// absent value keeps it.
template <class T>
void merge(T& stored, const std::optional<T>& given) {
  if (given) stored = *given;
}

// The given values of a create or an edit, held to the bounds of every write; what is
// stored already and not given again is left as it is.
template <class Input>
Status check_platform_input(const Input& input) {
  // Holds the first problem found; each later check is skipped once it is set, so the reply names
  // one field even when several are wrong.
  std::optional<std::string> problem;
  // A create carries the name as a plain string, while an edit carries an optional one that is
  // passed on as it is. The branch is chosen at compile time, so one template serves both input
  // types.
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(input.name)>, std::string>) {
    problem = text_length_problem("平台名称", std::string_view(input.name), kMaxNameChars);
  } else {
    problem = text_length_problem("平台名称", input.name, kMaxNameChars);
  }
  if (!problem) problem = text_length_problem("备注", input.note, kMaxShortTextChars);
  // Pointers into the input avoid copying the optionals and stay valid because the input outlives
  // this function. Only these four amounts are tested; the rates and ratios are not.
  const std::pair<std::string_view, const std::optional<Decimal>*> money[] = {
      {"账户余额", &input.balance},
      {"最低佣金", &input.min_fee},
      {"融资额度", &input.margin_limit},
      {"已用融资额度", &input.used_margin_limit},
  };
  for (const auto& [field, value] : money) {
    // An absent amount is skipped, which lets an edit leave out a field without having its stored
    // value tested.
    if (!problem && *value) problem = money_problem(field, **value);
  }
  return refuse_if(std::move(problem));
}

}  // namespace

// Rows are decoded while the connection is still held, since the statement belongs to it.
Result<std::vector<Platform>> list_platforms(const DbPool& pool) {
  return pool.with_connection([](sqlite::Connection& conn) -> Result<std::vector<Platform>> {
    auto stmt = conn.prepare(kListSql);
    if (!stmt) return fail(stmt.error());
    return read_rows<Platform>(*stmt);
  });
}

Result<Platform> load_platform(const DbPool& pool, std::int64_t id) {
  return pool.with_connection([id](sqlite::Connection& conn) { return load_on(conn, id); });
}

// For callers already inside a transaction: the read happens on their connection and so reflects
// their own writes.
Result<Platform> load_platform_tx(sqlite::Connection& conn, std::int64_t id) { return load_on(conn, id); }

Result<Platform> create_platform(const DbPool& pool, const Clock& clock, const CreatePlatformInput& input) {
  // Runs before the transaction is opened, so refused input never reaches the database.
  if (auto checked = check_platform_input(input); !checked) return fail(checked.error());
  Platform p;
  p.name = input.name;
  // Here and below, value_or fills in only what is absent. A commission rate given as 0 stays 0
  // and does not turn into 0.0003.
  p.commission_rate_stock = input.commission_rate_stock.value_or(default_of("0.0003"));
  p.commission_rate_fund = input.commission_rate_fund.value_or(default_of("0.0003"));
  p.tax_rate = input.tax_rate.value_or(default_of("0.001"));
  p.transfer_fee_rate_sh = input.transfer_fee_rate_sh.value_or(default_of("0.00002"));
  p.transfer_fee_rate_sz = input.transfer_fee_rate_sz.value_or(default_of("0"));
  p.min_fee = input.min_fee.value_or(default_of("5"));
  p.balance = input.balance.value_or(default_of("0"));
  p.enable_margin = input.enable_margin.value_or(false);
  p.margin_rate = input.margin_rate.value_or(default_of("0.0001"));
  p.margin_ratio = input.margin_ratio.value_or(default_of("0.5"));
  p.margin_limit = input.margin_limit.value_or(default_of("0"));
  p.used_margin_limit = input.used_margin_limit.value_or(default_of("0"));
  p.single_stock_limit = input.single_stock_limit.value_or(default_of("0.25"));
  p.force_liquidation_line = input.force_liquidation_line.value_or(default_of("1.3"));
  p.warning_line = input.warning_line.value_or(default_of("1.5"));
  p.is_default = input.is_default.value_or(false);
  p.updated_at = now_cst_text(clock);
  // Stays optional: an absent note is passed on as absent, with no default text.
  p.note = input.note;

  // Read back inside the writing transaction: the reply is what was committed, and an
  // error reply means nothing was.
  return pool.transaction([&](sqlite::Connection& conn) -> Result<Platform> {
    auto stmt = conn.prepare(kInsertSql);
    if (!stmt) return fail(stmt.error());
    if (auto bound = bind_platform_values(*stmt, p); !bound) return fail(bound.error());
    if (auto done = stmt->run(); !done) return fail(done.error());
    // Has to be read straight after the platform insert, because the insert into
    // platform_balance_edits below can replace it with the id of its own row.
    const std::int64_t id = conn.last_insert_rowid();
    // The day an account opened with money was opened: its daily series starts there
    // even before its first trade or flow. It is noted as a balance set that day by no
    // change, so the balance stays the cash the account holds from its first entry on.
    if (!p.balance.is_zero()) {
      if (auto noted = run_bound(conn, "INSERT INTO platform_balance_edits (platform_id, edited_on, change) VALUES (?, ?, '0')",
                                 id, format_date(today_cst(clock)));
          !noted) {
        return fail(noted.error());
      }
    }
    // Finds the new row although it is not committed yet, since it reads on the same connection.
    return load_on(conn, id);
  });
}

Result<Platform> update_platform(const DbPool& pool, const Clock& clock, const UpdatePlatformInput& input) {
  if (auto checked = check_platform_input(input); !checked) return fail(checked.error());
  return pool.transaction([&](sqlite::Connection& conn) -> Result<Platform> {
    // The row is read inside the writing transaction, so the merge starts from values that no
    // other writer can change before the update below.
    auto stored = load_on(conn, input.id);
    if (!stored) return stored;
    Platform p = std::move(*stored);
    // Copied before the merge; taken afterwards it would equal the new balance and no change would
    // ever be noted.
    const Decimal balance_before = p.balance;
    merge(p.name, input.name);
    merge(p.commission_rate_stock, input.commission_rate_stock);
    merge(p.commission_rate_fund, input.commission_rate_fund);
    merge(p.tax_rate, input.tax_rate);
    merge(p.transfer_fee_rate_sh, input.transfer_fee_rate_sh);
    merge(p.transfer_fee_rate_sz, input.transfer_fee_rate_sz);
    merge(p.min_fee, input.min_fee);
    merge(p.balance, input.balance);
    merge(p.enable_margin, input.enable_margin);
    merge(p.margin_rate, input.margin_rate);
    merge(p.margin_ratio, input.margin_ratio);
    merge(p.margin_limit, input.margin_limit);
    merge(p.used_margin_limit, input.used_margin_limit);
    merge(p.single_stock_limit, input.single_stock_limit);
    merge(p.force_liquidation_line, input.force_liquidation_line);
    merge(p.warning_line, input.warning_line);
    merge(p.is_default, input.is_default);
    // The stored note is itself optional, so merge does not fit its type. An absent note keeps the
    // old one, which means an edit can replace a note but cannot set it back to none.
    if (input.note) p.note = input.note;
    p.updated_at = now_cst_text(clock);

    // Every column is written, including the ones not given, which carry the values just read.
    auto stmt = conn.prepare(kUpdateSql);
    if (!stmt) return fail(stmt.error());
    if (auto bound = bind_platform_values(*stmt, p); !bound) return fail(bound.error());
    // Follows the 19 shared values; the number must grow with them if a column is added.
    if (auto bound = stmt->bind_i64(20, p.id); !bound) return fail(bound.error());
    if (auto done = stmt->run(); !done) return fail(done.error());
    // A balance set here is the cash from today on: the daily rows book the change on
    // this day and keep the days before as they were.
    if (p.balance != balance_before) {
      // The signed difference is stored: going from 1000 to 800 notes -200. If the result does not
      // pass checked, the error also undoes the update above. Giving the balance already stored
      // adds no row.
      auto change = checked(p.balance - balance_before);
      if (!change) return fail(change.error());
      if (auto noted = run_bound(conn,
                                 "INSERT INTO platform_balance_edits (platform_id, edited_on, change) VALUES (?, ?, ?)",
                                 p.id, format_date(today_cst(clock)), *change);
          !noted) {
        return fail(noted.error());
      }
    }
    // Returns the merged values without a second read, unlike create_platform.
    return p;
  });
}

Status set_default_platform(const DbPool& pool, std::int64_t id) {
  return pool.transaction([id](sqlite::Connection& conn) -> Status {
    // Tested first because an UPDATE that matches no row still succeeds in SQLite, so an unknown
    // id would go unnoticed after the flags were cleared.
    auto exists = prepare_bound(conn, "SELECT 1 FROM platforms WHERE id = ?", id);
    if (!exists) return fail(exists.error());
    auto step = exists->step();
    if (!step) return fail(step.error());
    if (*step != sqlite::Step::Row) return fail(platform_not_found(id));
    // Clears every row, including the target, so the next statement leaves a single flag whatever
    // was set before. The transaction keeps the moment without a default from being committed.
    if (auto cleared = conn.exec("UPDATE platforms SET is_default = 0"); !cleared) return cleared;
    return run_bound(conn, "UPDATE platforms SET is_default = 1 WHERE id = ?", id);
  });
}

}  // namespace vorlane
