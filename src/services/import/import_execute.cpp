#include "services/import/import_execute.hpp"

#include <algorithm>
#include <expected>
#include <map>
#include <optional>

#include "core/enum_text.hpp"
#include "core/local_time.hpp"
#include "services/ledger/pair_ledger.hpp"

#include "services/import/row_checks.hpp"
#include "services/import/statement_text.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/security_sync/candidates.hpp"

namespace vorlane {

using ledger_sql::prepare_bound;
using ledger_sql::run_bound;

namespace {

std::optional<TransactionType> imported_type(std::string_view text) {
  const std::string t = import_text::to_upper(import_text::trim(text));
  if (t == "BUY") return TransactionType::Buy;
  if (t == "SELL") return TransactionType::Sell;
  if (t == "DIVIDEND") return TransactionType::Dividend;
  if (t == "DIVIDEND_STOCK") return TransactionType::DividendStock;
  return std::nullopt;
}

// Why a row was refused: recording's own message, or the error's text.
std::string refusal_text(const AppError& e) {
  return e.kind() == AppError::Kind::InvalidArgument ? e.detail() : e.text();
}

std::string missing_platform_text(const std::string& name) {
  return import_text::concat({"券商平台不存在: ", name, "（未开启自动新建券商平台）"});
}

// What stops a row before anything is looked up or created for it.
std::optional<std::string> precheck(const ImportParsedRow& row, const ListedSecurities& listed,
                                    std::string_view today) {
  if (!row.is_valid) return row.error_msg ? *row.error_msg : std::string("该行未通过校验");
  return execution_problem(row, listed, today);
}

// Whether the rows, as sent, list their days newest first: more steps from one day to
// an earlier one than to a later one.
bool runs_backwards(const std::vector<ImportParsedRow>& rows) {
  std::ptrdiff_t balance = 0;
  std::string_view previous;
  for (const auto& row : rows) {
    const std::string_view day = std::string_view(row.txn_date).substr(0, 10);
    if (day.empty()) continue;
    if (!previous.empty() && day != previous) balance += day < previous ? 1 : -1;
    previous = day;
  }
  return balance > 0;
}

// The positions of `rows` in recording order: by date-time text (the canonical forms,
// which a checked row has, sort as the times they name). Among equal texts the order
// sent, except for rows without a time of day in a statement listed newest first: a
// broker lists such a day's trades newest first too, so they go in from the last.
std::vector<std::size_t> recording_order(const std::vector<ImportParsedRow>& rows) {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const bool backwards = runs_backwards(rows);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const std::string& da = rows[a].txn_date;
    const std::string& db = rows[b].txn_date;
    if (da != db) return da < db;
    return backwards && da.size() == 10 && a > b;
  });
  return order;
}

// Counts the outcome of the row at `position`; refusals are listed in the order sent
// once every row is done (finish_failures).
void count_outcome(ImportResult& result, std::vector<std::pair<std::size_t, ImportFailedRow>>& failures,
                   std::size_t position, const ImportParsedRow& row, const std::optional<std::string>& refusal) {
  if (!refusal) {
    ++result.success_count;
    return;
  }
  ++result.failed_count;
  failures.emplace_back(position,
                        ImportFailedRow{row.row_index, row.txn_date, row.security_code, row.txn_type, *refusal});
}

void finish_failures(ImportResult& result, std::vector<std::pair<std::size_t, ImportFailedRow>>& failures) {
  std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  result.failed_rows.clear();
  for (auto& [position, failed] : failures) result.failed_rows.push_back(std::move(failed));
}

Result<std::optional<std::int64_t>> find_on(sqlite::Connection& conn, std::string_view sql, const std::string& key) {
  auto stmt = prepare_bound(conn, sql, key);
  if (!stmt) return fail(stmt.error());
  auto step = stmt->step();
  if (!step) return fail(step.error());
  if (*step == sqlite::Step::Done) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt->column_i64(0));
}

Result<std::optional<std::int64_t>> find_id(const DbPool& pool, std::string_view sql, const std::string& key) {
  return pool.with_connection([&](sqlite::Connection& conn) { return find_on(conn, sql, key); });
}

template <class... Args>
Result<std::int64_t> insert_row(const DbPool& pool, std::string_view sql, const Args&... args) {
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::int64_t> {
    if (auto done = run_bound(conn, sql, args...); !done) return fail(done.error());
    return conn.last_insert_rowid();
  });
}

