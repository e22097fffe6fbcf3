// Trade cycles and positions: the derived rows that follow the ledger of one
// (platform, security) pair.
//
// A cycle is one holding period: the BUY that finds the pair without an OPEN cycle
// opens it, every later row of the pair joins it whatever its date, and the SELL after
// which less than one share is held closes it with its totals, profit and returns. The
// position row holds the pair's shares and diluted average cost while its OPEN cycle
// holds at least one share. The database allows one OPEN cycle per pair.
//
// All three run on the connection of the caller's open transaction, whose rollback
// undoes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/date_time.hpp"
#include "core/error.hpp"
#include "db/sqlite.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {

inline constexpr std::string_view kNoOpenCycleMessage = "当前证券无可用持仓周期，请先录入买入交易";

// The pair's OPEN cycle; without one a BUY opens it on the trade's day and any other
// type is InvalidArgument kNoOpenCycleMessage.
Result<std::int64_t> get_or_create_open_cycle(sqlite::Connection& conn, const Clock& clock, std::int64_t platform_id,
                                              std::int64_t security_id, const DateTime& trade_date,
                                              TransactionType type);

// Marks the cycle CLOSED on `end_day` and stores its figures, counting every row of
// the cycle whatever its date. holding_days = end - start + 1 (1 when the end is not
// after the start); amounts already include fees and taxes. NotFound "交易周期 {id}";
// DateParse with the stored start_date when it is not a "%Y-%m-%d" day.
Status close_trade_cycle(sqlite::Connection& conn, const Clock& clock, std::int64_t cycle_id,
                         std::chrono::local_days end_day);

// The rows of the pair's open cycle in date order. Read along the cycle's index
// (cycle_id, txn_date, id): the pair's other cycles are never walked, so a trade costs
// the same however long the pair's history grows. The unary plus keeps SQLite from
// choosing the pair's index instead.
inline constexpr std::string_view kOpenCycleRowsSql =
    "SELECT id, txn_type, txn_date, price, quantity, amount, fee_total FROM transactions WHERE +platform_id = ? AND +security_id = ? AND "
    "cycle_id = ? ORDER BY txn_date ASC, id ASC";

// Recomputes the pair's position from every row of its OPEN cycle at diluted average
// cost (advance_position in cycle_state.hpp, row by row), or deletes it when there is no OPEN cycle or less than one
// share is left.
Status rebuild_position(sqlite::Connection& conn, const Clock& clock, std::int64_t platform_id,
                        std::int64_t security_id);

// "%Y-%m-%d" of a day.
std::string day_text(std::chrono::local_days day);
// "%Y-%m-%d" exactly: four-digit year, two-digit month and day, a real date; else none.
std::optional<std::chrono::local_days> parse_day_text(std::string_view text);

}  // namespace vorlane
