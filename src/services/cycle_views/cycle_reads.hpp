// The reads every cycle view shares: one cycle joined with its account and security (by
// id, or the cycle a holding belongs to), the cycle's transactions in both forms, and the
// stored daily quotes of a window. Each runs on a connection the caller holds, so a
// caller may put several of them inside one read transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/sqlite.hpp"
#include "domain/models/analysis.hpp"
#include "domain/models/market_pnl_rows.hpp"
#include "domain/models/trade_cycle.hpp"

namespace vorlane {

// The cycle of that id; none when there is no such cycle (or its account or security
// row is gone: both joins are inner joins).
Result<std::optional<TradeCycleDetail>> read_trade_cycle(sqlite::Connection& conn, std::int64_t cycle_id);

// The cycle a holding is shown with: the pair's OPEN cycle, else its cycle with the
// highest id; none when the pair never had one.
Result<std::optional<TradeCycleDetail>> read_pair_trade_cycle(sqlite::Connection& conn, std::int64_t platform_id,
                                                              std::int64_t security_id);

// The cycle's transactions by date-time, then id: typed (a date-time that does not read,
// or an unknown type, fails the read as DbError) ...
Result<std::vector<CycleDetailTransaction>> read_cycle_transactions(sqlite::Connection& conn, std::int64_t cycle_id);
// ... or with date and type exactly as stored.
Result<std::vector<CycleDetailTransactionText>> read_cycle_transaction_texts(sqlite::Connection& conn,
                                                                             std::int64_t cycle_id);

// The stored quotes of the security whose day lies in [start, end] (both read by
// SQLite's date(), so a bound it cannot read matches nothing), oldest first.
Result<std::vector<DailyQuoteRow>> read_window_quotes(sqlite::Connection& conn, std::int64_t security_id,
                                                      std::string_view start, std::string_view end);

}  // namespace vorlane