// The platform's id, created when allowed; none when it is missing and may not be.
Result<std::optional<std::int64_t>> resolve_platform(const DbPool& pool, const std::string& name, bool create,
                                                     ImportResult& result) {
  auto found = find_id(pool, "SELECT id FROM platforms WHERE name = ?", name);
  if (!found || *found || !create) return found;
  auto id = insert_row(pool, "INSERT INTO platforms (name, updated_at) VALUES (?, datetime('now', '+8 hours'))", name);
  if (!id) return fail(id.error());
  auto& created = result.created_platforms;
  if (std::find(created.begin(), created.end(), name) == created.end()) created.push_back(name);
  return std::optional<std::int64_t>(*id);
}

// A security created for a new code: its name trimmed (the code when that leaves
// nothing), its market and type by the code's range.
Status insert_security(sqlite::Connection& conn, const ImportParsedRow& row) {
  const std::string_view trimmed = import_text::trim(row.security_name);
  const std::string name = trimmed.empty() ? row.security_code : std::string(trimmed);
  const CodeClass kind = classify_code_by_range(row.security_code);
  return run_bound(conn,
                   "INSERT INTO securities (code, name, market, sec_type, updated_at) VALUES (?, ?, ?, ?, "
                   "datetime('now', '+8 hours'))",
                   row.security_code, name, std::string(enum_db_text(kind.market)),
                   std::string(enum_db_text(kind.sec_type)));
}

Result<std::int64_t> resolve_security(const DbPool& pool, const ImportParsedRow& row) {
  auto found = find_id(pool, "SELECT id FROM securities WHERE code = ?", row.security_code);
  if (!found) return fail(found.error());
  if (*found) return **found;
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::int64_t> {
    if (auto done = insert_security(conn, row); !done) return fail(done.error());
    return conn.last_insert_rowid();
  });
}

// A figure at exactly `places` places, whatever the file wrote ("48", "25055.0", or a
// text file's floating point, 2.6300000000000000001 for 2.63).
Decimal at_places(const Decimal& value, unsigned places) {
  auto fixed = Decimal::parse(value.format_fixed(places));
  return fixed ? *fixed : value;
}

// The statement's fees, when it carries any above zero, to the fen, so one statement
// stores the same figures from every file kind. Its other fees are not a withholding
// tax: they go to fee_misc.
std::optional<GivenFees> statement_fees_of(const ImportParsedRow& row) {
  if (row.fee_commission.signum() > 0 || row.fee_tax.signum() > 0 || row.fee_transfer.signum() > 0 ||
      row.fee_other.signum() > 0) {
    return GivenFees{at_places(row.fee_commission, 2), at_places(row.fee_tax, 2), at_places(row.fee_transfer, 2),
                     at_places(row.fee_other, 2)};
  }
  return std::nullopt;
}

// A statement price as a typed trade stores it, to four places.
Decimal stored_price(const Decimal& price) { return at_places(price, 4); }

CreateTransactionInput trade_input(const ImportParsedRow& row, std::int64_t platform_id, std::int64_t security_id,
                                   TransactionType type) {
  CreateTransactionInput input;
  input.platform_id = platform_id;
  input.security_id = security_id;
  input.txn_date = row.txn_date;
  input.txn_type = type;
  input.quantity = row.quantity;
  input.price = stored_price(row.price);
  input.note = row.note;
  return input;
}

// The row's refusal, or none when it was recorded.
std::optional<std::string> record_row(const LedgerEnv& env, const ImportParsedRow& row, bool auto_create_platform,
                                      const ListedSecurities& listed, ImportResult& result, RecalcStarts& starts) {
  if (auto refused = precheck(row, listed, local_time_text(*env.clock, "%Y-%m-%d"))) return refused;
  const auto type = imported_type(row.txn_type);
  const DbPool pool = env.securities_pool();
  auto platform = resolve_platform(pool, row.platform_name, auto_create_platform, result);
  if (!platform) return refusal_text(platform.error());
  if (!*platform) return missing_platform_text(row.platform_name);
  auto security = resolve_security(pool, row);
  if (!security) return refusal_text(security.error());
  auto recorded =
      record_transaction(env, trade_input(row, **platform, *security, *type), statement_fees_of(row), &starts);
  if (!recorded) return refusal_text(recorded.error());
  keep_earliest_date(starts, recorded->platform_id, recorded->txn_date.day());
  return std::nullopt;
}

// A back-dated row of a pair is stored as record_transaction stores it, the pair replayed
// from its rows, so the pair's replay after its last back-dated row holds everything
// the earlier ones did. One statement therefore inserts the back-dated rows of a pair
// and replays the pair once, before the next row that lands after the pair's newest (the
// one-step path needs the replayed cycle) and at the end. The rows inserted meanwhile
// are checked against a walk of the pair held here, the one the replay would make, so
// each row is refused exactly when record_transaction would refuse it.
struct PairRow {
  std::string date;  // stored text, compared as the database compares it
  std::int64_t id = 0;
  TransactionType type = TransactionType::Buy;
  std::int64_t quantity = 0;
};

