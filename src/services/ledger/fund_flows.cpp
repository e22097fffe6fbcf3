/*
 * Records, changes, deletes and lists the cash flows of a platform, keeping its balance in step
 * with them. Amounts are positive and the flow type gives the sign, so a write comes down to a
 * signed change of the balance. Each write runs in one transaction: it reads the balance, works
 * out the next one, changes the flow row and then stores the balance. Create and update finish by
 * reading the row back for the reply. Listing builds one SELECT from whichever filters are given.
 */
#include "services/ledger/fund_flows.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "db/row.hpp"
#include "services/ledger/balance_snapshots.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/ledger/transaction_query.hpp"
#include "services/value_checks.hpp"

namespace vorlane {

namespace {

// Shared by the single load and the list, which append their own clauses, so both read the same
// columns into PlatformFundFlow.
constexpr std::string_view kSelectFlow =
    "SELECT id, platform_id, flow_type, amount, occurred_at, created_at, note FROM platform_fund_flows";

Status require_positive_amount(const Decimal& amount) {
  // Zero and negative amounts are refused because direction belongs to the flow type; a negative
  // deposit would act as a withdrawal.
  if (amount.signum() <= 0) return fail(AppError::invalid_argument("金额必须大于 0"));
  return refuse_if(money_problem("金额", amount));
}

Result<PlatformFundFlow> load_flow_on(sqlite::Connection& conn, std::int64_t id) {
  auto stmt = ledger_sql::prepare_bound(conn, std::string(kSelectFlow) + " WHERE id = ?", id);
  if (!stmt) return fail(std::move(stmt.error()));
  auto row = read_first_row<PlatformFundFlow>(*stmt);
  if (!row) return fail(std::move(row.error()));
  // The query can succeed and still find no row; only that case becomes not-found, while a
  // database error was returned above.
  if (!*row) return fail(AppError::not_found(fmt::format("资金流水 {}", id)));
  return std::move(**row);
}

// The text an end bound is compared with: the last instant of its second. Stored times
// carry up to 9 fraction digits, so "... 23:59:59.5" still lies inside an end date of
// that day, where a bound of "... 23:59:59" would drop it.
std::string end_of_second_text(const DateTime& t) {
  return t.to_stored_text() + ".999999999";
}

}  // namespace

Result<DateTime> fund_flow_time(const std::optional<std::string>& given, const Clock& clock,
                                std::string_view field) {
  // The current time stands in when none is given, and goes through the same day check as a given
  // one.
  DateTime occurred_at = now_cst_date_time(clock);
  if (given) {
    auto parsed = parse_user_date_time(*given);
    if (!parsed) return fail(std::move(parsed.error()));
    occurred_at = *parsed;
  }
  if (auto day = refuse_if(ledger_day_problem(field, occurred_at, clock)); !day) {
    return fail(std::move(day.error()));
  }
  return occurred_at;
}

int fund_flow_direction(FundFlowType type) {
  // Every type is listed and there is no default, so compilers that check switches over enums can
  // point out a new type. Until it is listed it would count as income.
  switch (type) {
    case FundFlowType::Withdraw:
    case FundFlowType::Tax:
    case FundFlowType::OtherExpense:
      return -1;
    case FundFlowType::Deposit:
    case FundFlowType::Interest:
    case FundFlowType::Dividend:
    case FundFlowType::OtherIncome:
      break;
  }
  return 1;
}

Decimal fund_flow_cash_effect(FundFlowType type, const Decimal& amount) {
  // A withdrawal of 100 has an effect of -100 and a deposit of 100 an effect of 100.
  return fund_flow_direction(type) < 0 ? amount.neg() : amount;
}

Result<PlatformFundFlow> load_fund_flow(const DbPool& pool, std::int64_t id) {
  return pool.with_connection([&](sqlite::Connection& conn) { return load_flow_on(conn, id); });
}

Result<PlatformFundFlow> load_fund_flow_tx(sqlite::Connection& conn, std::int64_t id) {
  // Runs on the caller's connection, so inside a transaction it also sees that transaction's own
  // uncommitted changes.
  return load_flow_on(conn, id);
}

Result<PlatformFundFlow> create_platform_fund_flow(const DbPool& pool, const Clock& clock,
                                                   const CreatePlatformFundFlowInput& input) {
  // Amount, time and note are checked before the transaction begins, so refused input never starts
  // one.
  if (auto ok = require_positive_amount(input.amount); !ok) return fail(std::move(ok.error()));
  auto occurred_at = fund_flow_time(input.occurred_at, clock, "发生日期");
  if (!occurred_at) return fail(std::move(occurred_at.error()));
  if (auto ok = refuse_if(text_length_problem("备注", input.note, kMaxShortTextChars)); !ok) {
    return fail(std::move(ok.error()));
  }

  // The reply is read back inside the writing transaction, so it is what was committed.
  return pool.transaction([&](sqlite::Connection& conn) -> Result<PlatformFundFlow> {
    auto balance = read_platform_balance(conn, input.platform_id);
    if (!balance) return fail(std::move(balance.error()));
    // Worked out before the insert, so a change that is refused here ends the call with nothing
    // written.
    auto next = balance_after_change(*balance, fund_flow_cash_effect(input.flow_type, input.amount));
    if (!next) return fail(std::move(next.error()));
    if (auto inserted = ledger_sql::run_bound(
            conn,
            "INSERT INTO platform_fund_flows (platform_id, flow_type, amount, "
            "occurred_at, created_at, note) VALUES (?, ?, ?, ?, ?, ?)",
            input.platform_id, enum_db_text(input.flow_type), input.amount, fund_time_text(*occurred_at),
            fund_time_text(now_cst_date_time(clock)), input.note);
        !inserted) {
      return fail(std::move(inserted.error()));
    }
    // Taken before the balance is stored, because an insert made on this connection in that call
    // would replace the rowid.
    const std::int64_t new_id = conn.last_insert_rowid();
    if (auto set = set_platform_balance(conn, clock, input.platform_id, *next, *occurred_at, input.note);
        !set) {
      return fail(std::move(set.error()));
    }
    return load_flow_on(conn, new_id);
  });
}

Result<PlatformFundFlow> update_platform_fund_flow(const DbPool& pool, const Clock& clock,
                                                   const UpdatePlatformFundFlowInput& input) {
  // Fields left out of the input keep their stored values, so only those given are checked.
  if (input.amount) {
    if (auto ok = require_positive_amount(*input.amount); !ok) return fail(std::move(ok.error()));
  }
  if (auto ok = refuse_if(text_length_problem("备注", input.note, kMaxShortTextChars)); !ok) {
    return fail(std::move(ok.error()));
  }
  return pool.transaction([&](sqlite::Connection& conn) -> Result<PlatformFundFlow> {
    auto old = load_fund_flow_tx(conn, input.id);
    if (!old) return fail(std::move(old.error()));
    const FundFlowType type = input.flow_type.value_or(old->flow_type);
    const Decimal amount = input.amount.value_or(old->amount);
    DateTime occurred_at = old->occurred_at;
    // The test is needed because fund_flow_time answers a missing time with the current one, which
    // would move the flow to now. A stored time that is kept is not checked again.
    if (input.occurred_at) {
      auto given = fund_flow_time(input.occurred_at, clock, "发生日期");
      if (!given) return fail(std::move(given.error()));
      occurred_at = *given;
    }
    // A missing note means no change, so the stored one is kept.
    const std::optional<std::string> note = input.note ? input.note : old->note;

    // The platform comes from the stored row, as an update does not move a flow to another
    // platform.
    auto balance = read_platform_balance(conn, old->platform_id);
    if (!balance) return fail(std::move(balance.error()));
    // The balance already holds the old effect, so only the difference is applied. Changing a
    // deposit of 100 into a withdrawal of 40 gives -40 - 100 = -140.
    auto change = ledger_sql::checked(fund_flow_cash_effect(type, amount) -
                                      fund_flow_cash_effect(old->flow_type, old->amount));
    if (!change) return fail(std::move(change.error()));
    auto next = balance_after_change(*balance, *change);
    if (!next) return fail(std::move(next.error()));

    if (auto updated =
            ledger_sql::run_bound(conn,
                                  "UPDATE platform_fund_flows SET flow_type = ?, amount = ?, occurred_at = "
                                  "?, note = ? WHERE id = ?",
                                  enum_db_text(type), amount, fund_time_text(occurred_at), note, input.id);
        !updated) {
      return fail(std::move(updated.error()));
    }
    // The balance is stored with the flow's time and note as they are after the edit, not with the
    // old ones.
    if (auto set = set_platform_balance(conn, clock, old->platform_id, *next, occurred_at, note); !set) {
      return fail(std::move(set.error()));
    }
    return load_flow_on(conn, input.id);
  });
}

Status delete_platform_fund_flow(const DbPool& pool, const Clock& clock, std::int64_t id) {
  return pool.transaction([&](sqlite::Connection& conn) -> Status {
    // Loaded before the delete, since its platform, type, amount, time and note are all needed to
    // put the balance right.
    auto flow = load_fund_flow_tx(conn, id);
    if (!flow) return fail(std::move(flow.error()));
    auto balance = read_platform_balance(conn, flow->platform_id);
    if (!balance) return fail(std::move(balance.error()));
    // Applies the opposite of the flow's effect: removing a withdrawal of 40 adds 40 back.
    auto next = balance_after_change(*balance, fund_flow_cash_effect(flow->flow_type, flow->amount).neg());
    if (!next) return fail(std::move(next.error()));
    if (auto deleted = ledger_sql::run_bound(conn, "DELETE FROM platform_fund_flows WHERE id = ?", id);
        !deleted) {
      return deleted;
    }
    // Dated with the flow's own time and not with the moment of deletion.
    return set_platform_balance(conn, clock, flow->platform_id, *next, flow->occurred_at, flow->note);
  });
}

Result<std::vector<PlatformFundFlow>> list_platform_fund_flows(
    const DbPool& pool, const std::optional<PlatformFundFlowQuery>& query) {
  // Conditions are added only for filters that are present, and their values are passed apart from
  // the SQL text. Without a query all flows are listed.
  FilteredSelect select(kSelectFlow);
  if (query) {
    if (query->platform_id) select.where("platform_id = ", *query->platform_id);
    if (query->flow_type) select.where("flow_type = ", std::string(enum_db_text(*query->flow_type)));
    if (query->start_date) {
      auto start = parse_user_date_time(*query->start_date, DayBound::Start);
      if (!start) return fail(std::move(start.error()));
      // The column holds text, so the bound is formatted by the same fund_time_text that wrote the
      // stored times. A different format would break the comparison.
      select.where("occurred_at >= ", fund_time_text(*start));
    }
    if (query->end_date) {
      auto end = parse_user_date_time(*query->end_date, DayBound::End);
      if (!end) return fail(std::move(end.error()));
      select.where("occurred_at <= ", end_of_second_text(*end));
    }
  }
  // The id settles the order of flows with the same time, so equal times do not change places
  // between calls and a limit cuts at a definite row.
  select.append(" ORDER BY occurred_at DESC, id DESC");
  // SQL requires LIMIT after ORDER BY, so this stays the last clause added. Without a limit every
  // matching row is returned.
  if (query && query->limit) select.append(" LIMIT ", *query->limit);

  // The connection is requested only now, after the dates have been parsed, so a malformed date
  // returns without using one.
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::vector<PlatformFundFlow>> {
    auto stmt = select.prepare(conn);
    if (!stmt) return fail(std::move(stmt.error()));
    return read_rows<PlatformFundFlow>(*stmt);
  });
}

}  // namespace vorlane
