/*
 * Moves platform cash by the difference a ledger change makes and refreshes the daily rows that
 * the change put out of date. The caller measures its pairs with pair_cash_effect and reads the
 * balances with load_platform_map, changes the rows, measures again, and gives both measurements
 * to apply_cash_deltas. keep_earliest_date gathers one start day per platform, and the recalc
 * functions turn those days into recalculation calls, recalc_if_before_last_row filtering the
 * platforms first. Errors in the cash steps go back to the caller, while errors of the
 * recalculation end in the log.
 */
#include "services/ledger/cash_deltas.hpp"

#include <fmt/format.h>

#include "db/row.hpp"
#include "domain/models/ledger_rows.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/ledger/platforms.hpp"

namespace vorlane {

using ledger_sql::checked;
using ledger_sql::prepare_bound;
using ledger_sql::rerun_bound;

namespace {

// sums[key] = round2(sums[key] + value), an absent sum starting at 0.
template <class Key>
Status add_rounded(std::map<Key, Decimal>& sums, const Key& key, const Decimal& value) {
  // operator[] creates a missing entry with a default Decimal. The sum is checked before it is
  // stored, so a failed addition leaves the previous value in the map.
  auto next = checked(sums[key] + value);
  if (!next) return fail(next.error());
  sums[key] = next->round_dp(2);
  return {};
}

// A pair missing from `effects` adds 0, and its platform still gets an entry. Every listing of a
// pair counts, so `pairs` must hold no duplicates, or the platform would move by a multiple of the
// real difference.
Result<PlatformBalances> platform_sums(const std::vector<LedgerPair>& pairs, const CashEffects& effects) {
  PlatformBalances sums;
  for (const auto& pair : pairs) {
    const auto it = effects.find(pair);
    if (auto added = add_rounded(sums, pair.first, it == effects.end() ? Decimal() : it->second); !added) {
      return fail(added.error());
    }
  }
  return sums;
}

Decimal or_zero(const PlatformBalances& sums, std::int64_t platform_id) {
  const auto it = sums.find(platform_id);
  return it == sums.end() ? Decimal() : it->second;
}

}  // namespace

Result<CashEffects> pair_cash_effect(sqlite::Connection& conn, const std::vector<LedgerPair>& pairs) {
  CashEffects effects;
  for (const auto& pair : pairs) {
    auto stmt = prepare_bound(conn, "SELECT txn_type, amount FROM transactions WHERE platform_id = ? AND security_id = ?",
                              pair.first, pair.second);
    if (!stmt) return fail(stmt.error());
    auto rows = read_rows<CashEffectRow>(*stmt);
    if (!rows) return fail(rows.error());
    // Rows are summed unrounded, and the one check after the loop covers the whole chain. A BUY of
    // 1000.00, a SELL of 1200.50 and a DIVIDEND of 10.00 give 210.50.
    DecimalResult sum = Decimal();
    for (const auto& r : *rows) {
      switch (r.txn_type) {
        case TransactionType::Sell:
        case TransactionType::Dividend:
          sum = sum + r.amount;
          break;
        case TransactionType::Buy:
          sum = sum - r.amount;
          break;
        case TransactionType::DividendStock:
          break;
      }
    }
    auto total = checked(sum);
    if (!total) return fail(total.error());
    effects[pair] = total->round_dp(2);
  }
  return effects;
}

// apply_cash_deltas later writes a full balance computed from this reading, not an increment, so a
// write to the same platform between the two calls would be lost.
Result<PlatformBalances> load_platform_map(sqlite::Connection& conn, const std::vector<LedgerPair>& pairs) {
  PlatformBalances balances;
  for (const auto& pair : pairs) {
    if (balances.contains(pair.first)) continue;
    auto platform = load_platform_tx(conn, pair.first);
    if (!platform) return fail(platform.error());
    balances[pair.first] = platform->balance;
  }
  return balances;
}

Status apply_cash_deltas(sqlite::Connection& conn, const Clock& clock, const PlatformBalances& balances,
                         const std::vector<LedgerPair>& pairs, const CashEffects& before, const CashEffects& after) {
  auto before_sums = platform_sums(pairs, before);
  if (!before_sums) return fail(before_sums.error());
  auto after_sums = platform_sums(pairs, after);
  if (!after_sums) return fail(after_sums.error());
  auto update = conn.prepare("UPDATE platforms SET balance = ?, updated_at = ? WHERE id = ?");
  if (!update) return fail(update.error());
  for (const auto& [platform_id, balance] : balances) {
    // With a balance of 5000.00 and an effect of -1000.00 before and -1050.00 after, this gives
    // 5000.00 + 1000.00 - 1050.00 = 4950.00. A failure returns with earlier platforms already
    // written, so the caller must not commit after one.
    auto next = checked(balance - or_zero(*before_sums, platform_id) + or_zero(*after_sums, platform_id));
    if (!next) return fail(next.error());
    if (auto written = rerun_bound(*update, next->round_dp(2), now_cst_text(clock), platform_id); !written) {
      return written;
    }
  }
  return {};
}

void keep_earliest_date(RecalcStarts& starts, std::int64_t platform_id, std::chrono::local_days day) {
  // try_emplace leaves an existing day alone, so the comparison below decides: 5 March followed by
  // 1 March ends as 1 March, in either order.
  auto [it, inserted] = starts.try_emplace(platform_id, day);
  if (!inserted && day < it->second) it->second = day;
}

void recalc_after_trade_change(const PnlRecalculation& recalculate, const Clock& clock, const RecalcStarts& starts,
                               const ErrorLine& log, HistoryFetch quotes) {
  // Calling an empty std::function would throw std::bad_function_call.
  if (!recalculate) return;
  const auto end = std::chrono::local_days(today_cst(clock));
  for (const auto& [platform_id, start] : starts) {
    auto done = recalculate(platform_id, start, end, quotes);
    if (!done) {
      log(fmt::format("交易变更后重算分析数据失败，platform_id={}, start_date={}: {}", platform_id, day_text(start),
                      format_app_error(done.error())));
    }
  }
}

void recalc_if_before_last_row(const PnlRecalculation& recalculate, const DbPool& pool, const Clock& clock,
                               const RecalcStarts& starts, const ErrorLine& log) {
  if (!recalculate) return;
  RecalcStarts stale;
  for (const auto& [platform_id, start] : starts) {
    auto last = pool.with_connection([&](sqlite::Connection& conn) -> Result<std::optional<std::chrono::local_days>> {
      auto stmt = prepare_bound(conn, "SELECT MAX(date) FROM daily_pnl WHERE platform_id = ?", platform_id);
      if (!stmt) return fail(stmt.error());
      auto step = stmt->step();
      if (!step) return fail(step.error());
      // MAX without GROUP BY yields one row even when nothing matches, with NULL in it, so NULL is
      // how a platform without daily rows shows up.
      if (*step == sqlite::Step::Done || stmt->column_type(0) == sqlite::ColumnType::Null) {
        return std::optional<std::chrono::local_days>();
      }
      return parse_day_text(stmt->column_text(0));
    });
    if (!last) {
      log(fmt::format("读取平台最近分析数据日期失败，platform_id={}: {}", platform_id, format_app_error(last.error())));
      // Without the last date it is unknown whether stored rows are out of date; recalculating
      // costs only work, skipping could leave old figures standing.
      stale.emplace(platform_id, start);
    } else if (*last ? start <= **last : start <= std::chrono::local_days(today_cst(clock))) {
      // An account without rows gets them from its first record on: no settlement
      // writes the days before the one it settles.
      stale.emplace(platform_id, start);
    }
  }
  recalc_after_trade_change(recalculate, clock, stale, log);
}

}  // namespace vorlane