struct OwedPair {
  Decimal cash_before;        // the pair's cash effect before its first unreplayed row
  std::vector<PairRow> rows;  // every row of the pair in (txn_date, id) order
  PairWalk walk;              // the walk of `rows` to its end
};

// Walks the rows in order; the fault of the first one that cannot be replayed.
std::expected<PairWalk, PairWalk::Fault> walk_rows(const std::vector<PairRow>& rows) {
  PairWalk walk;
  for (const auto& r : rows) {
    if (auto stepped = walk.step(r.type, r.quantity); !stepped) return std::unexpected(stepped.error());
  }
  return walk;
}

// A walk's fault in recording's words.
std::string fault_text(PairWalk::Fault fault) {
  switch (fault) {
    case PairWalk::Fault::NoOpenCycle: return std::string(kNoOpenCycleMessage);
    case PairWalk::Fault::Oversell: return std::string(kOversellMessage);
    case PairWalk::Fault::OutOfRange: break;
  }
  return std::string(ledger_sql::kOutOfRangeMessage);
}

Result<OwedPair> load_owed_pair(sqlite::Connection& conn, const LedgerPair& pair, const Decimal& cash_before) {
  OwedPair owed{cash_before, {}, {}};
  auto stmt = prepare_bound(conn,
                            "SELECT id, txn_date, txn_type, quantity FROM transactions WHERE platform_id = ? AND "
                            "security_id = ? ORDER BY txn_date ASC, id ASC",
                            pair.first, pair.second);
  if (!stmt) return fail(stmt.error());
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (*step == sqlite::Step::Done) break;
    auto type = enum_from_db_text<TransactionType>(stmt->column_text(2));
    if (!type) return fail(AppError::db("transactions.txn_type does not decode"));
    owed.rows.push_back(PairRow{std::string(stmt->column_text(1)), stmt->column_i64(0), *type, stmt->column_i64(3)});
  }
  auto walk = walk_rows(owed.rows);
  if (!walk) return fail(AppError::db("a checked pair does not replay"));
  owed.walk = *walk;
  return owed;
}

// Why the one-transaction import gives up; the statement is then recorded row by row.
AppError give_up(std::string_view why) { return AppError::db(std::string(why)); }

class StatementRecorder {
 public:
  StatementRecorder(const LedgerEnv& env, sqlite::Connection& conn, bool auto_create_platform,
                    const ListedSecurities& listed)
      : env_(env), conn_(conn), auto_create_(auto_create_platform), listed_(listed),
        today_(local_time_text(*env.clock, "%Y-%m-%d")) {}

  Result<ImportResult> run(const std::vector<ImportParsedRow>& rows) {
    std::vector<std::pair<std::size_t, ImportFailedRow>> failures;
    for (const std::size_t position : recording_order(rows)) {
      auto refusal = record(rows[position]);
      if (!refusal) return fail(refusal.error());
      count_outcome(result_, failures, position, rows[position], *refusal);
    }
    finish_failures(result_, failures);
    for (const LedgerPair& pair : owed_order_) {
      if (owed_.contains(pair)) {
        if (auto replayed = replay(pair); !replayed) return fail(replayed.error());
      }
    }
    return result_;
  }

  const RecalcStarts& starts() const { return starts_; }

 private:
  // The row's refusal (none: recorded); an error: the whole statement goes row by row
  // instead.
  using Refusal = std::optional<std::string>;
  Result<Refusal> record(const ImportParsedRow& row) {
    if (auto refused = precheck(row, listed_, today_)) return refused;
    const auto type = imported_type(row.txn_type);
    // Each lookup and insert stays whatever the row's recording does.
    auto platform = find_or_create_platform(row.platform_name);
    if (!platform) return fail(platform.error());
    if (!*platform) return Refusal(missing_platform_text(row.platform_name));
    auto security = resolve_security_on(row);
    if (!security) return fail(security.error());

    const CreateTransactionInput input = trade_input(row, **platform, *security, *type);
    auto trade_date = parse_trade_date_time(input.txn_date);
    if (!trade_date) return Refusal(refusal_text(trade_date.error()));
    auto price = choose_trade_price(env_, input.txn_type, input.price, input.security_id);
    if (!price) return Refusal(refusal_text(price.error()));
    const auto fees = statement_fees_of(row);
    const LedgerPair pair{input.platform_id, input.security_id};

    const std::string date = trade_date->to_stored_text();
    if (auto it = owed_.find(pair); it != owed_.end() && !(it->second.rows.back().date > date)) {
      // Not before the pair's newest: recorded one step on from the replayed pair.
      if (auto replayed = replay(pair); !replayed) return fail(replayed.error());
    }
    if (auto run = conn_.exec("SAVEPOINT import_row"); !run) return fail(run.error());
    auto stored = store(pair, input, *price, *trade_date, date, fees);
    if (!stored) {
      (void)rollback_row();
      return fail(stored.error());
    }
    if (*stored) {
      if (auto undone = rollback_row(); !undone) return fail(undone.error());
      return stored;
    }
    if (auto kept = conn_.exec("RELEASE import_row"); !kept) return fail(kept.error());
    keep_earliest_date(starts_, input.platform_id, trade_date->day());
    return Refusal();
  }

