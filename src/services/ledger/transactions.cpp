#include "services/ledger/transactions.hpp"

#include <string>

#include "db/row.hpp"
#include "domain/models/ledger_rows.hpp"
#include "services/ledger/cycle_state.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/fees.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/ledger/pair_ledger.hpp"
#include "services/ledger/platforms.hpp"
#include "services/ledger/securities.hpp"
#include "services/value_checks.hpp"

namespace vorlane {

using ledger_sql::checked;
using ledger_sql::prepare_bound;
using ledger_sql::run_bound;

namespace {

// Reads the fields of "%Y-%m-%d" or "%Y-%m-%d %H:%M:%S" as strptime does: a four-digit
// year, one or two digits for every other field, the separators exactly as written,
// except that the time may follow a "T" too: that is the form the list replies carry,
// so a page may send back the date-time it was given.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text) {}

  std::optional<unsigned> number(std::size_t min_digits, std::size_t max_digits) {
    std::size_t n = 0;
    unsigned value = 0;
    while (n < max_digits && pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') {
      value = value * 10 + static_cast<unsigned>(text_[pos_ + n] - '0');
      ++n;
    }
    if (n < min_digits) return std::nullopt;
    pos_ += n;
    return value;
  }
  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<DateTime> parse_form(std::string_view text, bool with_time) {
  DateScanner s(text);
  const auto y = s.number(4, 4);
  if (!y || !s.literal('-')) return std::nullopt;
  const auto mo = s.number(1, 2);
  if (!mo || !s.literal('-')) return std::nullopt;
  const auto d = s.number(1, 2);
  if (!d) return std::nullopt;
  unsigned h = 0, mi = 0, sec = 0;
  if (with_time) {
    if (!s.literal(' ') && !s.literal('T')) return std::nullopt;
    const auto hh = s.number(1, 2);
    if (!hh || !s.literal(':')) return std::nullopt;
    const auto mm = s.number(1, 2);
    if (!mm || !s.literal(':')) return std::nullopt;
    const auto ss = s.number(1, 2);
    if (!ss) return std::nullopt;
    h = *hh;
    mi = *mm;
    sec = *ss;
  }
  if (!s.done()) return std::nullopt;
  return DateTime::from_fields(static_cast<int>(*y), *mo, *d, h, mi, sec);
}

Result<std::int64_t> held_quantity(sqlite::Connection& conn, std::int64_t platform_id, std::int64_t security_id) {
  auto stmt =
      prepare_bound(conn, "SELECT quantity FROM positions WHERE platform_id = ? AND security_id = ?", platform_id,
                    security_id);
  if (!stmt) return fail(stmt.error());
  auto step = stmt->step();
  if (!step) return fail(step.error());
  if (*step == sqlite::Step::Done) return std::int64_t{0};
  return stmt->column_i64(0);
}

Result<bool> newer_rows_exist(sqlite::Connection& conn, std::int64_t platform_id, std::int64_t security_id,
                              const DateTime& trade_date) {
  auto stmt = prepare_bound(conn,
                            "SELECT 1 FROM transactions WHERE platform_id = ? AND security_id = ? AND txn_date > ? "
                            "LIMIT 1",
                            platform_id, security_id, trade_date.to_stored_text());
  if (!stmt) return fail(stmt.error());
  auto step = stmt->step();
  if (!step) return fail(step.error());
  return *step == sqlite::Step::Row;
}

struct Charges {
  TradeFees fees;
  Decimal amount;       // the stored net cash effect
  Decimal cash_change;  // what the account's balance moves by
};

// `withholding_tax`: a sale's tax from its lots, 2 places (0 for anything else); it is
// added to the statement's fees too, when those replace the computed ones.
Result<Charges> charge(const CreateTransactionInput& input, const Platform& platform, const Security& security,
                       const Decimal& price, const Decimal& withholding_tax,
                       const std::optional<GivenFees>& statement_fees) {
  std::optional<Decimal> withheld;
  if (!withholding_tax.is_zero()) withheld = withholding_tax;
  auto charged = charge_trade(input.txn_type, price, input.quantity, platform, security.market, security.sec_type,
                              statement_fees, withheld);
  if (!charged) return fail(charged.error());
  Charges c{charged->fees, charged->amount, charged->amount};
  if (input.txn_type == TransactionType::Buy) c.cash_change = c.amount.neg();
  return c;
}

}  // namespace

Decimal given_trade_price(TransactionType type, const Decimal& given) {
  return type == TransactionType::DividendStock ? Decimal() : given;
}

Status check_trade_values(const Decimal& price, std::int64_t quantity, const DateTime& trade_date,
                          const std::optional<std::string>& note, const Clock& clock) {
  if (auto day = refuse_if(ledger_day_problem("成交日期", trade_date, clock)); !day) return day;
  if (auto size = refuse_if(trade_size_problem(price, quantity)); !size) return size;
  return refuse_if(text_length_problem("备注", note, kMaxShortTextChars));
}

Result<StoredTrade> store_trade_on(sqlite::Connection& conn, const LedgerEnv& env, const CreateTransactionInput& input,
                                   const Decimal& price, const DateTime& trade_date,
                                   const std::optional<GivenFees>& statement_fees, bool defer_replay) {
  const Clock& clock = *env.clock;
  // Every road that stores a trade comes through here: the statement import with the
  // price it read, a hand entry with the reference price it was given.
  if (auto checked_values = check_trade_values(price, input.quantity, trade_date, input.note, clock);
      !checked_values) {
    return fail(checked_values.error());
  }
  auto platform = load_platform_tx(conn, input.platform_id);
  if (!platform) return fail(platform.error());
  auto security = load_security_tx(conn, input.security_id);
  if (!security) return fail(security.error());

  // A row dated before another of its pair lands inside the pair's history, where the
  // stored holding says nothing about the holding at its date; it is checked against
  // the replay once it is in place.
  auto back_dated = newer_rows_exist(conn, input.platform_id, input.security_id, trade_date);
  if (!back_dated) return fail(back_dated.error());

  // A dividend dated inside a cycle that has closed since belongs to that cycle: the
  // pair's replay below puts it there (or refuses it, as it would refuse it in an edit),
  // so it needs no open cycle now.
  const bool dividend = input.txn_type == TransactionType::Dividend || input.txn_type == TransactionType::DividendStock;
  std::optional<std::int64_t> cycle_id;
  if (auto open = get_or_create_open_cycle(conn, clock, input.platform_id, input.security_id, trade_date,
                                           input.txn_type)) {
    cycle_id = *open;
  } else if (!(*back_dated && dividend && open.error() == AppError::invalid_argument(std::string(kNoOpenCycleMessage)))) {
    return fail(open.error());
  }

  if (input.txn_type == TransactionType::Sell) {
    auto held = held_quantity(conn, input.platform_id, input.security_id);
    if (!held) return fail(held.error());
    if (input.quantity > *held) return fail(AppError::invalid_argument(std::string(kOversellMessage)));
  }

  // The cycle as of its newest row: brought forward from its stored state when this row
  // comes after every other row of the pair, replayed from its rows otherwise (when the
  // stored state says nothing about the holding at this row's date).
  // Only a sale needs the lots of a back-dated row.
  const bool sale = input.txn_type == TransactionType::Sell;
  auto before = !*back_dated ? load_cycle_state(conn, input.platform_id, input.security_id, cycle_id.value_or(0),
                                                input.txn_type, input.quantity)
                : sale       ? replay_cycle_state(conn, input.platform_id, input.security_id, cycle_id.value_or(0))
                             : Result<CycleState>(CycleState{});
  if (!before) return fail(before.error());
  CycleState after = *before;
  const auto day = trade_date.day();

  // A sale's lots are taken before its fees are known: its withholding tax is one of them.
  Decimal withholding_tax;
  if (input.txn_type == TransactionType::Sell) {
    const bool taxed = security->market == Market::SH || security->market == Market::SZ;
    std::optional<SystemSettings> settings;
    if (taxed) {
      auto read = env.settings();
      if (!read) return fail(read.error());
      settings = std::move(*read);
    }
    auto tax = advance_lots(after, TransactionType::Sell, day, input.quantity, Decimal(),
                            settings ? &*settings : nullptr);
    if (!tax) return fail(tax.error());
    withholding_tax = tax->round_dp(2);
  }

  auto charges = charge(input, *platform, *security, price, withholding_tax, statement_fees);
  if (!charges) return fail(charges.error());
  const TradeFees& f = charges->fees;
  if (input.txn_type != TransactionType::Sell) {
    auto lots = advance_lots(after, input.txn_type, day, input.quantity, charges->amount, nullptr);
    if (!lots) return fail(lots.error());
  }

  std::int64_t id = 0;
  auto insert = [&]() -> Status {
    auto inserted = run_bound(conn,
                              "INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, "
                              "amount, fee_total, fee_commission, fee_tax, fee_transfer, fee_other, note, cycle_id, "
                              "fee_misc, fees_given) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                              input.platform_id, input.security_id, trade_date.to_stored_text(),
                              enum_db_text(input.txn_type), price, input.quantity, charges->amount, f.fee_total,
                              f.fee_commission, f.fee_tax, f.fee_transfer, f.fee_other, input.note, cycle_id,
                              f.fee_misc, std::int64_t{statement_fees ? 1 : 0});
    if (!inserted) return inserted;
    id = conn.last_insert_rowid();
    return {};
  };

  // A row dated before another of its pair may cross a cycle boundary (a sale that
  // empties the holding at its date, a buy after such a sale) and changes the lots of
  // every later sale: the pair is replayed as an edit replays it, in this transaction,
  // so the stored cycles, fees and cash are those any later replay of the pair gives.
  if (*back_dated && defer_replay) {
    auto before = pair_cash_effect(conn, {{input.platform_id, input.security_id}});
    if (!before) return fail(before.error());
    if (auto inserted = insert(); !inserted) return fail(inserted.error());
    if (auto checked_pair = check_pair_replayable(conn, input.platform_id, input.security_id); !checked_pair) {
      return fail(checked_pair.error());
    }
    return StoredTrade{id, true, before->begin()->second, {}};
  }
  if (*back_dated) {
    auto settings = env.settings ? env.settings() : Result<SystemSettings>(default_system_settings());
    if (!settings) return fail(settings.error());
    RecalcStarts repriced;
    auto replayed = change_and_replay(
        conn, clock, {{input.platform_id, input.security_id}}, *settings,
        [&]() -> Status {
          if (auto inserted = insert(); !inserted) return inserted;
          return check_pair_replayable(conn, input.platform_id, input.security_id);
        },
        &repriced);
    if (!replayed) return fail(replayed.error());
    return StoredTrade{id, false, Decimal(), std::move(repriced)};
  }
  if (auto inserted = insert(); !inserted) return fail(inserted.error());

  // No floor: a purchase beyond the cash leaves a negative balance, as the account's
  // statement would show it.
  auto balance = checked(platform->balance + charges->cash_change);
  if (!balance) return fail(balance.error());
  if (auto moved = run_bound(conn, "UPDATE platforms SET balance = ?, updated_at = ? WHERE id = ?",
                             balance->round_dp(2), now_cst_text(clock), input.platform_id);
      !moved) {
    return fail(moved.error());
  }

  if (auto moved = advance_position(after, input.txn_type, price, input.quantity, f.fee_total); !moved) {
    return fail(moved.error());
  }
  if (auto written = write_position(conn, clock, input.platform_id, input.security_id, after); !written) {
    return fail(written.error());
  }
  if (auto saved = save_cycle_state(conn, *before, after, input.txn_type, id); !saved) return fail(saved.error());

  if (input.txn_type == TransactionType::Sell) {
    auto pair = prepare_bound(conn, "SELECT platform_id, security_id FROM trade_cycles WHERE id = ?", cycle_id.value_or(0));
    if (!pair) return fail(pair.error());
    auto step = pair->step();
    if (!step) return fail(step.error());
    if (*step == sqlite::Step::Done) return fail(AppError::not_found("交易周期 " + std::to_string(cycle_id.value_or(0))));
    auto left = held_quantity(conn, pair->column_i64(0), pair->column_i64(1));
    if (!left) return fail(left.error());
    if (*left < 1) {
      if (auto closed = close_trade_cycle(conn, clock, cycle_id.value_or(0), trade_date.day()); !closed) {
        return fail(closed.error());
      }
    }
  }
  return StoredTrade{id, false, Decimal(), {}};
}

Result<DateTime> parse_trade_date_time(std::string_view text) {
  if (auto t = parse_form(text, true)) return *t;
  if (auto t = parse_form(text, false)) return *t;
  return fail(AppError::date_parse(std::string(text)));
}

Result<Transaction> load_transaction_on(sqlite::Connection& conn, std::int64_t id) {
  auto stmt = prepare_bound(conn,
                            "SELECT id, platform_id, security_id, txn_date, txn_type, price, quantity, amount, "
                            "fee_total, fee_commission, fee_tax, fee_transfer, fee_other, note, related_id, fee_misc "
                            "FROM transactions WHERE id = ?",
                            id);
  if (!stmt) return fail(stmt.error());
  auto row = read_first_row<TransactionRow>(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return fail(AppError::not_found("交易 " + std::to_string(id)));
  return transaction_from_row(**row);
}

Result<Transaction> load_transaction_tx(const DbPool& pool, std::int64_t id) {
  return pool.with_connection([id](sqlite::Connection& conn) { return load_transaction_on(conn, id); });
}

Result<Decimal> choose_trade_price(const LedgerEnv& env, TransactionType type, const Decimal& given,
                                   std::int64_t security_id) {
  if (type == TransactionType::DividendStock) return Decimal();
  if (type == TransactionType::Dividend && given.signum() <= 0) {
    return fail(AppError::invalid_argument(std::string(kDividendNotPositiveMessage)));
  }
  if (given.signum() > 0) return given;
  auto reference = env.reference_price(security_id);
  if (!reference) return fail(reference.error());
  if (reference->signum() <= 0) return fail(AppError::invalid_argument(std::string(kPriceNotPositiveMessage)));
  return *reference;
}

Result<Transaction> record_transaction(const LedgerEnv& env, const CreateTransactionInput& input,
                                       const std::optional<GivenFees>& statement_fees, RecalcStarts* repriced) {
  if (input.quantity <= 0) return fail(AppError::invalid_argument(std::string(kQuantityNotPositiveMessage)));
  auto trade_date = parse_trade_date_time(input.txn_date);
  if (!trade_date) return fail(trade_date.error());
  // Before any reference price is asked for: a trade that cannot be stored needs none.
  if (auto checked_values = check_trade_values(given_trade_price(input.txn_type, input.price), input.quantity,
                                               *trade_date, input.note, *env.clock);
      !checked_values) {
    return fail(checked_values.error());
  }

  // Priced before the database is touched: the reference price may ask the quote
  // service, and no transaction is held open across a network request.
  auto price = choose_trade_price(env, input.txn_type, input.price, input.security_id);
  if (!price) return fail(price.error());

  // Read back inside the writing transaction: the reply is exactly what was committed.
  return env.securities_pool().transaction([&](sqlite::Connection& conn) -> Result<Transaction> {
    auto stored = store_trade_on(conn, env, input, *price, *trade_date, statement_fees, false);
    if (!stored) return fail(stored.error());
    if (repriced != nullptr) {
      for (const auto& [platform_id, day] : stored->repriced) keep_earliest_date(*repriced, platform_id, day);
    }
    return load_transaction_on(conn, stored->id);
  });
}

}  // namespace vorlane
