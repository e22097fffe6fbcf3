/*
 * Compares the reported cash with the stored balance of a platform and books the difference. Input
 * is checked before the transaction opens; inside it the balance is read, the fund flow inserted,
 * the balance set and the flow read back. The balance has to be read in that same transaction, or
 * a trade recorded in between would make the difference wrong. Amounts that match after rounding
 * end the work before anything is written.
 */
#include "services/ledger/reconcile.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/enum_text.hpp"
#include "db/unicode_text.hpp"
#include "services/ledger/balance_snapshots.hpp"
#include "services/ledger/fund_flows.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/value_checks.hpp"

namespace vorlane {

std::optional<std::string> non_blank_note(const std::optional<std::string>& note) {
  // Trimming serves only the test; a note with text in it keeps its outer spaces.
  if (!note || trim_unicode_white_space(*note).empty()) return std::nullopt;
  return note;
}

Result<ReconcilePlatformBalanceResult> reconcile_platform_balance(
    const DbPool& pool, const Clock& clock, const ReconcilePlatformBalanceInput& input) {
  const Decimal& actual = input.actual_balance;
  if (actual.is_negative()) return fail(AppError::invalid_argument("实际可用资金不能为负数"));
  if (auto ok = refuse_if(money_problem("实际可用资金", actual)); !ok) return fail(std::move(ok.error()));
  auto when = fund_flow_time(input.occurred_at, clock, "平账发生日期");
  if (!when) return fail(std::move(when.error()));
  const DateTime occurred_at = *when;
  if (auto ok = refuse_if(text_length_problem("平账备注", input.note, kMaxShortTextChars)); !ok) {
    return fail(std::move(ok.error()));
  }

  // Carries the figures out of the transaction, where the book balance is known, to the reply
  // built after it.
  struct Booked {
    Decimal book;
    Decimal delta;
    std::optional<PlatformFundFlow> flow;  // read back inside the writing transaction
  };
  auto booked = pool.transaction([&](sqlite::Connection& conn) -> Result<Booked> {
    auto book = read_platform_balance(conn, input.platform_id);
    if (!book) return fail(std::move(book.error()));
    auto difference = ledger_sql::checked(actual - *book);
    if (!difference) return fail(std::move(difference.error()));
    // Rounding comes before the zero test: books of 1000.004 against a reported 1000.00 differ by
    // -0.004, which rounds to 0, so nothing is booked and the stored balance keeps its 1000.004.
    const Decimal delta = difference->round_dp(2);
    if (delta.is_zero()) return Booked{*book, Decimal(), std::nullopt};

    const bool up = !delta.is_negative();
    // The sign moves into the flow type and the amount is stored as an absolute value: books of
    // 500 against 480 give an OtherExpense of 20.
    const FundFlowType type = up ? FundFlowType::OtherIncome : FundFlowType::OtherExpense;
    // The figures exactly as held: the stored text of the books, the received actual.
    const std::string note = non_blank_note(input.note)
                                 .value_or(fmt::format("[对账平账] 账面 ¥{} {}至实有 ¥{}", book->to_string(),
                                                       up ? "调增" : "调减", actual.to_string()));
    if (auto inserted = ledger_sql::run_bound(
            conn,
            "INSERT INTO platform_fund_flows (platform_id, flow_type, amount, "
            "occurred_at, created_at, note) VALUES (?, ?, ?, ?, ?, ?)",
            input.platform_id, enum_db_text(type), delta.abs(), fund_time_text(occurred_at),
            fund_time_text(now_cst_date_time(clock)), note);
        !inserted) {
      return fail(std::move(inserted.error()));
    }
    // Read before the balance is set, because the snapshot appended there can replace the last row
    // id.
    const std::int64_t flow_id = conn.last_insert_rowid();
    // Takes the reported figure, not book plus delta: with books of 100.001 and 200.005 reported,
    // the flow is 100.00 and the balance 200.005.
    if (auto set = set_platform_balance(conn, clock, input.platform_id, actual, occurred_at, note); !set) {
      return fail(std::move(set.error()));
    }
    auto flow = load_fund_flow_tx(conn, flow_id);
    if (!flow) return fail(std::move(flow.error()));
    return Booked{*book, delta, std::move(*flow)};
  });
  if (!booked) return fail(std::move(booked.error()));

  return ReconcilePlatformBalanceResult{std::move(booked->flow), booked->book, actual, booked->delta};
}

}  // namespace vorlane