  Status rollback_row() {
    if (auto undone = conn_.exec("ROLLBACK TO import_row"); !undone) return undone;
    return conn_.exec("RELEASE import_row");
  }

  // None: stored; a refusal: the caller rolls the row back.
  Result<Refusal> store(const LedgerPair& pair, const CreateTransactionInput& input, const Decimal& price,
                        const DateTime& trade_date, const std::string& date, const std::optional<GivenFees>& fees) {
    if (auto it = owed_.find(pair); it != owed_.end()) return insert_owed(it->second, input, price, date, fees);
    auto stored = store_trade_on(conn_, env_, input, price, trade_date, fees, true);
    if (!stored) return Refusal(refusal_text(stored.error()));
    if (stored->replay_owed) {
      auto owed = load_owed_pair(conn_, pair, stored->pair_cash_before);
      if (!owed) return fail(owed.error());
      owed_.emplace(pair, std::move(*owed));
      owed_order_.push_back(pair);
    }
    return Refusal();
  }

  // A back-dated row of a pair whose replay is owed: what record_transaction checks
  // against the replayed pair (an open cycle, the holding, the replay with the row in
  // place), then the row as the replay reads it.
  Result<Refusal> insert_owed(OwedPair& owed, const CreateTransactionInput& input, const Decimal& price,
                              const std::string& date, const std::optional<GivenFees>& fees) {
    if (input.txn_type != TransactionType::Buy && !owed.walk.cycle_open()) {
      return Refusal(std::string(kNoOpenCycleMessage));
    }
    if (input.txn_type == TransactionType::Sell && input.quantity > owed.walk.running_quantity()) {
      return Refusal(std::string(kOversellMessage));
    }
    TradeFees given;
    if (fees) {
      auto made = given_trade_fees(*fees);
      if (!made) return Refusal(refusal_text(made.error()));
      given = *made;
    }
    const auto at = std::upper_bound(owed.rows.begin(), owed.rows.end(), date,
                                     [](const std::string& d, const PairRow& r) { return d < r.date; });
    const auto index = static_cast<std::size_t>(at - owed.rows.begin());
    owed.rows.insert(at, PairRow{date, 0, input.txn_type, input.quantity});
    auto walk = walk_rows(owed.rows);
    if (!walk) {
      owed.rows.erase(owed.rows.begin() + static_cast<std::ptrdiff_t>(index));
      return Refusal(fault_text(walk.error()));
    }
    // Figures the replay computes are left at 0; a statement's fees are what it reads back.
    auto inserted = run_bound(conn_,
                              "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, "
                              "quantity, amount, fee_total, fee_commission, fee_tax, fee_transfer, fee_other, note, "
                              "cycle_id, fee_misc, fees_given) VALUES (?, ?, ?, ?, ?, ?, '0', ?, ?, ?, ?, ?, ?, NULL, "
                              "?, ?)",
                              input.platform_id, input.security_id, date, enum_db_text(input.txn_type), price,
                              input.quantity, given.fee_total, given.fee_commission, given.fee_tax, given.fee_transfer,
                              given.fee_other, input.note, given.fee_misc, std::int64_t{fees ? 1 : 0});
    if (!inserted) {
      owed.rows.erase(owed.rows.begin() + static_cast<std::ptrdiff_t>(index));
      return Refusal(refusal_text(inserted.error()));
    }
    owed.rows[index].id = conn_.last_insert_rowid();
    owed.walk = *walk;
    return Refusal();
  }

