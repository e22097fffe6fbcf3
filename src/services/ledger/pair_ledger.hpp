// The whole ledger of one (platform, security) pair replayed from its first row: every
// fee at the account's current rates, every sale's withholding tax at the current
// settings, every amount, the trade cycles (created anew, with new ids) and the
// position. Edits and deletions run it for each pair they touch, because every derived
// figure of a pair depends on the order of all its rows.
//
// Rows are taken in (txn_date, id) order. A BUY opens a cycle when none is open; a SELL
// that brings the running quantity to exactly 0 closes it on its day. A row other than
// a BUY while no cycle is open, or a SELL above the running quantity, cannot be
// replayed. Everything runs on the connection of the caller's open transaction, which
// the caller abandons on any error.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/sqlite.hpp"
#include "domain/models/enums.hpp"
#include "domain/models/settings.hpp"
#include "services/ledger/cash_deltas.hpp"

namespace vorlane {

// The holding periods of a pair as the replay walks them, one row at a time.
class PairWalk {
 public:
  enum class Fault { NoOpenCycle, Oversell, OutOfRange };
  struct Step {
    bool opens = false;   // this row (a BUY) opened a cycle
    bool closes = false;  // this row (a SELL) emptied the cycle, which is now closed
  };

  // The row's effect on the running quantity; a fault leaves the walk as it was.
  std::expected<Step, Fault> step(TransactionType type, std::int64_t quantity);

  bool cycle_open() const { return open_; }
  std::int64_t running_quantity() const { return running_; }

 private:
  bool open_ = false;
  std::int64_t running_ = 0;
};

// Errors (the first row that fails ends the replay, with that row's id):
//   InvalidArgument "交易 {id} 无法建立有效持仓周期，请先录入买入交易"
//   InvalidArgument "交易 {id} 卖出数量超出当前持仓，无法完成重建"
//   InvalidArgument "数值超出计算范围..."   a share count or figure beyond its range
//   NotFound "平台 {id}", "证券 {id}"        the pair has rows but its platform or security is gone
//   DbError
// A pair without rows loses its cycles and its position row, and nothing else happens.
// With `repriced`, the day of the earliest row whose stored amount the replay changed
// (fees at rates changed since, a sale's tax after an earlier row moved) is kept for the
// platform: the daily series is wrong from there, whichever row was edited.
Status rebuild_pair_ledger(sqlite::Connection& conn, const Clock& clock, std::int64_t platform_id,
                           std::int64_t security_id, const SystemSettings& settings,
                           RecalcStarts* repriced = nullptr);

// Whether the pair's stored rows could be replayed, with recording's own texts
// (kNoOpenCycleMessage, kOversellMessage) and no row id: a new row that is not the
// newest of its pair is checked this way before its transaction commits.
Status check_pair_replayable(sqlite::Connection& conn, std::int64_t platform_id, std::int64_t security_id);

// Inside the caller's transaction: the balances and cash effects of the pairs before
// `change`, the change, every pair replayed in list order, and each account's cash moved
// by the difference (apply_cash_deltas). Edits, deletions and back-dated rows share it,
// so a pair is stored the same way whichever of them changed it. `repriced` as above.
Status change_and_replay(sqlite::Connection& conn, const Clock& clock, const std::vector<LedgerPair>& pairs,
                         const SystemSettings& settings, const std::function<Status()>& change,
                         RecalcStarts* repriced = nullptr);

}  // namespace vorlane