  // change_and_replay's work for a pair whose rows went in unreplayed.
  Status replay(const LedgerPair& pair) {
    const auto it = owed_.find(pair);
    if (!settings_) {
      auto read = env_.settings ? env_.settings() : Result<SystemSettings>(default_system_settings());
      if (!read) return fail(give_up("settings unreadable"));
      settings_ = std::move(*read);
    }
    const std::vector<LedgerPair> pairs{pair};
    auto balances = load_platform_map(conn_, pairs);
    if (!balances) return fail(balances.error());
    if (auto rebuilt = rebuild_pair_ledger(conn_, *env_.clock, pair.first, pair.second, *settings_, &starts_);
        !rebuilt) {
      return fail(give_up("an owed pair does not replay"));
    }
    auto after = pair_cash_effect(conn_, pairs);
    if (!after) return fail(after.error());
    const CashEffects before{{pair, it->second.cash_before}};
    if (auto moved = apply_cash_deltas(conn_, *env_.clock, *balances, pairs, before, *after); !moved) return moved;
    owed_.erase(it);
    return {};
  }

  Result<std::optional<std::int64_t>> find_or_create_platform(const std::string& name) {
    auto found = find_on(conn_, "SELECT id FROM platforms WHERE name = ?", name);
    if (!found || *found || !auto_create_) return found;
    if (auto done = run_bound(conn_, "INSERT INTO platforms (name, updated_at) VALUES (?, datetime('now', '+8 hours'))",
                              name);
        !done) {
      return fail(done.error());
    }
    auto& created = result_.created_platforms;
    if (std::find(created.begin(), created.end(), name) == created.end()) created.push_back(name);
    return std::optional<std::int64_t>(conn_.last_insert_rowid());
  }

  Result<std::int64_t> resolve_security_on(const ImportParsedRow& row) {
    auto found = find_on(conn_, "SELECT id FROM securities WHERE code = ?", row.security_code);
    if (!found) return fail(found.error());
    if (*found) return **found;
    if (auto done = insert_security(conn_, row); !done) return fail(done.error());
    return conn_.last_insert_rowid();
  }

  const LedgerEnv& env_;
  sqlite::Connection& conn_;
  bool auto_create_;
  const ListedSecurities& listed_;
  std::string today_;
  ImportResult result_;
  RecalcStarts starts_;
  std::map<LedgerPair, OwedPair> owed_;
  std::vector<LedgerPair> owed_order_;
  std::optional<SystemSettings> settings_;
};

}  // namespace

namespace {

ImportResult record_one_by_one(const LedgerEnv& env, const std::vector<ImportParsedRow>& rows,
                               bool auto_create_platform, const ListedSecurities& listed) {
  ImportResult result;
  std::vector<std::pair<std::size_t, ImportFailedRow>> failures;
  RecalcStarts starts;  // one recalculation per account after the last row, not one per row
  for (const std::size_t position : recording_order(rows)) {
    const auto refusal = record_row(env, rows[position], auto_create_platform, listed, result, starts);
    count_outcome(result, failures, position, rows[position], refusal);
  }
  finish_failures(result, failures);
  recalc_if_before_last_row(env.recalculate_pnl, env.securities_pool(), *env.clock, starts, env.log);
  return result;
}

// Every row refused with the same reason (the stored securities could not be read).
ImportResult refuse_all(const std::vector<ImportParsedRow>& rows, const std::string& reason) {
  ImportResult result;
  for (const auto& row : rows) {
    ++result.failed_count;
    result.failed_rows.push_back(ImportFailedRow{row.row_index, row.txn_date, row.security_code, row.txn_type, reason});
  }
  return result;
}

}  // namespace

ImportResult execute_import_rows_one_by_one(const LedgerEnv& env, const std::vector<ImportParsedRow>& rows,
                                            bool auto_create_platform) {
  if (rows.empty()) return {};
  auto listed = load_listed_securities(env.securities_pool());
  if (!listed) return refuse_all(rows, refusal_text(listed.error()));
  return record_one_by_one(env, rows, auto_create_platform, *listed);
}

ImportResult execute_import_transactions(const LedgerEnv& env, const std::vector<ImportParsedRow>& rows,
                                         bool auto_create_platform) {
  if (rows.empty()) return {};
  auto listed = load_listed_securities(env.securities_pool());
  if (!listed) return refuse_all(rows, refusal_text(listed.error()));
  RecalcStarts starts;
  auto recorded = env.securities_pool().transaction([&](sqlite::Connection& conn) -> Result<ImportResult> {
    StatementRecorder recorder(env, conn, auto_create_platform, *listed);
    auto result = recorder.run(rows);
    if (result) starts = recorder.starts();
    return result;
  });
  if (recorded) {
    recalc_if_before_last_row(env.recalculate_pnl, env.securities_pool(), *env.clock, starts, env.log);
    return std::move(*recorded);
  }
  return record_one_by_one(env, rows, auto_create_platform, *listed);
}

}  // namespace vorlane
